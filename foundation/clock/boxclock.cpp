/*
 * Converts local calendar fields to a moment, and sets the system and hardware clocks from a
 * moment. momentOfClockTime refuses fields the calendar lacks and, without summer evidence, clock
 * times the local zone skips. setBoxClock works in UTC throughout, so the zone's repeated or
 * skipped hours cannot alter the time it passes on. It runs date first and hwclock only after date
 * succeeded, each under the time limit, and its outcome tells which step failed.
 */
#include "boxclock.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "startprogram.h"

namespace tools {
namespace {

// Runs a command within the limit: empty when it ended with status 0, else
// what became of it.
std::string failureOf(const std::vector<std::string>& command, long limitMs, const std::function<void()>& meanwhile) {
    const LimitedRun run = runProgramWithin(command[0], command, limitMs, meanwhile);
    // An overrun counts as a failure whatever the status says.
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
    // daysInMonth gives 0 for a month outside 1..12, so such a month fails the day test.
    return time.year >= 1900 && time.year <= 9999 && time.day >= 1 && time.day <= daysInMonth(time.month, time.year) &&
           time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 &&
           time.second <= 59;
}

std::optional<long> momentOfClockTime(const CalendarTime& local, const ClockTimeEvidence& evidence) {
    if (!isCalendarTime(local)) return std::nullopt;
    std::tm fields{};
    fields.tm_year = local.year - 1900;
    fields.tm_mon = local.month - 1;
    fields.tm_mday = local.day;
    fields.tm_hour = local.hour;
    fields.tm_min = local.minute;
    fields.tm_sec = local.second;
    const long moment = localMomentOf(fields, evidence);
    // With evidence.summer set, the moment is returned without the read-back below.
    if (evidence.summer) return moment;
    // A clock time the clock skips comes back as another one.
    const std::time_t shown = moment;
    std::tm back{};
    localtime_r(&shown, &back);
    // A skipped 02:30 that reads back as 03:30 differs in the hour and is refused.
    if (back.tm_hour != local.hour || back.tm_min != local.minute || back.tm_mday != local.day) return std::nullopt;
    return moment;
}

bool isBoxClockTime(long moment) {
    const std::time_t value = moment;
    std::tm utc{};
    // gmtime_r returns null when the year does not fit its field, so utc is read only after it
    // succeeds.
    return gmtime_r(&value, &utc) && utc.tm_year + 1900 >= kFirstClockYear && utc.tm_year + 1900 <= kLastClockYear;
}

ClockSetOutcome setBoxClock(long moment, bool withSeconds, const std::function<void()>& meanwhile, long limitMs) {
    if (!isBoxClockTime(moment)) return {ClockSetResult::Refused, ""};
    const std::time_t value = moment;
    std::tm utc{};
    gmtime_r(&value, &utc);
    // Digits and one point only, from a checked moment: nothing from a peer
    // or a form names what runs as root.
    char argument[32];
    // Month first and year last, as date expects: 14:07 UTC on 5 March 2024 gives 030514072024.
    std::snprintf(argument, sizeof argument, "%02d%02d%02d%02d%04d", utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                  utc.tm_min, utc.tm_year + 1900);
    std::string text = argument;
    if (withSeconds) {
        std::snprintf(argument, sizeof argument, ".%02d", utc.tm_sec);
        text += argument;
    }
    const std::string dateFailure = failureOf({"date", "-u", text}, limitMs, meanwhile);
    // Stopping here keeps a system time that was not set from being written to the hardware clock.
    if (!dateFailure.empty()) return {ClockSetResult::Failed, "Clock not set: " + dateFailure};
    const std::string hwclockFailure = failureOf({"hwclock", "-wu"}, limitMs, meanwhile);
    if (!hwclockFailure.empty()) {
        return {ClockSetResult::HardwareClockNotWritten, "Clock set, hardware clock not written: " + hwclockFailure};
    }
    return {ClockSetResult::Set, ""};
}

}  // namespace tools
