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

// Whether a day first tried at firstTry has been tried for a day of tries by now.
inline bool triedForADay(long firstTry, long now) { return now - firstTry >= kDayOfTriesSeconds; }

// DD.MM.YYYY of t's local date, as the log lines name a day.
std::string dayText(long t);

}  // namespace tools
