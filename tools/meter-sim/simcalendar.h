#pragma once

// The simulated meters' own calendar: local midnights by the C library, not
// the concentrator's calendar code, which a test peer must not share. Each
// answer is worked out once for a zone (TZ) and a date: meters rebuilt at
// every pass ask the same ones again.

#include <ctime>
#include <optional>

namespace metersim {

// Seconds in a day of 24 hours.
constexpr long kDay = 86400;

// The fields of the local date and clock time at t.
std::tm localOf(long t);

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

// Whether a meter's clock in the C library's zone keeps summer time at t:
// it shows a larger UTC offset than it shows at some time within the year
// before t and at some time within the year after it. tm_isdst is no
// answer: tzdata marks Irish winter time as the daylight-saving one.
bool summerTimeAt(long t);

// The moment local wall-clock fields show: of the two showings of an hour
// the autumn change repeats, the one in summer time or out of it as summer
// says, the earlier when nothing is said; a time the spring change skips as
// mktime reads it. Nothing when mktime reads no time at all.
std::optional<long> shownMoment(const std::tm& fields, std::optional<bool> summer);

}  // namespace metersim
