#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "clock/calendardays.h"
#include "summer_time_rows.h"
#include "temp_root.h"

using testing_support::kCentralEurope;
using testing_support::kEasternEurope;
using testing_support::localTime;
using testing_support::clockFields;
using testing_support::PinnedTimeZone;
using testing_support::utcTime;

namespace {

struct DayStep {
    const char* what;
    const char* zone;
    int from[5];  // year, month, day, hour, minute
    int to[5];
    long days;
};

// Pairs of local moments whose dates lie `days` apart, where a count by
// seconds or by 365 days a year goes wrong.
const DayStep kDaySteps[] = {
    {"year end after a leap year", "MSK-3", {2024, 12, 31, 22, 30}, {2025, 1, 1, 0, 40}, 1},
    {"year end after a common year", "MSK-3", {2025, 12, 31, 23, 59}, {2026, 1, 1, 0, 0}, 1},
    {"across a leap year", "MSK-3", {2024, 1, 1, 0, 0}, {2025, 1, 1, 0, 0}, 366},
    {"across the leap day", "MSK-3", {2024, 2, 28, 12, 0}, {2024, 3, 1, 0, 10}, 2},
    {"the leap day to the next", "MSK-3", {2024, 2, 29, 23, 30}, {2024, 3, 1, 0, 30}, 1},
    {"spring change, 47 hours", kEasternEurope, {2025, 3, 30, 0, 0}, {2025, 4, 1, 0, 0}, 2},
    {"spring change, a day of 23 hours", kEasternEurope, {2025, 3, 30, 23, 30}, {2025, 3, 31, 0, 30}, 1},
    {"autumn change, 25-hour day", kEasternEurope, {2025, 10, 26, 0, 0}, {2025, 10, 27, 0, 0}, 1},
    {"autumn change, 49 hours", kCentralEurope, {2025, 10, 25, 23, 30}, {2025, 10, 27, 23, 30}, 2},
    {"same date", kCentralEurope, {2025, 3, 30, 0, 0}, {2025, 3, 30, 23, 59}, 0},
    {"backwards across a year end", "MSK-3", {2025, 1, 1, 0, 10}, {2024, 12, 31, 23, 50}, -1},
};

long at(const int (&f)[5]) { return localTime(f[0], f[1], f[2], f[3], f[4]); }

// What the zone's own clock shows at t, by the C library.
std::tm clockAt(long t) {
    const std::time_t seconds = t;
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

TEST(CalendarDays, DatesApartAreCountedByTheCalendar) {
    for (const DayStep& step : kDaySteps) {
        SCOPED_TRACE(step.what);
        PinnedTimeZone zone(step.zone);
        EXPECT_EQ(step.days, tools::localDaysBetween(at(step.from), at(step.to)));
    }
}

TEST(CalendarDays, SteppingADateLandsOnThatDatesMidnight) {
    for (const DayStep& step : kDaySteps) {
        SCOPED_TRACE(step.what);
        PinnedTimeZone zone(step.zone);
        const int (&to)[5] = step.to;
        EXPECT_EQ(localTime(to[0], to[1], to[2]), tools::localMidnightAfter(at(step.from), step.days));
        EXPECT_EQ(localTime(step.from[0], step.from[1], step.from[2]),
                  tools::localMidnightAfter(at(step.to), -step.days));
    }
}

// A meter that records an interval each half hour writes 46, 48 or 50 on a
// date, whichever of its moments is asked about; a quarter-hour meter twice
// as many.
TEST(CalendarDays, ADatesIntervalsAreCountedFromItsFirstMomentToTheNextDates) {
    struct Date {
        const char* what;
        const char* zone;
        long begins;  // UTC
        long halfHours;
    };
    const Date dates[] = {
        {"Eastern Europe, autumn change", kEasternEurope, utcTime(2024, 10, 26, 21, 0), 50},
        {"Eastern Europe, spring change", kEasternEurope, utcTime(2024, 3, 30, 22, 0), 46},
        {"Eastern Europe, the date after the spring change", kEasternEurope, utcTime(2024, 3, 31, 21, 0), 48},
        {"Moscow, no change", "MSK-3", utcTime(2024, 10, 26, 21, 0), 48},
        {"Havana, 00:00 repeated", "America/Havana", utcTime(2024, 11, 3, 4, 0), 50},
        {"Havana, 00:00 skipped", "America/Havana", utcTime(2024, 3, 10, 5, 0), 46},
    };
    for (const Date& d : dates) {
        SCOPED_TRACE(d.what);
        PinnedTimeZone zone(d.zone);
        for (long t : {d.begins, d.begins + 4 * 3600 + 60, d.begins + d.halfHours * 1800 - 1}) {
            EXPECT_EQ(d.halfHours, tools::localDateIntervals(t, 1800)) << "at " << t;
            EXPECT_EQ(2 * d.halfHours, tools::localDateIntervals(t, 900)) << "at " << t;
        }
    }
}

// A slot numbered by the clock: on the day of a spring change 03:00 and 03:30
// never come and 04:00 is 3 hours after midnight; on the day of an autumn
// change 23:30 is 24.5 hours after it.
TEST(CalendarDays, TheClockTimeOfADateIsWhatTheClockShows) {
    struct ClockCase {
        const char* what;
        int date[3];
        long minutes;
        long hoursAfterMidnight2;  // twice the hours after midnight; -1: the clock skips it
    };
    const ClockCase cases[] = {
        {"an ordinary day", {2024, 3, 30}, 23 * 60 + 30, 47},
        {"spring change: before it", {2024, 3, 31}, 2 * 60 + 30, 5},
        {"spring change: skipped", {2024, 3, 31}, 3 * 60, -1},
        {"spring change: skipped half hour", {2024, 3, 31}, 3 * 60 + 30, -1},
        {"spring change: after it", {2024, 3, 31}, 4 * 60, 6},
        {"spring change: the last slot", {2024, 3, 31}, 23 * 60 + 30, 45},
        {"autumn change: after it", {2024, 10, 27}, 4 * 60, 10},
        {"autumn change: the last slot", {2024, 10, 27}, 23 * 60 + 30, 49},
    };
    PinnedTimeZone zone(kEasternEurope);
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.what);
        const long midnight = localTime(c.date[0], c.date[1], c.date[2]);
        const std::optional<long> shown = tools::localClockTime(midnight + 7200, c.minutes);
        if (c.hoursAfterMidnight2 < 0) {
            EXPECT_FALSE(shown.has_value());
            continue;
        }
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(midnight + c.hoursAfterMidnight2 * 1800, *shown);
    }
}

// Moving a moment by dates or months keeps its clock time, whatever the
// length of the days between.
TEST(CalendarDays, MovingByDatesOrMonthsKeepsTheClockTime) {
    struct MoveCase {
        const char* what;
        int from[5];  // year, month, day, hour, minute
        long days;
        long months;
        int to[5];
    };
    const MoveCase cases[] = {
        {"a day across the spring change", {2025, 3, 29, 23, 30}, 1, 0, {2025, 3, 30, 23, 30}},
        {"a day back across the spring change", {2025, 3, 31, 0, 0}, -1, 0, {2025, 3, 30, 0, 0}},
        {"a day back across the autumn change", {2025, 10, 27, 0, 0}, -1, 0, {2025, 10, 26, 0, 0}},
        {"a day into the leap day", {2024, 2, 28, 12, 0}, 1, 0, {2024, 2, 29, 12, 0}},
        {"a day over the year end", {2024, 12, 31, 22, 30}, 1, 0, {2025, 1, 1, 22, 30}},
        {"a month back over the year end", {2025, 1, 1, 0, 0}, 0, -1, {2024, 12, 1, 0, 0}},
        {"a month across the spring change", {2025, 3, 1, 0, 0}, 0, 1, {2025, 4, 1, 0, 0}},
        {"a month from the 31st runs on", {2023, 12, 31, 0, 0}, 0, 2, {2024, 3, 2, 0, 0}},
        {"thirteen months back", {2025, 3, 15, 12, 0}, 0, -13, {2024, 2, 15, 12, 0}},
    };
    PinnedTimeZone zone(kEasternEurope);
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.what);
        const long moved = c.months != 0 ? tools::localTimeMonthsAfter(at(c.from), c.months)
                                         : tools::localTimeDaysAfter(at(c.from), c.days);
        EXPECT_EQ(at(c.to), moved);
    }
}

// Where a change repeats or skips midnight, a date begins at its first
// moment: the earlier 00:00, or where the clock jumps past 00:00. Havana
// goes 01:00 -> 00:00 in autumn and 00:00 -> 01:00 in spring; Santiago and
// Tehran (until 2022) skip midnight in spring and repeat the last hour of
// the date before in autumn. A winter date comes first: which 00:00 mktime
// picks follows the last moment it composed.
TEST(CalendarDays, ADateBeginsAtItsFirstMomentWhereMidnightRepeatsOrIsSkipped) {
    struct FirstMoment {
        const char* what;
        const char* zone;
        long begins;               // UTC
        std::vector<long> within;  // moments of the date, UTC
    };
    const FirstMoment cases[] = {
        {"Havana, a winter date", "America/Havana", utcTime(2024, 1, 15, 5, 0), {utcTime(2024, 1, 15, 17, 0)}},
        {"Havana, 00:00 repeated", "America/Havana", utcTime(2024, 11, 3, 4, 0),
         {utcTime(2024, 11, 3, 4, 0), utcTime(2024, 11, 3, 4, 30), utcTime(2024, 11, 3, 4, 59, 59),
          utcTime(2024, 11, 3, 5, 0), utcTime(2024, 11, 3, 5, 30), utcTime(2024, 11, 3, 17, 0),
          utcTime(2024, 11, 4, 4, 59, 59)}},
        {"Havana, 00:00 skipped", "America/Havana", utcTime(2024, 3, 10, 5, 0),
         {utcTime(2024, 3, 10, 5, 0), utcTime(2024, 3, 10, 5, 30), utcTime(2024, 3, 10, 16, 0)}},
        {"Santiago, 00:00 skipped", "America/Santiago", utcTime(2024, 9, 8, 4, 0),
         {utcTime(2024, 9, 8, 4, 0), utcTime(2024, 9, 8, 15, 0)}},
        {"Santiago, the date whose last hour repeats", "America/Santiago", utcTime(2024, 4, 6, 3, 0),
         {utcTime(2024, 4, 6, 3, 0), utcTime(2024, 4, 7, 2, 30), utcTime(2024, 4, 7, 3, 30)}},
        {"Santiago, the date after it", "America/Santiago", utcTime(2024, 4, 7, 4, 0),
         {utcTime(2024, 4, 7, 4, 0), utcTime(2024, 4, 7, 16, 0)}},
        {"Tehran, 00:00 skipped", "Asia/Tehran", utcTime(2022, 3, 21, 20, 30),
         {utcTime(2022, 3, 21, 20, 30), utcTime(2022, 3, 22, 8, 30)}},
        {"Tehran, the date whose last hour repeats", "Asia/Tehran", utcTime(2022, 9, 20, 19, 30),
         {utcTime(2022, 9, 21, 19, 0), utcTime(2022, 9, 21, 20, 0), utcTime(2022, 9, 21, 20, 29, 59)}},
        {"Tehran, the date after it", "Asia/Tehran", utcTime(2022, 9, 21, 20, 30), {utcTime(2022, 9, 22, 8, 30)}},
        {"Eastern Europe, 03:00 repeated", kEasternEurope, utcTime(2024, 10, 26, 21, 0),
         {utcTime(2024, 10, 27, 0, 30), utcTime(2024, 10, 27, 1, 30)}},
    };
    for (const FirstMoment& c : cases) {
        SCOPED_TRACE(c.what);
        PinnedTimeZone zone(c.zone);
        for (long t : c.within) EXPECT_EQ(c.begins, tools::localMidnightAfter(t, 0)) << "from " << t;
        EXPECT_EQ(c.begins, tools::localMidnightAfter(c.begins - 1, 1));
        EXPECT_EQ(c.begins, tools::localMidnightAfter(c.begins + 36 * 3600, -1));
    }
}

// A clock time an autumn change repeats is taken at its first showing; one a
// spring change skips comes out moved on by the time skipped, never on the
// date before.
TEST(CalendarDays, AClockTimeTheChangeRepeatsIsItsFirstShowingOneItSkipsIsMovedOn) {
    enum Step { Days, Months, Clock };
    struct ClockTimeCase {
        const char* what;
        const char* zone;
        long from;  // UTC
        Step step;
        long by;  // dates, months, or minutes past midnight
        long expected;  // UTC; 0: none
    };
    const ClockTimeCase cases[] = {
        {"Havana, a date on to the first 00:30", "America/Havana", utcTime(2024, 11, 2, 4, 30), Days, 1,
         utcTime(2024, 11, 3, 4, 30)},
        {"Havana, a date back to the first 00:30", "America/Havana", utcTime(2024, 11, 4, 5, 30), Days, -1,
         utcTime(2024, 11, 3, 4, 30)},
        {"Havana, a month on to the first 00:30", "America/Havana", utcTime(2024, 10, 3, 4, 30), Months, 1,
         utcTime(2024, 11, 3, 4, 30)},
        {"Havana, 00:30 of the repeated hour by the clock", "America/Havana", utcTime(2024, 11, 3, 17, 0), Clock, 30,
         utcTime(2024, 11, 3, 4, 30)},
        {"Havana, a date on to a skipped 00:30", "America/Havana", utcTime(2024, 3, 9, 5, 30), Days, 1,
         utcTime(2024, 3, 10, 5, 30)},
        {"Havana, a skipped 00:30 by the clock", "America/Havana", utcTime(2024, 3, 10, 17, 0), Clock, 30, 0},
        {"Havana, 01:00 after the skip by the clock", "America/Havana", utcTime(2024, 3, 10, 17, 0), Clock, 60,
         utcTime(2024, 3, 10, 5, 0)},
        {"Santiago, a date on to the first 23:30", "America/Santiago", utcTime(2024, 4, 6, 2, 30), Days, 1,
         utcTime(2024, 4, 7, 2, 30)},
        {"Santiago, 23:30 of the repeated hour by the clock", "America/Santiago", utcTime(2024, 4, 6, 15, 0), Clock,
         23 * 60 + 30, utcTime(2024, 4, 7, 2, 30)},
        {"Tehran, a date on to the first 23:30", "Asia/Tehran", utcTime(2022, 9, 20, 19, 0), Days, 1,
         utcTime(2022, 9, 21, 19, 0)},
        {"Tehran, a date on to a skipped 00:30", "Asia/Tehran", utcTime(2022, 3, 20, 21, 0), Days, 1,
         utcTime(2022, 3, 21, 21, 0)},
        {"Eastern Europe, 03:30 of the repeated hour by the clock", kEasternEurope, utcTime(2024, 10, 27, 12, 0),
         Clock, 3 * 60 + 30, utcTime(2024, 10, 27, 0, 30)},
        {"Eastern Europe, a date on to the first 03:30", kEasternEurope, utcTime(2024, 10, 26, 0, 30), Days, 1,
         utcTime(2024, 10, 27, 0, 30)},
    };
    for (const ClockTimeCase& c : cases) {
        SCOPED_TRACE(c.what);
        PinnedTimeZone zone(c.zone);
        switch (c.step) {
            case Days:
                EXPECT_EQ(c.expected, tools::localTimeDaysAfter(c.from, c.by));
                break;
            case Months:
                EXPECT_EQ(c.expected, tools::localTimeMonthsAfter(c.from, c.by));
                break;
            case Clock:
                EXPECT_EQ(c.expected, tools::localClockTime(c.from, c.by).value_or(0));
                break;
        }
    }
}

// Of the two moments of a clock time an autumn change repeats, the meter's
// own flag chooses first, then the order of its records or its clock; with
// nothing told, the earlier. A time shown once is that moment whatever is
// told, a skipped one moved on.
TEST(CalendarDays, ARepeatedClockTimeIsTheMomentTheMetersEvidenceTells) {
    using E = tools::ClockTimeEvidence;
    struct EvidenceCase {
        const char* what;
        const char* zone;
        std::tm fields;
        E evidence;
        long expected;  // UTC
    };
    const std::tm eetRepeated = clockFields(2024, 10, 27, 3, 30);  // 00:30 and 01:30 UTC
    const long first = utcTime(2024, 10, 27, 0, 30);
    const long second = utcTime(2024, 10, 27, 1, 30);
    const std::tm havanaMidnight = clockFields(2024, 11, 3, 0, 0);  // 04:00 and 05:00 UTC
    // Moscow went from UTC+4 to UTC+3 at 02:00 on 26.10.2014, both standard time.
    const std::tm moscowRepeated = clockFields(2014, 10, 26, 1, 30);
    const std::tm dublinRepeated = clockFields(2024, 10, 27, 1, 30);  // 00:30 and 01:30 UTC, in London too
    const std::tm sydneyRepeated = clockFields(2024, 4, 7, 2, 30);    // 15:30 and 16:30 UTC the day before
    const EvidenceCase cases[] = {
        {"nothing told: the earlier", kEasternEurope, eetRepeated, E::none(), first},
        {"summer flag", kEasternEurope, eetRepeated, E::season(true), first},
        {"winter flag", kEasternEurope, eetRepeated, E::season(false), second},
        {"after the first 03:00: a stamp gone back", kEasternEurope, eetRepeated, E::notBefore(first + 1800), second},
        {"after the first 03:00 by the same moment", kEasternEurope, eetRepeated, E::notBefore(first), first},
        {"after a later record than both: the later", kEasternEurope, eetRepeated, E::notBefore(second + 600), second},
        {"newest first, before the second 03:00", kEasternEurope, eetRepeated, E::notAfter(second - 1800), first},
        {"newest first, the meter's clock just after", kEasternEurope, eetRepeated, E::notAfter(second + 300), second},
        {"newest first, before both: the earlier", kEasternEurope, eetRepeated, E::notAfter(first - 600), first},
        {"a clock read nearer the second", kEasternEurope, eetRepeated, E::nearest(second - 600), second},
        {"a clock read nearer the first", kEasternEurope, eetRepeated, E::nearest(first + 1200), first},
        {"the flag before the order", kEasternEurope, eetRepeated, E::notAfter(first + 60).withSeason(false), second},
        {"no flag: the order", kEasternEurope, eetRepeated, E::notAfter(first + 60).withSeason(std::nullopt), first},
        {"a summer time shown once", kEasternEurope, clockFields(2024, 7, 15, 3, 30), E::season(false),
         utcTime(2024, 7, 15, 0, 30)},
        {"a winter time shown once", kEasternEurope, clockFields(2024, 10, 27, 4, 30), E::notAfter(first),
         utcTime(2024, 10, 27, 2, 30)},
        {"a skipped time moved on", kEasternEurope, clockFields(2024, 3, 31, 3, 30), E::season(false),
         utcTime(2024, 3, 31, 1, 30)},
        {"Moscow keeps one offset", "Europe/Moscow", clockFields(2024, 10, 27, 3, 30), E::season(false),
         utcTime(2024, 10, 27, 0, 30)},
        {"Moscow's 2014 change: an hour of winter twice", "Europe/Moscow", moscowRepeated, E::season(false),
         utcTime(2014, 10, 25, 21, 30)},
        {"Moscow's 2014 change, after the first", "Europe/Moscow", moscowRepeated,
         E::notBefore(utcTime(2014, 10, 25, 22, 0)).withSeason(false), utcTime(2014, 10, 25, 22, 30)},
        {"Havana's midnight: the earlier", "America/Havana", havanaMidnight, E::none(), utcTime(2024, 11, 3, 4, 0)},
        {"Havana's midnight, winter flag", "America/Havana", havanaMidnight, E::season(false),
         utcTime(2024, 11, 3, 5, 0)},
        {"Havana's midnight after its first 00:30", "America/Havana", havanaMidnight,
         E::notBefore(utcTime(2024, 11, 3, 4, 30)), utcTime(2024, 11, 3, 5, 0)},
        // Dublin's summer flag names IST, the larger offset, though tzdata marks GMT as daylight saving.
        {"Dublin, summer flag", "Europe/Dublin", dublinRepeated, E::season(true), utcTime(2024, 10, 27, 0, 30)},
        {"Dublin, winter flag", "Europe/Dublin", dublinRepeated, E::season(false), utcTime(2024, 10, 27, 1, 30)},
        {"Dublin, the flag before the order", "Europe/Dublin", dublinRepeated,
         E::notBefore(utcTime(2024, 10, 27, 1, 0)).withSeason(true), utcTime(2024, 10, 27, 0, 30)},
        {"London, summer flag", "Europe/London", dublinRepeated, E::season(true), utcTime(2024, 10, 27, 0, 30)},
        {"London, winter flag", "Europe/London", dublinRepeated, E::season(false), utcTime(2024, 10, 27, 1, 30)},
        {"Sydney, summer flag", "Australia/Sydney", sydneyRepeated, E::season(true), utcTime(2024, 4, 6, 15, 30)},
        {"Sydney, winter flag", "Australia/Sydney", sydneyRepeated, E::season(false), utcTime(2024, 4, 6, 16, 30)},
        {"Dublin, a skipped 01:30 said in summer", "Europe/Dublin", clockFields(2024, 3, 31, 1, 30), E::season(true),
         utcTime(2024, 3, 31, 0, 30)},
        {"Dublin, a skipped 01:30 said in winter", "Europe/Dublin", clockFields(2024, 3, 31, 1, 30),
         E::season(false), utcTime(2024, 3, 31, 1, 30)},
        {"Sydney, a skipped 02:30 said in summer", "Australia/Sydney", clockFields(2024, 10, 6, 2, 30),
         E::season(true), utcTime(2024, 10, 5, 15, 30)},
        {"Sydney, a skipped 02:30 said in winter", "Australia/Sydney", clockFields(2024, 10, 6, 2, 30),
         E::season(false), utcTime(2024, 10, 5, 16, 30)},
    };
    for (const EvidenceCase& c : cases) {
        SCOPED_TRACE(c.what);
        PinnedTimeZone zone(c.zone);
        EXPECT_EQ(c.expected, tools::localMomentOf(c.fields, c.evidence));
    }
}

// Summer time is the larger of the two offsets a zone's clock shows around
// a moment, whatever the C library's tm_isdst says: tzdata marks Irish
// winter time (GMT) as the daylight-saving one and Irish summer time (IST)
// as standard. A zone that keeps one offset has no summer, nor has one that
// moved its standard offset for good (Moscow in 2011 and 2014).
TEST(CalendarDays, SummerTimeIsTheLargerOfTheZonesTwoOffsets) {
    struct Moment {
        const char* what;
        const char* zone;
        long at;  // UTC
        bool summer;
    };
    const Moment moments[] = {
        {"Dublin, winter (GMT)", "Europe/Dublin", utcTime(2024, 1, 15, 12, 0), false},
        {"Dublin, summer (IST)", "Europe/Dublin", utcTime(2024, 7, 15, 12, 0), true},
        {"Dublin, the last second before the spring gap", "Europe/Dublin", utcTime(2024, 3, 31, 0, 59, 59), false},
        {"Dublin, the first second after it", "Europe/Dublin", utcTime(2024, 3, 31, 1, 0), true},
        {"Dublin, the first 01:30 of the autumn change", "Europe/Dublin", utcTime(2024, 10, 27, 0, 30), true},
        {"Dublin, the second 01:30", "Europe/Dublin", utcTime(2024, 10, 27, 1, 30), false},
        {"Dublin, the last second of summer", "Europe/Dublin", utcTime(2024, 10, 27, 0, 59, 59), true},
        {"Dublin, the first of winter", "Europe/Dublin", utcTime(2024, 10, 27, 1, 0), false},
        {"London, winter", "Europe/London", utcTime(2024, 1, 15, 12, 0), false},
        {"London, summer", "Europe/London", utcTime(2024, 7, 15, 12, 0), true},
        {"London, the first 01:30 of the autumn change", "Europe/London", utcTime(2024, 10, 27, 0, 30), true},
        {"London, the second 01:30", "Europe/London", utcTime(2024, 10, 27, 1, 30), false},
        {"Helsinki, winter", "Europe/Helsinki", utcTime(2024, 1, 15, 12, 0), false},
        {"Helsinki, summer", "Europe/Helsinki", utcTime(2024, 7, 15, 12, 0), true},
        {"Helsinki, the first 03:30 of the autumn change", "Europe/Helsinki", utcTime(2024, 10, 27, 0, 30), true},
        {"Helsinki, the second 03:30", "Europe/Helsinki", utcTime(2024, 10, 27, 1, 30), false},
        {"Helsinki, before the spring gap", "Europe/Helsinki", utcTime(2024, 3, 31, 0, 59, 59), false},
        {"Helsinki, after it", "Europe/Helsinki", utcTime(2024, 3, 31, 1, 0), true},
        {"EET by its rule, summer", kEasternEurope, utcTime(2024, 7, 15, 12, 0), true},
        {"EET by its rule, winter", kEasternEurope, utcTime(2024, 1, 15, 12, 0), false},
        {"Moscow today, summer", "Europe/Moscow", utcTime(2024, 7, 15, 12, 0), false},
        {"Moscow today, winter", "Europe/Moscow", utcTime(2024, 1, 15, 12, 0), false},
        {"Moscow's summer time of 2010", "Europe/Moscow", utcTime(2010, 7, 15, 12, 0), true},
        {"Moscow's winter of 2010", "Europe/Moscow", utcTime(2010, 1, 15, 12, 0), false},
        {"Moscow's UTC+4 all year, 2011", "Europe/Moscow", utcTime(2011, 7, 15, 12, 0), false},
        {"Moscow's UTC+4 all year, 2014, before the move back", "Europe/Moscow", utcTime(2014, 7, 15, 12, 0), false},
        {"Moscow's first 01:30 of 26.10.2014 (UTC+4)", "Europe/Moscow", utcTime(2014, 10, 25, 21, 30), false},
        {"MSK-3", "MSK-3", utcTime(2024, 7, 15, 12, 0), false},
        {"UTC, July", "UTC", utcTime(2024, 7, 15, 12, 0), false},
        {"UTC, January", "UTC", utcTime(2024, 1, 15, 12, 0), false},
        {"Sydney, January (AEDT)", "Australia/Sydney", utcTime(2024, 1, 15, 2, 0), true},
        {"Sydney, July (AEST)", "Australia/Sydney", utcTime(2024, 7, 15, 2, 0), false},
        {"Sydney, the first 02:30 of the autumn change", "Australia/Sydney", utcTime(2024, 4, 6, 15, 30), true},
        {"Sydney, the second 02:30", "Australia/Sydney", utcTime(2024, 4, 6, 16, 30), false},
        {"Sydney, before the spring gap", "Australia/Sydney", utcTime(2024, 10, 5, 15, 59, 59), false},
        {"Sydney, after it", "Australia/Sydney", utcTime(2024, 10, 5, 16, 0), true},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what);
        PinnedTimeZone zone(m.zone);
        EXPECT_EQ(m.summer, tools::inSummerTime(m.at));
    }
}

// Every six hours from 2019 to 2026, and across each change, summer time is
// where the zone's clock shows its summer offset: IST (UTC+1) in Dublin and
// BST in London, EEST (UTC+3) in Helsinki, AEDT (UTC+11) in Sydney; never in
// Moscow nor UTC, which keep one offset.
TEST(CalendarDays, SummerTimeFollowsTheSummerOffsetAllYearRound) {
    struct Zone {
        const char* name;
        long summerOffset;  // seconds east of UTC; 0: no summer
    };
    const Zone zones[] = {{"Europe/Dublin", 3600},     {"Europe/London", 3600}, {"Europe/Helsinki", 3 * 3600},
                          {"Australia/Sydney", 11 * 3600}, {"Europe/Moscow", 0},  {"UTC", 0}};
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.name);
        PinnedTimeZone zone(z.name);
        int summers = 0;
        for (long t = utcTime(2019, 1, 1); t < utcTime(2027, 1, 1); t += 6 * 3600) {
            const long offset = clockAt(t).tm_gmtoff;
            const bool expected = z.summerOffset != 0 && offset == z.summerOffset;
            ASSERT_EQ(expected, tools::inSummerTime(t)) << t;
            // Either side of a change within the next six hours.
            const long next = t + 6 * 3600;
            if (clockAt(next).tm_gmtoff != offset) {
                long before = t;
                long after = next;
                while (after - before > 1) {
                    const long middle = before + (after - before) / 2;
                    (clockAt(middle).tm_gmtoff == offset ? before : after) = middle;
                }
                ASSERT_EQ(expected, tools::inSummerTime(before)) << before;
                ASSERT_EQ(!expected, tools::inSummerTime(after)) << after;
            }
            summers += expected ? 1 : 0;
        }
        if (z.summerOffset != 0) {
            EXPECT_GT(summers, 8 * 4 * 150);
        }
    }
}

// A meter that keeps one season all year: its clock time is that season's,
// whichever is in force on the date; a zone without summer time keeps its own.
TEST(CalendarDays, AClockKeptOnOneSeasonShowsItsOwnOffsetAllYear) {
    struct SeasonCase {
        const char* zone;
        std::tm fields;
        bool summer;
        long expected;  // UTC
    };
    const SeasonCase cases[] = {
        {kEasternEurope, clockFields(2024, 7, 15, 12, 0), false, utcTime(2024, 7, 15, 10, 0)},
        {kEasternEurope, clockFields(2024, 7, 15, 12, 0), true, utcTime(2024, 7, 15, 9, 0)},
        {kEasternEurope, clockFields(2024, 1, 15, 12, 0), true, utcTime(2024, 1, 15, 9, 0)},
        {kEasternEurope, clockFields(2024, 1, 15, 12, 0), false, utcTime(2024, 1, 15, 10, 0)},
        {kEasternEurope, clockFields(2024, 10, 27, 3, 30), true, utcTime(2024, 10, 27, 0, 30)},
        {kEasternEurope, clockFields(2024, 10, 27, 3, 30), false, utcTime(2024, 10, 27, 1, 30)},
        {kEasternEurope, clockFields(2024, 3, 31, 3, 30), false, utcTime(2024, 3, 31, 1, 30)},
        {kEasternEurope, clockFields(2024, 3, 31, 3, 30), true, utcTime(2024, 3, 31, 0, 30)},
        {"MSK-3", clockFields(2024, 7, 15, 12, 0), true, utcTime(2024, 7, 15, 9, 0)},
        {"MSK-3", clockFields(2024, 7, 15, 12, 0), false, utcTime(2024, 7, 15, 9, 0)},
        {"Europe/Moscow", clockFields(2024, 7, 15, 12, 0), true, utcTime(2024, 7, 15, 9, 0)},
        {"UTC", clockFields(2024, 7, 15, 12, 0), true, utcTime(2024, 7, 15, 12, 0)},
        // Irish summer time is UTC+1 and standard time UTC, whatever tzdata marks as daylight saving.
        {"Europe/Dublin", clockFields(2024, 7, 15, 12, 0), true, utcTime(2024, 7, 15, 11, 0)},
        {"Europe/Dublin", clockFields(2024, 7, 15, 12, 0), false, utcTime(2024, 7, 15, 12, 0)},
        {"Europe/Dublin", clockFields(2024, 1, 15, 12, 0), true, utcTime(2024, 1, 15, 11, 0)},
        {"Europe/Dublin", clockFields(2024, 1, 15, 12, 0), false, utcTime(2024, 1, 15, 12, 0)},
        {"Europe/Dublin", clockFields(2024, 10, 27, 1, 30), true, utcTime(2024, 10, 27, 0, 30)},
        {"Europe/Dublin", clockFields(2024, 10, 27, 1, 30), false, utcTime(2024, 10, 27, 1, 30)},
        {"Europe/Dublin", clockFields(2024, 3, 31, 1, 30), true, utcTime(2024, 3, 31, 0, 30)},
        {"Europe/Dublin", clockFields(2024, 3, 31, 1, 30), false, utcTime(2024, 3, 31, 1, 30)},
        {"Australia/Sydney", clockFields(2024, 7, 15, 12, 0), true, utcTime(2024, 7, 15, 1, 0)},
        {"Australia/Sydney", clockFields(2024, 7, 15, 12, 0), false, utcTime(2024, 7, 15, 2, 0)},
        {"Australia/Sydney", clockFields(2024, 1, 15, 12, 0), false, utcTime(2024, 1, 15, 2, 0)},
    };
    for (const SeasonCase& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + (c.summer ? " summer " : " standard ") + std::to_string(c.expected));
        PinnedTimeZone zone(c.zone);
        EXPECT_EQ(c.expected, tools::momentUnderSeason(c.fields, c.summer));
    }
}

// The first moment of a date's half hour as the zone's own clock shows it,
// found minute by minute; 0 when the clock never shows it.
long firstShowing(long dateBegins, long nextBegins, int minutes) {
    for (long t = dateBegins; t < nextBegins; t += 60) {
        const std::tm shown = clockAt(t);
        if (shown.tm_hour * 60 + shown.tm_min == minutes && shown.tm_sec == 0) return t;
    }
    return 0;
}

// Every date from 2010 to 2026 in zones whose changes fall at midnight, at
// half hours or run backwards (Dublin keeps summer time as its standard):
// a date begins where the clock first shows it, and on each date with a
// change every half hour is where the clock first shows it, or nowhere.
TEST(CalendarDays, EveryDateBeginsWhereTheZonesOwnClockFirstShowsIt) {
    struct Zone {
        const char* name;
        // Dates with a change from 2010 to 2026, at least: a zone that failed to load has none.
        int changes;
    };
    const Zone zones[] = {{"Europe/Moscow", 4},    {"Europe/Kyiv", 30},         {"Australia/Sydney", 30},
                          {"America/Santiago", 20}, {"Australia/Lord_Howe", 30}, {"Asia/Dubai", 0},
                          {"Asia/Tehran", 20},      {"America/Havana", 30},      {"Europe/Dublin", 30}};
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.name);
        PinnedTimeZone zone(z.name);
        long begins = tools::localMidnightAfter(utcTime(2010, 1, 1, 12, 0), 0);
        int changes = 0;
        while (begins < utcTime(2027, 1, 1)) {
            const long next = tools::localMidnightAfter(begins, 1);
            ASSERT_EQ(1, tools::localDaysBetween(begins - 1, begins)) << begins;
            ASSERT_EQ(1, tools::localDaysBetween(begins, next)) << begins;
            ASSERT_EQ(begins, tools::localMidnightAfter(next - 1, 0)) << begins;
            ASSERT_EQ(begins, tools::localMidnightAfter(begins + (next - begins) / 2, 0)) << begins;
            ASSERT_EQ(next, tools::localMidnightAfter(begins + (next - begins) / 2, 1)) << begins;
            if (next - begins != 24 * 3600 || clockAt(begins).tm_hour != 0) {
                ++changes;
                for (int minutes = 0; minutes < 24 * 60; minutes += 30) {
                    EXPECT_EQ(firstShowing(begins, next, minutes),
                              tools::localClockTime(begins, minutes).value_or(0))
                        << begins << " at " << minutes << " minutes";
                }
            }
            begins = next;
        }
        EXPECT_GE(changes, z.changes);
    }
}

}  // namespace
