#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

// How long a test waits in real time for something it expects to happen: a
// guard against a hang, never the point of a test. It is measured on the
// monotonic clock, so neither a look that blocks nor a test clock stretches
// it, and it is long enough for a machine whose every core is several times
// over-committed, yet well within ctest's time-out (900 s a test process),
// so a case that fails says what it waited for.
constexpr int kGuardSeconds = 60;

// Looks until done() holds, soon after each look at first and then every
// 10 ms: false once the guard has passed without it. seconds lengthens the
// guard for work known to take long; a shorter one would be no guard, and
// kGuardSeconds holds instead.
bool eventually(const std::function<bool()>& done, int seconds = kGuardSeconds);

// The clock a guard runs on and pauses by: the monotonic clock, which
// nothing a test does sets or stops. The guard's own test puts one of its
// own in its place (GuardClockInUse) to see a whole guard pass without
// waiting for it.
class GuardClock {
public:
    virtual ~GuardClock() = default;
    virtual std::chrono::steady_clock::time_point now();
    virtual void pause(std::chrono::milliseconds length);
};

GuardClock& guardClock();

// Guards run on clock while the object lives.
class GuardClockInUse {
public:
    explicit GuardClockInUse(GuardClock& clock);
    ~GuardClockInUse();
    GuardClockInUse(const GuardClockInUse&) = delete;
    GuardClockInUse& operator=(const GuardClockInUse&) = delete;

private:
    GuardClock* previous_;
};

}  // namespace testing_support
