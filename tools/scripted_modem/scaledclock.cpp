/*
 * Registers itself as the process's clock on construction, withdraws on destruction, and logs each
 * requested pause before sleeping a fraction of it.
 */
#include "scaledclock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace testing_support {

ScaledClock::ScaledClock(int scale) : scale_(scale) { tools::setClock(this); }

ScaledClock::~ScaledClock() { tools::setClock(nullptr); }

long ScaledClock::now() { return static_cast<long>(std::time(nullptr)); }

long long ScaledClock::elapsedMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void ScaledClock::sleepMs(long milliseconds) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.push_back(milliseconds);
    }
    // Slept outside the lock, so sleeps() never waits for a pause. Integer division: at scale 20,
    // 1000 becomes 50 ms and 10 becomes none.
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds / scale_));
}

std::vector<long> ScaledClock::sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

}  // namespace testing_support
