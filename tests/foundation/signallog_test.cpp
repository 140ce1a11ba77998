// The log line a signal handler writes, made without the C library's time
// and text functions: the same text the logger writes, on any day.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "signallog.h"
#include "temp_root.h"
#include "utils.h"

namespace {

using testing_support::localTime;
using testing_support::PinnedTimeZone;

// Day of the month of the last Sunday of a month with 31 days.
int lastSunday(int year, int month) {
    for (int day = 31;; --day) {
        const time_t t = static_cast<time_t>(localTime(year, month, day, 12));
        std::tm parts{};
        localtime_r(&t, &parts);
        if (parts.tm_wday == 0) return day;
    }
}

int nextYear() {
    const time_t t = static_cast<time_t>(tools::now());
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts.tm_year + 1900 + 1;
}

std::string lineAt(long t, tools::TypeMessage type, const char* text) {
    char line[256];
    const size_t length = SignalLog::formatLine(t, type, text, line, sizeof line);
    return std::string(line, length);
}

TEST(SignalLog, FormatsLikeTheLoggerAcrossDaylightSavingChangesAndYears) {
    PinnedTimeZone zone("EET-2EEST,M3.5.0/3,M10.5.0/4");
    SignalLog::prepare("/var/sd/log/", "Pollworker_id07.log", "Poller");
    // The offsets are tabled from the start of the process on.
    const int year = nextYear();
    const long springChange = localTime(year, 3, lastSunday(year, 3), 4, 0, 0);
    const long autumnChange = localTime(year, 10, lastSunday(year, 10), 4, 0, 0) - 3600;
    const int leapYear = year + (4 - year % 4) % 4;
    const long now = tools::now();
    for (long t : {now, springChange - 1, springChange, autumnChange - 1, autumnChange, autumnChange + 1800,
                   localTime(year, 2, 28, 23, 59, 59), localTime(year, 12, 31, 23, 59, 59),
                   localTime(leapYear, 2, 29, 12, 0, 0), now + 9 * 365 * 86400L + 12345}) {
        EXPECT_EQ(lineAt(t, tools::MSG_INFO, "Has been stop by Pollmaster"),
                  tools::Converter::getDateTimeShortStr(t) + " : [info]: Poller   Has been stop by Pollmaster\r\n")
            << t;
        char dir[64];
        ASSERT_TRUE(SignalLog::formatDayDir(t, dir, sizeof dir));
        EXPECT_EQ(std::string(dir), "/var/sd/log/" + tools::Converter::getDateShortStr(t)) << t;
    }
    EXPECT_EQ(lineAt(now, tools::MSG_FATAL, "x").substr(19), " : [fatal error]: Poller   x\r\n");
}

TEST(SignalLog, RefusesALineThatDoesNotFit) {
    PinnedTimeZone zone("MSK-3");
    SignalLog::prepare("/var/sd/log/", "Pollworker_id07.log", "Poller");
    char line[40];
    EXPECT_EQ(SignalLog::formatLine(tools::now(), tools::MSG_INFO, "Has been stop by Pollmaster", line, sizeof line),
              0u);
    char dir[12];
    EXPECT_FALSE(SignalLog::formatDayDir(tools::now(), dir, sizeof dir));
}

}  // namespace
