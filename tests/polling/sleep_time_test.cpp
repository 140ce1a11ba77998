// When the next pass of a port begins, and when a spaced table is due again.
#include <gtest/gtest.h>

#include <string>

#include "clock/periodboundary.h"
#include "porthandler.h"
#include "temp_root.h"
#include "utils.h"

namespace {

using testing_support::FakeClock;
using testing_support::localTime;
using testing_support::PinnedTimeZone;

// One row of the table: a local time on 2024-03-12 and the local time at which the next pass must
// begin. Periods are in minutes.
struct WakeCase {
    const char* what;
    int period;
    // Seconds added after the boundary is found: with 30, the wake at 10:15:00 becomes 10:15:30.
    int offset;
    int hour, minute, second;  // now, 2024-03-12
    // The day is given separately because a wake can pass midnight: 15 at 23:50 gives 00:00 on the
    // 13th.
    int wakeDay, wakeHour, wakeMinute, wakeSecond;
};

// Boundaries are multiples of the period from the start of the hour, used only while another whole
// period still fits before the hour ends; otherwise the next full hour is taken. So 7 has 10:49 as
// its last boundary, since 56 + 7 passes 60. A period above 60 counts from the start of the
// current hour: 90 at 10:50 gives 10:00 + 90 min = 11:30.
TEST(CountSleepTime, WakesAtTheNextPeriodBoundaryWithinTheHourPlusTheOffset) {
    PinnedTimeZone zone("MSK-3");
    const WakeCase cases[] = {
        {"15 at 10:07", 15, 0, 10, 7, 0, 12, 10, 15, 0},
        {"15 at 10:45:30", 15, 0, 10, 45, 30, 12, 11, 0, 0},
        {"15 on a boundary", 15, 0, 10, 15, 0, 12, 10, 30, 0},
        {"60 at the top of the hour", 60, 0, 10, 0, 0, 12, 11, 0, 0},
        {"60 just before the next", 60, 0, 10, 59, 59, 12, 11, 0, 0},
        {"7 at 10:00", 7, 0, 10, 0, 0, 12, 10, 7, 0},
        {"7 at 10:48", 7, 0, 10, 48, 0, 12, 10, 49, 0},
        {"7 at 10:49 has no slot left", 7, 0, 10, 49, 0, 12, 11, 0, 0},
        {"45 fits once: next hour", 45, 0, 10, 10, 0, 12, 11, 0, 0},
        {"90 at 10:50", 90, 0, 10, 50, 0, 12, 11, 30, 0},
        {"15 late in the day", 15, 0, 23, 50, 0, 13, 0, 0, 0},
        {"15 with offset 30", 15, 30, 10, 7, 10, 12, 10, 15, 30},
        {"a period below 1 counts as 60", 0, 0, 10, 20, 0, 12, 11, 0, 0},
    };
    for (const WakeCase& c : cases) {
        // This overload is given no time and reads the clock, so each row sets its own.
        FakeClock clock(localTime(2024, 3, 12, c.hour, c.minute, c.second));
        EXPECT_EQ(PortHandler::countSleepTime(c.period, c.offset),
                  localTime(2024, 3, c.wakeDay, c.wakeHour, c.wakeMinute, c.wakeSecond))
            << c.what;
    }
}

// Here the second argument is a base time in seconds, not an offset.
TEST(CountSleepTime, FromABaseTimeCountsFromThatTimeWithoutOffset) {
    PinnedTimeZone zone("MSK-3");
    FakeClock clock(localTime(2024, 6, 1, 12, 0, 0));  // now plays no part
    EXPECT_EQ(tools::countSleepTime(60, localTime(2024, 3, 12, 10, 20, 0)), localTime(2024, 3, 12, 11, 0, 0));
    // A day's spacing counts from the start of the hour of the last read.
    EXPECT_EQ(tools::countSleepTime(1440, localTime(2024, 3, 12, 10, 20, 0)),
              localTime(2024, 3, 13, 10, 0, 0));
}

// The IEC 104 client wakes at the same boundaries, counted from now.
TEST(CountSleepTime, FoundationBoundaryServesTheStationsPeriods) {
    PinnedTimeZone zone("MSK-3");
    // Each wake falls on the same day at a full minute, so neither day nor second is listed.
    const struct {
        int period;
        int hour, minute, second;
        int wakeHour, wakeMinute;
    } cases[] = {
        {15, 10, 7, 20, 10, 15}, {15, 10, 15, 30, 10, 30}, {15, 10, 50, 0, 11, 0},
        {7, 10, 55, 0, 11, 0},   {60, 10, 1, 0, 11, 0},    {60, 10, 59, 59, 11, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools::countSleepTime(c.period, localTime(2024, 3, 12, c.hour, c.minute, c.second)),
                  localTime(2024, 3, 12, c.wakeHour, c.wakeMinute, 0))
            << c.period << " at " << c.hour << ":" << c.minute << ":" << c.second;
    }
}

TEST(CountSleepTime, StaysOnTheLocalClockAcrossDaylightSavingChanges) {
    PinnedTimeZone zone("EET-2EEST,M3.5.0/3,M10.5.0/4");
    const long springChange = localTime(2024, 3, 31, 4, 0, 0);  // 03:00 EET becomes 04:00 EEST
    // 03:00 occurs twice that night, so the change is reached from 04:00, which occurs once, less
    // an hour.
    const long autumnChange = localTime(2024, 10, 27, 4, 0, 0) - 3600;  // 04:00 EEST becomes 03:00 EET
    // Times are absolute seconds, as a wall time cannot tell the repeated hours apart. The last
    // row keeps 10:00 on the clock, although only 23 hours separate the two.
    struct {
        const char* what;
        int period;
        long now;
        long wake;
    } cases[] = {
        {"15 before the spring gap", 15, springChange - 10 * 60, springChange},
        {"60 before the spring gap", 60, springChange - 30 * 60, springChange},
        {"15 in the first of the repeated hours", 15, autumnChange - 30 * 60, autumnChange - 15 * 60},
        {"60 in the first of the repeated hours", 60, autumnChange - 30 * 60, autumnChange},
        {"15 in the second of the repeated hours", 15, autumnChange + 30 * 60, autumnChange + 45 * 60},
        {"a day's period before the spring change", 1440, localTime(2024, 3, 30, 10, 20, 0),
         localTime(2024, 3, 31, 10, 0, 0)},
    };
    for (const auto& c : cases) {
        FakeClock clock(c.now);
        EXPECT_EQ(PortHandler::countSleepTime(c.period, 0), c.wake)
            << c.what << ": " << tools::Converter::getDateTimeShortStr(PortHandler::countSleepTime(c.period, 0));
    }
}

}  // namespace
