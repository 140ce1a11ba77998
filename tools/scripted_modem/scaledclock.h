#pragma once

#include <mutex>
#include <vector>

#include "clock/clock.h"

namespace testing_support {

// A clock whose pauses really pass, cut to 1/scale, so that a peer running
// in real time (a scripted modem's guard time) still sees them in order.
// Installed while the object lives; records every pause asked for.
class ScaledClock : public tools::Clock {
public:
    explicit ScaledClock(int scale);
    ~ScaledClock() override;
    ScaledClock(const ScaledClock&) = delete;
    ScaledClock& operator=(const ScaledClock&) = delete;

    long now() override;
    // The real monotonic clock, as the real clock's: durations run on it.
    long long elapsedMs() override;
    void sleepMs(long milliseconds) override;
    // The pauses asked for, at their full length.
    std::vector<long> sleeps() const;

private:
    int scale_;
    mutable std::mutex mutex_;
    std::vector<long> sleeps_;
};

}  // namespace testing_support
