#pragma once

// An unattended box never gives up for good, and one thing that keeps failing
// never blocks the rest: a day whose work keeps failing (a maket that cannot
// be formed, a day a meter refuses) is tried again for a day of tries from its
// first failure, then given up at error level so that the days after it go
// ahead.

#include <string>


namespace tools {

// How long a failing day is tried: a duration from its first failure.
constexpr long kDayOfTriesSeconds = 86400;

// The first failure of a failing day. The clock may lie (set a year ahead,
// back to 2000 by a flat battery), so a day of tries is a duration: within a
// run it goes by the monotonic clock. A file keeps it as a moment; both ways
// it is read against the trusted date (tools::TrustedDate), so that no
// setting of the clock spends the day of tries, and a restart bridges no
// more time than surely passed.
class FirstFailure {
public:
    // The first failure is now.
    FirstFailure();
    // The first failure at `at` as a file keeps it, counted to `to` (what
    // surely passed, DayLedgerFile::firstFailure): the time between them has
    // passed; a time ahead of it counts from now.
    static FirstFailure fromWallTime(long at, long to);

    long failingSeconds() const;
    bool triedForADay() const { return failingSeconds() >= kDayOfTriesSeconds; }
    long secondsLeft() const;
    // The moment to keep, counted back from the latest any clock shows
    // (TrustedDate::latestShown): read back by DayLedgerFile::firstFailure,
    // no setting of a clock makes it count longer than it ran.
    long wallTime(long latestShown) const;

private:
    explicit FirstFailure(long long ms) : ms_(ms) {}
    long long ms_;  // on the monotonic clock
};

// DD.MM.YYYY of t's local date, as the log lines name a day.
std::string dayText(long t);

}  // namespace tools
