/*
 * Polls a condition until it holds or a time guard runs out, on a process-wide clock that a scoped
 * object can swap and put back.
 */
#include "waiting.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace testing_support {

namespace {

GuardClock monotonic;
std::atomic<GuardClock*> inUse{&monotonic};

}  // namespace

std::chrono::steady_clock::time_point GuardClock::now() { return std::chrono::steady_clock::now(); }

void GuardClock::pause(std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

GuardClock& guardClock() { return *inUse; }

GuardClockInUse::GuardClockInUse(GuardClock& clock) : previous_(inUse.exchange(&clock)) {}

GuardClockInUse::~GuardClockInUse() { inUse = previous_; }

bool eventually(const std::function<bool()>& done, int seconds) {
    constexpr std::chrono::milliseconds kLongestPause(10);
    GuardClock& clock = guardClock();
    // The guard is never below 60 s: asked for 1 it is 60, asked for 90 it is 90.
    const auto until = clock.now() + std::chrono::seconds(std::max(seconds, kGuardSeconds));
    for (std::chrono::milliseconds pause(1); clock.now() < until; pause = std::min(2 * pause, kLongestPause)) {
        if (done()) return true;
        clock.pause(pause);
    }
    // A last look catches what came true during the final pause.
    return done();
}

}  // namespace testing_support
