// The simulated meters' calendar on the days a clock changes: a date's first
// moment and the first showing of each of its clock times are what the
// local clock shows when looked at minute by minute, in whichever zone is
// in force and whatever the C library converted last, asked once or again.

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <optional>

#include "simcalendar.h"
#include "summer_time_rows.h"
#include "temp_root.h"

namespace simulated_calendar_test {
namespace {

using testing_support::kHour;

struct ChangeDay {
    const char* what;
    const char* zone;
    int year, month, day;
    // Half hours of the clock from 00:00 to 23:30 that the date shows.
    int halfHoursShown;
};

const ChangeDay kDays[] = {
    {"spring change in Eastern Europe, 03:00 to 04:00 skipped", testing_support::kEasternEurope, 2024, 3, 31, 46},
    {"autumn change in Eastern Europe, 03:00 to 04:00 repeated", testing_support::kEasternEurope, 2024, 10, 27, 48},
    {"the spring date in Moscow, which keeps its offset", "Europe/Moscow", 2024, 3, 31, 48},
    {"Havana's spring change, midnight skipped", "America/Havana", 2024, 3, 10, 46},
    {"Havana's autumn change, midnight repeated", "America/Havana", 2024, 11, 3, 48},
};

// What the local clock shows of a date, looked at every minute from 40
// hours before its noon by UTC to 40 hours after.
struct ShownDate {
    long first = 0;
    std::map<long, long> minuteFirstShown;  // minute of the clock -> its first showing
};

ShownDate shownOn(int year, int month, int day) {
    ShownDate shown;
    // The date's noon by UTC, a day past the month's end taken into the next.
    std::tm date = testing_support::clockFields(year, month, day, 12);
    const long noon = static_cast<long>(timegm(&date));
    for (long t = noon - 40 * kHour; t <= noon + 40 * kHour; t += 60) {
        const std::time_t when = t;
        std::tm f{};
        localtime_r(&when, &f);
        if (f.tm_year != date.tm_year || f.tm_mon != date.tm_mon || f.tm_mday != date.tm_mday) continue;
        if (shown.minuteFirstShown.empty()) shown.first = t;
        shown.minuteFirstShown.emplace(f.tm_hour * 60L + f.tm_min, t);
    }
    return shown;
}

std::optional<long> firstShowing(const ShownDate& date, long minute) {
    const auto found = date.minuteFirstShown.find(minute);
    if (found == date.minuteFirstShown.end()) return std::nullopt;
    return found->second;
}

// Asked at the date's first moment, its noon and its last minute, after
// the C library converted a moment on either side of the change, twice over
// with the zones taken in turn.
TEST(SimulatedCalendar, ClockChangeDaysShowTheirSlotsAndMidnightsAsTheClockDoes) {
    for (int round = 0; round < 2; ++round) {
        for (const ChangeDay& day : kDays) {
            SCOPED_TRACE(std::string(day.what) + (round == 0 ? ", first asked" : ", asked again"));
            const testing_support::PinnedTimeZone zone(day.zone);
            const ShownDate shown = shownOn(day.year, day.month, day.day);
            const ShownDate before = shownOn(day.year, day.month, day.day - 1);
            const ShownDate after = shownOn(day.year, day.month, day.day + 1);
            ASSERT_FALSE(shown.minuteFirstShown.empty());
            const long lastMinute = shown.minuteFirstShown.rbegin()->second;
            testing_support::mktimeConverts(round == 0 ? shown.first : lastMinute);
            for (const long t : {shown.first, testing_support::localTime(day.year, day.month, day.day, 12), lastMinute}) {
                SCOPED_TRACE(t);
                EXPECT_EQ(metersim::localMidnight(t), shown.first);
                EXPECT_EQ(metersim::midnightDatesAfter(t, -1), before.first);
                EXPECT_EQ(metersim::midnightDatesAfter(t, 1), after.first);
                EXPECT_EQ(metersim::nextMidnight(shown.first), after.first);
                int halfHours = 0;
                for (long seconds = 0; seconds < 86400; seconds += 900) {
                    const std::optional<long> slot = metersim::clockTimeOnDate(t, seconds);
                    EXPECT_EQ(slot, firstShowing(shown, seconds / 60)) << seconds / 60 << " minutes past midnight";
                    if (slot && seconds % 1800 == 0) ++halfHours;
                }
                EXPECT_EQ(halfHours, day.halfHoursShown);
            }
        }
    }
}

}  // namespace
}  // namespace simulated_calendar_test
