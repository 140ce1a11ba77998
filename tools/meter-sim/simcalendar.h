#pragma once

// The simulated meters' own calendar: local midnights by the C library, not
// the concentrator's calendar code, which a test peer must not share. Each
// answer is worked out once for a zone (TZ) and a date: meters rebuilt at
// every pass ask the same ones again.

#include <optional>

namespace metersim {

// The first moment of t's date: the first of two midnights an autumn change
// repeats, the moment the clock jumps past one a spring change skips.
long localMidnight(long t);
// The first moment of the date `dates` dates after t's (before it when negative).
long midnightDatesAfter(long t, int dates);
// The midnight after the day of a midnight, for days of 23 to 25 hours.
long nextMidnight(long midnight);
// When the clock first shows `seconds` past midnight on t's date: a meter
// that numbers its slots by the clock has none for a time a spring change
// skips, and one for the two showings of an hour an autumn change repeats.
std::optional<long> clockTimeOnDate(long t, long seconds);

}  // namespace metersim
