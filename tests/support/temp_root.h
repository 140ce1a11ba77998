#pragma once

#include <atomic>
#include <string>

#include "clock.h"

namespace testing_support {

// A fresh directory below /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A temporary platform root: KESTROVA_ROOT points at it while the object lives.
class TempRoot : public TempDir {
public:
    TempRoot();
    ~TempRoot();
    // Creates the directories of a fixed platform path below the root.
    std::string makeDir(const std::string& fixedPath) const;

private:
    std::string previous_;
    bool hadPrevious_ = false;
};

// Pins TZ for the lifetime of the object (one zone without daylight saving,
// "MSK-3", and one with it, "EET-2EEST,M3.5.0/3,M10.5.0/4").
class PinnedTimeZone {
public:
    explicit PinnedTimeZone(const char* zone);
    ~PinnedTimeZone();

private:
    std::string previous_;
    bool hadPrevious_ = false;
};

// A clock that starts at a given time and moves only when slept on or set.
// Simulated meters serving from a thread of their own read it too.
class FakeClock : public tools::Clock {
public:
    explicit FakeClock(long start);
    ~FakeClock();
    long now() override { return nowMs_ / 1000 + wallStep_; }
    long long elapsedMs() override { return nowMs_; }
    void sleepMs(long milliseconds) override;
    void set(long t) { nowMs_ = t * 1000; }
    // Sets the wall clock by seconds, as an operator or a master does:
    // monotonic time goes on unmoved.
    void stepWall(long seconds) { wallStep_ += seconds; }
    long totalSleptMs() const { return slept_; }

private:
    std::atomic<long> nowMs_;
    std::atomic<long> wallStep_{0};
    std::atomic<long> slept_{0};
};

// Local time from its fields, with daylight saving taken from the date.
long localTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The moment of UTC fields, whatever the zone.
long utcTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace testing_support
