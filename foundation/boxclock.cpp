/*
 * Checks a local date and time field by field, then hands it as text to the date program and has
 * hwclock copy the system time to the hardware clock. The calendar check comes first, so the
 * digits formatted afterwards are all in range. hwclock runs whatever date returned, and the
 * result is Set only when both ended with 0.
 */
#include "boxclock.h"

#include <cstdio>
#include <string>

#include "startprogram.h"

namespace tools {

int daysInMonth(int month, int year) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool isCalendarTime(const CalendarTime& time) {
    // A month outside 1..12 has 0 days, so no day passes.
    return time.year >= 1900 && time.year <= 9999 && time.day >= 1 && time.day <= daysInMonth(time.month, time.year) &&
           time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 &&
           time.second <= 59;
}

ClockSetResult setBoxClock(const CalendarTime& local, bool withSeconds) {
    if (!isCalendarTime(local)) return ClockSetResult::Refused;
    // Digits and one point only, from checked numbers: nothing from a peer
    // or a form names what runs as root.
    char argument[32];
    // 14:07 on 5 March 2024 gives 030514072024.
    std::snprintf(argument, sizeof argument, "%02d%02d%02d%02d%04d", local.month, local.day, local.hour, local.minute,
                  local.year);
    std::string text = argument;
    if (withSeconds) {
        std::snprintf(argument, sizeof argument, ".%02d", local.second);
        text += argument;
    }
    const int dateStatus = runProgram("date", {"date", text});
    const int clockStatus = runProgram("hwclock", {"hwclock", "-wu"});
    return dateStatus == 0 && clockStatus == 0 ? ClockSetResult::Set : ClockSetResult::Failed;
}

}  // namespace tools
