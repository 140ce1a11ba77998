/*
 * Records each pause, sleeps a scaled part of it, then passes the full length to FakeClock.
 */
#include "scaled_clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace testing_support {

ScaledClock::ScaledClock(int scale) : FakeClock(static_cast<long>(std::time(nullptr))), scale_(scale) {}

void ScaledClock::sleepMs(long milliseconds) {
    {
        // Held only for the record, so sleeps() need not wait out a pause.
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.push_back(milliseconds);
    }
    // Integer division: at scale 10, a pause of 250 ms sleeps 25 ms and one of 5 ms sleeps 0.
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds / scale_));
    FakeClock::sleepMs(milliseconds);
}

std::vector<long> ScaledClock::sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

}  // namespace testing_support
