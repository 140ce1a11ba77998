// Linked into the test builds of the supervisors and of the web server only.
// With KESTROVA_TEST_SPEEDUP=N in the environment time passes N times faster
// for the program: every pause takes an Nth of its length and "now" moves N
// seconds per second, so restart gaps and the hour before the log clean-up
// keep their meaning. With KESTROVA_TEST_CLOCK_AHEAD=FILE "now" is also put
// ahead by the seconds FILE holds, read at every look at the clock, so that
// a test can make time jump at the moment it chooses (none while FILE is
// missing). Without either variable the real clock stays.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>

#include "clock.h"

namespace {

long long monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

class HurriedClock : public tools::Clock {
public:
    HurriedClock(long speedup, std::string aheadFile)
        : speedup_(speedup),
          aheadFile_(std::move(aheadFile)),
          startSeconds_(static_cast<long>(std::time(nullptr))),
          startNs_(monotonicNs()) {}

    long now() override {
        return startSeconds_ + static_cast<long>((monotonicNs() - startNs_) * speedup_ / 1000000000LL) + ahead();
    }

    void sleepMs(long milliseconds) override {
        if (milliseconds <= 0) return;
        long long ns = static_cast<long long>(milliseconds) * 1000000LL / speedup_;
        timespec left{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        while (nanosleep(&left, &left) == -1 && errno == EINTR) {
        }
    }

private:
    long ahead() const {
        if (aheadFile_.empty()) return 0;
        std::ifstream in(aheadFile_);
        long seconds = 0;
        return in >> seconds ? seconds : 0;
    }

    long speedup_;
    std::string aheadFile_;
    long startSeconds_;
    long long startNs_;
};

struct Installer {
    Installer() {
        const char* speedupText = std::getenv("KESTROVA_TEST_SPEEDUP");
        const char* aheadFile = std::getenv("KESTROVA_TEST_CLOCK_AHEAD");
        long speedup = speedupText ? std::atol(speedupText) : 1;
        if (speedup < 1 || (!speedupText && !aheadFile)) return;
        static HurriedClock hurried(speedup, aheadFile ? aheadFile : "");
        tools::setClock(&hurried);
    }
};

Installer installer;

}  // namespace
