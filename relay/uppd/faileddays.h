#pragma once

#include <map>

namespace outprotocol {
namespace nUPPD {

// The days whose UPPD session failed, waiting to be sent again: the oldest
// first, after a wait that starts short and doubles while sessions keep
// failing, so a day is sent as soon as the server takes it again whatever
// the port's period.
class FailedDays {
public:
    static constexpr long kFirstWaitSeconds = 60;
    static constexpr long kLongestWaitSeconds = 30 * 60;

    // A session of the day that holds dayTime failed at now.
    void failed(long dayTime, long now);
    // The day was delivered, or is no longer to be sent.
    void done(long dayTime);

    bool empty() const { return days_.empty(); }
    // When the next retry is due; meaningless while empty.
    long dueAt() const { return dueAt_; }
    // The time of the oldest day waiting; meaningless while empty.
    long oldest() const { return days_.begin()->second; }
    // The seconds before the next retry after the latest failure.
    long lastWait() const { return lastWait_; }

private:
    // The day's local midnight and the time its first session sent it with.
    std::map<long, long> days_;
    long dueAt_ = 0;
    long wait_ = kFirstWaitSeconds;
    long lastWait_ = 0;
};

}  // namespace nUPPD
}  // namespace outprotocol
