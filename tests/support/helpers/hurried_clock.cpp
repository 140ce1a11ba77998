// Linked into the test builds of the supervisors, the polling worker and the
// web server only. With KESTROVA_TEST_SPEEDUP=N in the environment time passes
// N times faster for the program: every pause takes an Nth of its length and
// "now" moves N seconds per second, so restart gaps and the hour before the
// log clean-up keep their meaning. With KESTROVA_TEST_SHORT_PAUSES=N only the
// pauses take an Nth of their length and "now" stays the real time, so a
// driver's protocol pauses cost little while the meter clocks it reads and
// sets stay true. Without either variable the real clock stays.
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "clock.h"

namespace {

long long monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

class HurriedClock : public tools::Clock {
public:
    // nowSpeedup: how many seconds "now" moves per real second.
    HurriedClock(long pauseSpeedup, long nowSpeedup)
        : pauseSpeedup_(pauseSpeedup),
          nowSpeedup_(nowSpeedup),
          startSeconds_(static_cast<long>(std::time(nullptr))),
          startNs_(monotonicNs()) {}

    long now() override {
        if (nowSpeedup_ == 1) return static_cast<long>(std::time(nullptr));
        return startSeconds_ + static_cast<long>((monotonicNs() - startNs_) * nowSpeedup_ / 1000000000LL);
    }

    void sleepMs(long milliseconds) override {
        if (milliseconds <= 0) return;
        long long ns = static_cast<long long>(milliseconds) * 1000000LL / pauseSpeedup_;
        timespec left{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        while (nanosleep(&left, &left) == -1 && errno == EINTR) {
        }
    }

private:
    long pauseSpeedup_;
    long nowSpeedup_;
    long startSeconds_;
    long long startNs_;
};

long speedupIn(const char* variable) {
    const char* text = std::getenv(variable);
    return text ? std::atol(text) : 0;
}

struct Installer {
    Installer() {
        if (long speedup = speedupIn("KESTROVA_TEST_SPEEDUP"); speedup >= 1) {
            static HurriedClock hurried(speedup, speedup);
            tools::setClock(&hurried);
        } else if (long shortening = speedupIn("KESTROVA_TEST_SHORT_PAUSES"); shortening >= 1) {
            static HurriedClock shortPauses(shortening, 1);
            tools::setClock(&shortPauses);
        }
    }
};

Installer installer;

}  // namespace
