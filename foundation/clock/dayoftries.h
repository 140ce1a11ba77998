#pragma once

// An unattended box never gives up for good, and one thing that keeps failing
// never blocks the rest: a day whose work keeps failing (a maket that cannot
// be formed, a day a meter refuses) is tried again for a day of tries from its
// first failure, then given up at error level so that the days after it go
// ahead.

#include <string>

#include "clockbound.h"

namespace tools {

// How long a failing day is tried: a duration from its first failure.
constexpr long kDayOfTriesSeconds = 86400;

// The first failure of a failing day. The clock may lie (set a year ahead,
// back to 2000 by a flat battery), so a day of tries is a duration: within a
// run it goes by the monotonic clock. A file keeps it as a wall-clock time;
// both ways it is read against the newest thing held (tools::ClockBound), so
// that neither a clock set ahead nor one set back spends the day of tries,
// and a restart bridges no more time than surely passed.
class FirstFailure {
public:
    // The first failure is now.
    FirstFailure();
    // The first failure at `at` as a file keeps it: the time from it counts
    // to where there counts ages from, a clock set ahead counting nothing the
    // data do not reach; a time ahead of that counts from now.
    static FirstFailure fromWallTime(long at, const ClockBound& there);

    long failingSeconds() const;
    bool triedForADay() const { return failingSeconds() >= kDayOfTriesSeconds; }
    long secondsLeft() const;
    // The wall-clock time to keep: counted back from how far time has surely
    // come, so that a clock set back writes no time a restart takes for long
    // ago; a clock set ahead writes one a restart takes as now.
    long wallTime(const ClockBound& there) const;

private:
    explicit FirstFailure(long long ms) : ms_(ms) {}
    long long ms_;  // on the monotonic clock
};

// DD.MM.YYYY of t's local date, as the log lines name a day.
std::string dayText(long t);

}  // namespace tools
