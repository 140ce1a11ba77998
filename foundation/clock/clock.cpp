/*
 * Keeps the process-wide pointer through which time is read and pauses are made, starting at the
 * system's own clock.
 */
#include "clock.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

namespace tools {
namespace {

class RealClock : public Clock {
public:
    long now() override { return static_cast<long>(std::time(nullptr)); }
    long long elapsedMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    std::string bootId() override {
        // Read once, on the first call; an unreadable file leaves it empty, which means unknown.
        static const std::string id = [] {
            std::string text;
            std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), text);
            return text;
        }();
        return id;
    }
    void sleepMs(long milliseconds) override {
        if (milliseconds <= 0) return;
        // nanosleep wants under a second of nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
        timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
        // A signal (SIGCHLD of a supervisor) must not shorten a fixed pause.
        while (nanosleep(&left, &left) == -1 && errno == EINTR) {
        }
    }
};

RealClock realClock;
Clock* current = &realClock;

}  // namespace

Clock& clock() { return *current; }

// Not owned: a replacement must outlive its time installed.
void setClock(Clock* replacement) { current = replacement ? replacement : &realClock; }

}  // namespace tools
