// Linked into the test builds of the programs only. With
// KESTROVA_TEST_SPEEDUP=N in the environment time passes
// N times faster for the program: every pause takes an Nth of its length and
// "now" moves N seconds per second, so restart gaps and the hour before the
// log clean-up keep their meaning. KESTROVA_TEST_SPEEDUP_FILE names a file
// holding N instead, which the test may rewrite while the program runs: a
// stretch that must pass in real time (a running child's second to end on
// SIGTERM) does, the waits around it are hurried. N = 0 there stops the
// program's time: what it does meanwhile happens at one moment of its
// clocks however long it takes, as on an infinitely fast machine, and its
// pauses wait until the file holds more. A second number in the file is the
// milliseconds the test has moved the program's time on at once so far: what
// it added since the last look is added to both clocks. With
// KESTROVA_TEST_CLOCK_AHEAD=FILE "now" is also put ahead by the seconds FILE
// holds (back when negative), read at every look at the clock, so that a test
// can set the box's clock at the moment it chooses (none while FILE is
// missing); the monotonic time, which durations run on, is not moved. With
// KESTROVA_TEST_SHORT_PAUSES=N only the fixed pauses take an Nth of their
// length, while both clocks keep real time: a meter simulated on the real
// clock still agrees with the program's, and every wait for a reply keeps its
// real length. With KESTROVA_TEST_FIRST_PAUSE_AT_ONCE set beside a speedup,
// the program's first pause (Pollmaster's start delay) passes at once, both
// clocks moved on by it; its children do not inherit it. Without any of
// them the real clock stays.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

#include "clock/clock.h"

namespace {

constexpr long long kNsPerSecond = 1000000000LL;
// A pause hurried by a file passes in slices this long, so that a new
// speedup applies to the rest of it.
constexpr long long kFileSliceNs = 10000000LL;

long long monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

void sleepNs(long long ns) {
    timespec left{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

long speedupIn(const char* variable) {
    const char* text = std::getenv(variable);
    return text ? std::atol(text) : 0;
}

std::string fileIn(const char* variable) {
    const char* text = std::getenv(variable);
    return text ? text : "";
}

class HurriedClock : public tools::Clock {
public:
    // speedupFile: where the speedup is read again and again ("" keeps it
    // fixed); aheadFile: where the seconds "now" is put ahead are read (""
    // for none).
    HurriedClock(long speedup, std::string speedupFile, std::string aheadFile, bool firstPauseAtOnce)
        : firstPauseAtOnce_(firstPauseAtOnce),
          speedup_(speedup),
          file_(std::move(speedupFile)),
          aheadFile_(std::move(aheadFile)),
          virtualNs_(static_cast<long long>(std::time(nullptr)) * kNsPerSecond),
          realNs_(monotonicNs()) {
        advance();
    }

    long now() override {
        std::lock_guard<std::mutex> lock(mutex_);
        advance();
        return static_cast<long>(virtualNs_ / kNsPerSecond) + ahead();
    }

    // Hurried like now(), but never put ahead: deadlines within a call.
    long long elapsedMs() override {
        std::lock_guard<std::mutex> lock(mutex_);
        advance();
        return virtualNs_ / 1000000LL;
    }

    // A speedup read from the file may change during the wait: it is waited
    // in slices. Time that stands still is waited a slice at a time.
    long long realWaitMs(long long milliseconds) override {
        if (milliseconds <= 0) return 0;
        const long speedup = currentSpeedup();
        const long long sliceMs = kFileSliceNs / 1000000LL;
        if (speedup == 0) return sliceMs;
        long long realMs = (milliseconds + speedup - 1) / speedup;
        return !file_.empty() && realMs > sliceMs ? sliceMs : realMs;
    }

    void sleepMs(long milliseconds) override {
        if (firstPauseAtOnce_.exchange(false)) {
            std::lock_guard<std::mutex> lock(mutex_);
            advance();
            virtualNs_ += static_cast<long long>(milliseconds) * 1000000LL;
            return;
        }
        long long leftNs = static_cast<long long>(milliseconds) * 1000000LL;
        while (leftNs > 0) {
            long speedup = currentSpeedup();
            if (speedup == 0) {
                sleepNs(kFileSliceNs);
                continue;
            }
            long long realNs = leftNs / speedup;
            if (!file_.empty() && realNs > kFileSliceNs) realNs = kFileSliceNs;
            if (realNs == 0) return;
            sleepNs(realNs);
            leftNs -= realNs * speedup;
        }
    }

private:
    long currentSpeedup() {
        std::lock_guard<std::mutex> lock(mutex_);
        advance();
        return speedup_;
    }

    // Brings "now" up to this moment at the speedup that held so far, then
    // takes the file's speedup for what follows.
    void advance() {
        const long long realNow = monotonicNs();
        virtualNs_ += (realNow - realNs_) * speedup_;
        realNs_ = realNow;
        if (file_.empty()) return;
        std::ifstream steering(file_);
        long fromFile = 0;
        if (!(steering >> fromFile) || fromFile < 0) return;
        speedup_ = fromFile;
        long long skippedMs = 0;
        if (steering >> skippedMs && skippedMs > skippedMs_) {
            virtualNs_ += (skippedMs - skippedMs_) * 1000000LL;
            skippedMs_ = skippedMs;
        }
    }

    long ahead() const {
        if (aheadFile_.empty()) return 0;
        long seconds = 0;
        return std::ifstream(aheadFile_) >> seconds ? seconds : 0;
    }

    std::atomic<bool> firstPauseAtOnce_;
    std::mutex mutex_;
    long speedup_;
    const std::string file_;
    const std::string aheadFile_;
    long long virtualNs_;
    long long realNs_;
    long long skippedMs_ = 0;
};

class ShortPausesClock : public tools::Clock {
public:
    explicit ShortPausesClock(long divisor) : divisor_(divisor) {}
    long now() override { return static_cast<long>(std::time(nullptr)); }
    long long elapsedMs() override { return monotonicNs() / 1000000LL; }
    void sleepMs(long milliseconds) override {
        if (milliseconds > 0) sleepNs(static_cast<long long>(milliseconds) * 1000000LL / divisor_);
    }

private:
    const long divisor_;
};

struct Installer {
    Installer() {
        if (long divisor = speedupIn("KESTROVA_TEST_SHORT_PAUSES"); divisor >= 1) {
            static ShortPausesClock shortPauses(divisor);
            tools::setClock(&shortPauses);
            return;
        }
        const std::string ahead = fileIn("KESTROVA_TEST_CLOCK_AHEAD");
        const bool firstPauseAtOnce = std::getenv("KESTROVA_TEST_FIRST_PAUSE_AT_ONCE") != nullptr;
        unsetenv("KESTROVA_TEST_FIRST_PAUSE_AT_ONCE");
        if (long speedup = speedupIn("KESTROVA_TEST_SPEEDUP"); speedup >= 1) {
            static HurriedClock hurried(speedup, "", ahead, firstPauseAtOnce);
            tools::setClock(&hurried);
        } else if (const std::string file = fileIn("KESTROVA_TEST_SPEEDUP_FILE"); !file.empty()) {
            static HurriedClock hurriedByFile(1, file, ahead, firstPauseAtOnce);
            tools::setClock(&hurriedByFile);
        } else if (!ahead.empty()) {
            static HurriedClock onlyAhead(1, "", ahead, false);
            tools::setClock(&onlyAhead);
        }
    }
};

Installer installer;

}  // namespace
