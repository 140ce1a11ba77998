#include "boxclock.h"

#include <cstdio>
#include <vector>

#include "startprogram.h"

namespace tools {
namespace {

// Runs a command within the limit: empty when it ended with status 0, else
// what became of it.
std::string failureOf(const std::vector<std::string>& command, long limitMs, const std::function<void()>& meanwhile) {
    const LimitedRun run = runProgramWithin(command[0], command, limitMs, meanwhile);
    return run.overran || run.status != 0 ? run.describe(command, limitMs) : "";
}

}  // namespace

int daysInMonth(int month, int year) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool isCalendarTime(const CalendarTime& time) {
    return time.year >= 1900 && time.year <= 9999 && time.day >= 1 && time.day <= daysInMonth(time.month, time.year) &&
           time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 &&
           time.second <= 59;
}

bool isBoxClockTime(const CalendarTime& time) {
    return time.year >= kFirstClockYear && time.year <= kLastClockYear && isCalendarTime(time);
}

ClockSetOutcome setBoxClock(const CalendarTime& local, bool withSeconds, const std::function<void()>& meanwhile,
                            long limitMs) {
    if (!isBoxClockTime(local)) return {ClockSetResult::Refused, ""};
    // Digits and one point only, from checked numbers: nothing from a peer
    // or a form names what runs as root.
    char argument[32];
    std::snprintf(argument, sizeof argument, "%02d%02d%02d%02d%04d", local.month, local.day, local.hour, local.minute,
                  local.year);
    std::string text = argument;
    if (withSeconds) {
        std::snprintf(argument, sizeof argument, ".%02d", local.second);
        text += argument;
    }
    const std::string dateFailure = failureOf({"date", text}, limitMs, meanwhile);
    if (!dateFailure.empty()) return {ClockSetResult::Failed, "Clock not set: " + dateFailure};
    const std::string hwclockFailure = failureOf({"hwclock", "-wu"}, limitMs, meanwhile);
    if (!hwclockFailure.empty()) {
        return {ClockSetResult::HardwareClockNotWritten, "Clock set, hardware clock not written: " + hwclockFailure};
    }
    return {ClockSetResult::Set, ""};
}

}  // namespace tools
