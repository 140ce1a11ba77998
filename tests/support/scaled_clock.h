#pragma once

#include <mutex>
#include <vector>

#include "temp_root.h"

namespace testing_support {

// A test clock whose pauses also really pass, cut to 1/scale, so that a peer
// running in real time (a scripted modem's guard time) still sees them in
// order. Starts at the host's time; installed while the object lives;
// records every pause asked for.
class ScaledClock : public FakeClock {
public:
    explicit ScaledClock(int scale);
    ScaledClock(const ScaledClock&) = delete;
    ScaledClock& operator=(const ScaledClock&) = delete;

    void sleepMs(long milliseconds) override;
    // The pauses asked for, at their full length.
    std::vector<long> sleeps() const;

private:
    int scale_;
    mutable std::mutex mutex_;
    std::vector<long> sleeps_;
};

}  // namespace testing_support
