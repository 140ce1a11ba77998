// Linked into the test builds of the supervisors only. With
// KESTROVA_TEST_SPEEDUP=N in the environment time passes N times faster for
// the program: every pause takes an Nth of its length and "now" moves N
// seconds per second, so restart gaps and the hour before the log clean-up
// keep their meaning. Without the variable the real clock stays.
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
    explicit HurriedClock(long speedup)
        : speedup_(speedup), startSeconds_(static_cast<long>(std::time(nullptr))), startNs_(monotonicNs()) {}

    long now() override {
        return startSeconds_ + static_cast<long>((monotonicNs() - startNs_) * speedup_ / 1000000000LL);
    }

    void sleepMs(long milliseconds) override {
        if (milliseconds <= 0) return;
        long long ns = static_cast<long long>(milliseconds) * 1000000LL / speedup_;
        timespec left{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        while (nanosleep(&left, &left) == -1 && errno == EINTR) {
        }
    }

private:
    long speedup_;
    long startSeconds_;
    long long startNs_;
};

struct Installer {
    Installer() {
        const char* text = std::getenv("KESTROVA_TEST_SPEEDUP");
        long speedup = text ? std::atol(text) : 0;
        if (speedup < 1) return;
        static HurriedClock hurried(speedup);
        tools::setClock(&hurried);
    }
};

Installer installer;

}  // namespace
