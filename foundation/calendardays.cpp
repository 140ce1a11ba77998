#include "calendardays.h"

#include <ctime>

namespace tools {
namespace {

std::tm localDate(long t) {
    const std::time_t seconds = static_cast<std::time_t>(t);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

// Days from 1 March of year 0 to the date (proleptic Gregorian calendar):
// counting from March puts the leap day last in each year.
long dayNumber(const std::tm& date) {
    const long month = date.tm_mon + 1;
    const long year = date.tm_year + 1900L - (month <= 2 ? 1 : 0);
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    const long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + date.tm_mday - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra;
}

// Daylight saving is the new date's own, never the one it was moved from.
long composed(std::tm date) {
    date.tm_isdst = -1;
    return static_cast<long>(std::mktime(&date));
}

}  // namespace

long localDaysBetween(long t, long later) { return dayNumber(localDate(later)) - dayNumber(localDate(t)); }

long localMidnightAfter(long t, long days) {
    std::tm date = localDate(t);
    date.tm_mday += static_cast<int>(days);
    date.tm_hour = 0;
    date.tm_min = 0;
    date.tm_sec = 0;
    return composed(date);
}

long localTimeDaysAfter(long t, long days) {
    std::tm date = localDate(t);
    date.tm_mday += static_cast<int>(days);
    return composed(date);
}

long localTimeMonthsAfter(long t, long months) {
    std::tm date = localDate(t);
    date.tm_mon += static_cast<int>(months);
    return composed(date);
}

std::optional<long> localClockTime(long t, long minutes) {
    std::tm wanted = localDate(t);
    wanted.tm_hour = static_cast<int>(minutes / 60);
    wanted.tm_min = static_cast<int>(minutes % 60);
    wanted.tm_sec = 0;
    const long moment = composed(wanted);
    // mktime moves a skipped time on by the hour left out.
    const std::tm shown = localDate(moment);
    if (shown.tm_hour != wanted.tm_hour || shown.tm_min != wanted.tm_min) return std::nullopt;
    return moment;
}

}  // namespace tools
