#pragma once

// Days are local dates in the meter's zone (the zone the process keeps). A
// day lasts 23, 24 or 25 hours and a year 365 or 366 days, so a number of days
// is never a difference of seconds / 86400, nor 365 per year plus a
// day-of-year difference; both lose a day at a clock change or a year end.

#include <ctime>
#include <optional>
#include <vector>

namespace tools {

// Dates from t's local date to later's local date; negative when later's
// date comes first.
long localDaysBetween(long t, long later);

// The first moment of the date `days` dates after t's date (before it when
// negative): the earlier 00:00 where an autumn change repeats midnight, the
// moment the clock jumps past it where a spring change skips it.
long localMidnightAfter(long t, long days);

// The intervals of `seconds` that t's date holds, from its first moment to
// the next date's: 46, 48 or 50 half hours on a day of 23, 24 or 25 hours,
// as a meter that records an interval each `seconds` counts them.
long localDateIntervals(long t, long seconds);

// The same local clock time `days` dates after t's (before it when
// negative), daylight saving the new date's own. Of a clock time an autumn
// change repeats, the earlier; one a spring change skips comes out moved on
// by the time skipped.
long localTimeDaysAfter(long t, long days);

// The same local date and clock time `months` months after t's (before it
// when negative), the year adjusted; a day the month lacks runs on into the
// next month (31 January and one month: 3 March, or 2 in a leap year).
// Repeated and skipped clock times as localTimeDaysAfter.
long localTimeMonthsAfter(long t, long months);

// Every moment the local clock shows the date and clock time of fields
// (out-of-range fields carried over, tm_isdst ignored), the earlier first:
// one, or two in the hour an autumn change repeats; one a spring change
// skips is the one moment under the offset in force before the gap, moved on
// by the time skipped (00:30 skipped by a change at 00:00 is 01:30).
std::vector<long> localMomentsOfClockTime(const std::tm& fields);

// What a meter tells of which of the two moments of a clock time an autumn
// change repeats it meant, best first: the summer-time flag it sent with the
// time; else where the time lies among what it sent beside it. Records handed
// over oldest first are each not before the one before them, so a stamp that
// goes back is the second, winter moment; newest first, each is not after
// the one before them, and the first not after the meter's clock; a clock
// read lies nearest the concentrator's. With nothing told, the earlier.
//
// Usage:
//   using E = tools::ClockTimeEvidence;
//   t = tools::localMomentOf(fields, E::season(flagSent));            // a status bit, a season digit
//   t = tools::localMomentOf(fields, E::after(stampBefore));          // records oldest first
//   t = tools::localMomentOf(fields, E::notAfter(later));             // newest first, later: the meter's clock
//   t = tools::localMomentOf(fields, E::nearest(now).withSeason(f));  // a clock read
struct ClockTimeEvidence {
    enum class Side { None, NotBefore, NotAfter, Nearest };

    std::optional<bool> summer;
    Side side = Side::None;
    long moment = 0;

    static ClockTimeEvidence none() { return {}; }
    static ClockTimeEvidence season(std::optional<bool> summer) { return {summer, Side::None, 0}; }
    static ClockTimeEvidence notBefore(long moment) { return {std::nullopt, Side::NotBefore, moment}; }
    static ClockTimeEvidence notAfter(long moment) { return {std::nullopt, Side::NotAfter, moment}; }
    static ClockTimeEvidence nearest(long moment) { return {std::nullopt, Side::Nearest, moment}; }
    // Records oldest first on distinct moments: after the stamp read before, if any.
    static ClockTimeEvidence after(std::optional<long> stampedBefore) {
        return stampedBefore ? notBefore(*stampedBefore + 1) : none();
    }
    // The same with the meter's flag, when it sent one, put first.
    ClockTimeEvidence withSeason(std::optional<bool> flag) const { return {flag, side, moment}; }
};

// The moment the local clock shows the date and clock time of fields
// (out-of-range fields carried over, tm_isdst ignored): the one moment, or of
// the two an autumn change repeats the one the evidence tells. A clock time a
// spring change skips is taken under the offset of the season the evidence
// tells, else as localMomentsOfClockTime gives it. Every
// composition of a local clock time into a moment goes through here, never
// through mktime, whose choice follows whatever it converted last.
long localMomentOf(const std::tm& fields, const ClockTimeEvidence& evidence = ClockTimeEvidence::none());

// Whether the local clock keeps summer time at t: it shows the larger of
// the zone's two offsets around t, one the zone leaves for a lower offset
// within a year before t and comes back to within a year after it. Not the
// C library's tm_isdst, which tzdata sets for Irish winter time. A zone
// that keeps one offset, or moved its standard offset for good, has no
// summer there. Every summer-time flag written or read goes by this: the
// IEC 104 SU bit, the meters' season digits, status bits and bytes.
bool inSummerTime(long t);
// The same where the offset in force at t is known already (tm_gmtoff of t's local date).
bool inSummerTime(long t, long offset);

// The moment a clock kept on summer time (or on standard time) all year
// shows fields, whether or not that time is in force then: for meters that
// keep one season. In a zone without summer time, its local time.
long momentUnderSeason(const std::tm& fields, bool summer);

// The moment the local clock shows `minutes` (under 1440) past the midnight
// that begins t's date: on a day of 23 or 25 hours not the moment that many minutes after
// it, as a meter that numbers its profile slots by the clock counts them.
// None for a time the clock skips at a spring change; the earlier of a time
// an autumn change repeats.
std::optional<long> localClockTime(long t, long minutes);

}  // namespace tools
