#include <gtest/gtest.h>

#include "calendardays.h"
#include "summer_time_rows.h"
#include "temp_root.h"

using testing_support::kCentralEurope;
using testing_support::kEasternEurope;
using testing_support::localTime;
using testing_support::PinnedTimeZone;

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

}  // namespace
