/*
 * Converts between Unix seconds and the date and time texts of the forms, in local time. The
 * readers take fields at fixed offsets and do not look at the separators; testDate and testTime
 * are what checks length and ranges. The texts for the present moment are made from tools::now()
 * by the same converters.
 */
#include "templates/datetext.h"

#include <ctime>

#include "clock/boxclock.h"
#include "clock/calendardays.h"
#include "clock/clock.h"
#include "utils.h"

namespace {

std::string withColons(std::string text) {
    // "12%3A30%3A00" becomes "12:30:00". The search starts at 1, so a "%3A" at the very beginning
    // stays as it is.
    for (size_t at = text.find("%3A", 1); at != std::string::npos; at = text.find("%3A", at + 1))
        text.replace(at, 3, ":");
    return text;
}

int fieldAt(const std::string& text, size_t position, size_t width) {
    // position may not lie beyond the end of text, where substr throws; testDate and testTime
    // check the length before they come here.
    return tools::Converter::GetInt32s(text.substr(position, width));
}

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

std::tm localParts(long time) {
    std::time_t seconds = static_cast<std::time_t>(time);
    std::tm parts{};
    // localtime_r fills the caller's own structure, so threads do not share a result as they would
    // with localtime.
    localtime_r(&seconds, &parts);
    return parts;
}

// Hours, minutes and seconds from position start into time.
void readClockFields(const std::string& text, size_t start, tools::CalendarTime& time) {
    time.hour = fieldAt(text, start, 2);
    time.minute = fieldAt(text, start + 3, 2);
    time.second = fieldAt(text, start + 6, 2);
}

}  // namespace

long dateStrToInt(const std::string& text, bool withTime) {
    long time = tools::Converter::dateStrToInt(text, withTime);
    // 0 stands for a text that gave no date and is handed on unchanged, without going through
    // EmptyTime.
    return withTime || time == 0 ? time : tools::Converter::EmptyTime(time);
}

std::string dateIntToStr(long time, bool withTime) {
    std::tm parts = localParts(time);
    // tm_mon counts from 0 and tm_year from 1900: day 5, month 0, year 124 gives "05.01.2024".
    std::string text =
        twoDigits(parts.tm_mday) + "." + twoDigits(parts.tm_mon + 1) + "." + std::to_string(parts.tm_year + 1900);
    return withTime ? text + " " + getTimeIntToStr(time) : text;
}

long getTimeStrToInt(const std::string& text) {
    std::string clock = withColons(text);
    // The date stays today's; only the three clock fields are replaced.
    std::tm parts = localParts(tools::now());
    parts.tm_hour = fieldAt(clock, 0, 2);
    parts.tm_min = fieldAt(clock, 3, 2);
    parts.tm_sec = fieldAt(clock, 6, 2);
    return tools::localMomentOf(parts);
}

std::string getTimeIntToStr(long time) {
    std::tm parts = localParts(time);
    return twoDigits(parts.tm_hour) + ":" + twoDigits(parts.tm_min) + ":" + twoDigits(parts.tm_sec);
}

bool testDate(const std::string& text, bool withTime) {
    std::string date = withColons(text);
    // The length is checked after the colons are restored: a date and time with two "%3A" has 23
    // characters and comes down to 19.
    if (date.size() != (withTime ? 19u : 10u)) return false;
    tools::CalendarTime time;
    time.day = fieldAt(date, 0, 2);
    time.month = fieldAt(date, 3, 2);
    time.year = fieldAt(date, 6, 4);
    if (withTime) readClockFields(date, 11, time);
    // A day its month does not have (31.04, 29.02 outside a leap year) is no date.
    return tools::isCalendarTime(time);
}

bool testTime(const std::string& text) {
    if (text.size() != 8) return false;
    // The fixed date is a valid filler, so the calendar check depends on the clock fields alone.
    // "%3A" is not translated here, so an encoded time, 12 characters long, is refused.
    tools::CalendarTime time{2000, 1, 1};
    readClockFields(text, 0, time);
    return tools::isCalendarTime(time);
}

std::string convertDate(const std::string& text, bool toDotted) {
    // Only the length is checked, the fields are just moved: "2024-03-05" becomes "05.03.2024" and
    // back.
    if (text.size() != 10) return "";
    if (toDotted) return text.substr(8, 2) + "." + text.substr(5, 2) + "." + text.substr(0, 4);
    return text.substr(6, 4) + "-" + text.substr(3, 2) + "-" + text.substr(0, 2);
}

std::string getCurentStringTime() { return dateIntToStr(tools::now(), false); }

std::string getCurentStrTimeISO8601(const std::string& days) {
    // No multiple of 86400 is added to the time, since a day on which the clocks change has 23 or
    // 25 hours and the date could slip.
    const long moved = tools::localMidnightAfter(tools::now(), tools::Converter::GetInt32s(days));
    return convertDate(dateIntToStr(moved, false), false);
}

std::string getCurentIntTime() { return std::to_string(tools::now()); }
