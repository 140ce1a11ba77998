#include "faileddays.h"

#include <algorithm>

#include "utils.h"

namespace outprotocol {
namespace nUPPD {

void FailedDays::failed(long dayTime, long now) {
    days_.emplace(tools::Converter::EmptyTime(dayTime), dayTime);
    lastWait_ = wait_;
    dueAt_ = now + wait_;
    wait_ = std::min(wait_ * 2, kLongestWaitSeconds);
}

void FailedDays::done(long dayTime) {
    days_.erase(tools::Converter::EmptyTime(dayTime));
    // A day delivered shows the server takes days again: the next is tried at once.
    wait_ = kFirstWaitSeconds;
    if (!days_.empty()) dueAt_ = 0;
}

}  // namespace nUPPD
}  // namespace outprotocol
