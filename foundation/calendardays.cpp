#include "calendardays.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace tools {
namespace {

constexpr long kDaySeconds = 24 * 60 * 60;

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

// What the local clock shows at t, counted in seconds as if it were UTC, so
// that clock readings compare and subtract as plain numbers.
long clockReading(long t) { return t + localDate(t).tm_gmtoff; }

// A clock reading of fields, out-of-range ones carried over (day 32, month 13).
long readingOf(std::tm fields) {
    fields.tm_isdst = 0;
    return static_cast<long>(timegm(&fields));
}

// Every moment that would show the reading under an offset in force a day
// either side of it (no zone changes its clock twice within a day), earliest
// first.
std::vector<long> momentsUnderNearbyOffsets(long reading) {
    std::vector<long> moments;
    for (long probe : {reading - kDaySeconds, reading, reading + kDaySeconds}) {
        const long moment = reading - localDate(probe).tm_gmtoff;
        if (std::find(moments.begin(), moments.end(), moment) == moments.end()) moments.push_back(moment);
    }
    std::sort(moments.begin(), moments.end());
    return moments;
}

// The earliest moment the clock shows the reading: of the two in the hour an
// autumn change repeats, the first; none in a gap a spring change skips.
// mktime leaves that choice to whatever it last computed, so it is not used.
bool earliestShowing(long reading, long& moment) {
    for (long candidate : momentsUnderNearbyOffsets(reading)) {
        if (clockReading(candidate) == reading) {
            moment = candidate;
            return true;
        }
    }
    return false;
}

// Moments either side of a gap that skips a reading: the latest showing less
// and the earliest showing more.
struct Gap {
    long before;
    long after;
};

Gap gapAround(long reading) {
    Gap gap{reading - kDaySeconds * 2, reading + kDaySeconds * 2};
    for (long candidate : momentsUnderNearbyOffsets(reading)) {
        const long shown = clockReading(candidate);
        if (shown < reading) gap.before = std::max(gap.before, candidate);
        if (shown > reading) gap.after = std::min(gap.after, candidate);
    }
    return gap;
}

// The first moment of a date: its first 00:00 where an autumn change repeats
// midnight, the moment the clock jumps past it where a spring change skips it.
long firstMomentOf(std::tm date) {
    date.tm_hour = 0;
    date.tm_min = 0;
    date.tm_sec = 0;
    const long reading = readingOf(date);
    long moment = 0;
    if (earliestShowing(reading, moment)) return moment;
    // The clock runs forward across the gap: the first moment showing the date.
    Gap gap = gapAround(reading);
    while (gap.after - gap.before > 1) {
        const long middle = gap.before + (gap.after - gap.before) / 2;
        (clockReading(middle) < reading ? gap.before : gap.after) = middle;
    }
    return gap.after;
}

}  // namespace

long localDaysBetween(long t, long later) { return dayNumber(localDate(later)) - dayNumber(localDate(t)); }

long localMidnightAfter(long t, long days) {
    std::tm date = localDate(t);
    date.tm_mday += static_cast<int>(days);
    return firstMomentOf(date);
}

long localTimeDaysAfter(long t, long days) {
    std::tm date = localDate(t);
    date.tm_mday += static_cast<int>(days);
    return localMomentsOfClockTime(date).front();
}

long localTimeMonthsAfter(long t, long months) {
    std::tm date = localDate(t);
    date.tm_mon += static_cast<int>(months);
    return localMomentsOfClockTime(date).front();
}

std::vector<long> localMomentsOfClockTime(const std::tm& fields) {
    const long reading = readingOf(fields);
    std::vector<long> moments;
    for (long candidate : momentsUnderNearbyOffsets(reading))
        if (clockReading(candidate) == reading) moments.push_back(candidate);
    if (moments.empty()) moments.push_back(gapAround(reading).after);
    return moments;
}

std::optional<long> localClockTime(long t, long minutes) {
    std::tm wanted = localDate(t);
    wanted.tm_hour = static_cast<int>(minutes / 60);
    wanted.tm_min = static_cast<int>(minutes % 60);
    wanted.tm_sec = 0;
    long moment = 0;
    if (!earliestShowing(readingOf(wanted), moment)) return std::nullopt;
    return moment;
}

}  // namespace tools
