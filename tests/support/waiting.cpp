#include "waiting.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace testing_support {

bool eventually(const std::function<bool()>& done, int seconds) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kLongestPause(10);
    const Clock::time_point until = Clock::now() + std::chrono::seconds(std::max(seconds, kGuardSeconds));
    for (std::chrono::milliseconds pause(1); Clock::now() < until; pause = std::min(2 * pause, kLongestPause)) {
        if (done()) return true;
        std::this_thread::sleep_for(pause);
    }
    return done();
}

}  // namespace testing_support
