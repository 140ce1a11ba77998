#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>

#include "clock/clock.h"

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

// A clock that starts at a given time and moves only when slept on or set,
// or when a wait on a descriptor passes (tools::readyBefore). Simulated
// meters serving from a thread of their own read it too.
class FakeClock : public tools::Clock {
public:
    explicit FakeClock(long start);
    ~FakeClock();
    long now() override {
        ++looks_;
        return static_cast<long>((elapsedMs_ + wallAheadMs_) / 1000);
    }
    long long elapsedMs() override {
        ++looks_;
        return elapsedMs_;
    }
    void sleepMs(long milliseconds) override;
    // One run of the box: a record of the date a test writes on this clock
    // is read on it as the programs of one boot read it.
    std::string bootId() override { return "fake-clock"; }
    // A wait on a descriptor. Without a judge the clock stands and a
    // silence ends as the box's would, in real time (as meters simulated in
    // real time need). With one (see passSilencesWhen) the clock stands
    // while the peer is still at work, so no reply is late however long the
    // machine keeps the peer from running, and a silence of the quiet peer
    // passes at once, the clock moved by it.
    long long realWaitMs(long long milliseconds) override;
    bool silencesEndInRealTime() override { return !peerQuiet_; }
    // peerQuiet tells when the peers of the code under test have taken all
    // it sent and will say nothing more unasked (a simulated meter waiting
    // on its line, nothing unread): only then is a wait of the code a
    // silence. A peer busy for longer than the tests' guard is taken as
    // hung, and the wait passes, so the test fails instead of hanging.
    void passSilencesWhen(std::function<bool()> peerQuiet) { peerQuiet_ = std::move(peerQuiet); }
    // Time passes until the box's clock shows t: both clocks move.
    void set(long t) { elapsedMs_ = t * 1000LL - wallAheadMs_; }
    // The box's clock is set by seconds (back when negative), as date does;
    // no time passes, so the monotonic clock stays.
    void stepWall(long seconds) { wallAheadMs_ += seconds * 1000LL; }
    long totalSleptMs() const { return slept_; }
    // How often the time was asked for so far: a test sees code waiting on
    // its timers come round to the time it set.
    long looks() const { return looks_; }

private:
    std::atomic<long long> elapsedMs_;
    std::atomic<long long> wallAheadMs_{0};
    std::atomic<long> slept_{0};
    std::atomic<long> looks_{0};
    std::function<bool()> peerQuiet_;
    std::atomic<long long> busySinceNs_{-1};
};

// A test clock on which the box's clock is set by step seconds at the first
// pause taken, as if date ran while the code under test waited.
class ClockSetAtFirstPause : public FakeClock {
public:
    ClockSetAtFirstPause(long start, long step) : FakeClock(start), step_(step) {}
    void sleepMs(long milliseconds) override {
        stepWall(step_);
        step_ = 0;
        FakeClock::sleepMs(milliseconds);
    }

private:
    long step_;
};

// The broken-down fields of a date and clock time (tm_isdst 0).
std::tm clockFields(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// Local time from its fields, with daylight saving taken from the date.
long localTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The moment of UTC fields, whatever the zone.
long utcTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The C library's mktime converts the local time in force at t: its guess for
// an hour a clock change repeats follows the conversion before it, so a test
// sets it to either side before code that must not depend on it.
void mktimeConverts(long t);

// An hour and a day in seconds, for spans in which the clocks are not changed.
constexpr long kHour = 3600;
constexpr long kDay = 86400;

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace testing_support
