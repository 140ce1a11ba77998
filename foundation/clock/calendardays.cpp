#include "calendardays.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <tuple>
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

long localDateIntervals(long t, long seconds) {
    return (localMidnightAfter(t, 1) - localMidnightAfter(t, 0)) / seconds;
}

long localTimeDaysAfter(long t, long days) {
    std::tm date = localDate(t);
    date.tm_mday += static_cast<int>(days);
    return localMomentOf(date);
}

long localTimeMonthsAfter(long t, long months) {
    std::tm date = localDate(t);
    date.tm_mon += static_cast<int>(months);
    return localMomentOf(date);
}

std::vector<long> localMomentsOfClockTime(const std::tm& fields) {
    const long reading = readingOf(fields);
    std::vector<long> moments;
    for (long candidate : momentsUnderNearbyOffsets(reading))
        if (clockReading(candidate) == reading) moments.push_back(candidate);
    if (moments.empty()) moments.push_back(gapAround(reading).after);
    return moments;
}

namespace {

constexpr long kWeekSeconds = 7 * kDaySeconds;
constexpr int kWeeksInAYear = 53;

long offsetAt(long t) { return localDate(t).tm_gmtoff; }

// Whether the clock shows less than offset within a year of t, after it
// (step +1) or before it (step -1), looked at week by week: no season is
// shorter than a week.
bool lowerOffsetWithinAYear(long t, long offset, int step) {
    for (int week = 1; week <= kWeeksInAYear; ++week)
        if (offsetAt(t + step * week * kWeekSeconds) < offset) return true;
    return false;
}

// Of two or more moments, earliest first, the one the meter's place in its
// run of records or its clock tells.
long bySide(const std::vector<long>& moments, const ClockTimeEvidence& evidence) {
    switch (evidence.side) {
    case ClockTimeEvidence::Side::NotBefore:
        for (long moment : moments)
            if (moment >= evidence.moment) return moment;
        return moments.back();
    case ClockTimeEvidence::Side::NotAfter:
        for (auto moment = moments.rbegin(); moment != moments.rend(); ++moment)
            if (*moment <= evidence.moment) return *moment;
        return moments.front();
    case ClockTimeEvidence::Side::Nearest: {
        long best = moments.front();
        for (long moment : moments)
            if (std::labs(moment - evidence.moment) < std::labs(best - evidence.moment)) best = moment;
        return best;
    }
    case ClockTimeEvidence::Side::None: break;
    }
    return moments.front();
}

}  // namespace

long localMomentOf(const std::tm& fields, const ClockTimeEvidence& evidence) {
    const std::vector<long> moments = localMomentsOfClockTime(fields);
    // A clock time the clock skips, said with its season, is under that season's offset.
    if (evidence.summer && clockReading(moments.front()) != readingOf(fields))
        return momentUnderSeason(fields, *evidence.summer);
    if (moments.size() == 1) return moments.front();
    if (evidence.summer) {
        std::vector<long> ofSeason;
        for (long moment : moments)
            if (inSummerTime(moment) == *evidence.summer) ofSeason.push_back(moment);
        // A zone that moved its standard offset repeats an hour of one season.
        if (ofSeason.size() == 1) return ofSeason.front();
    }
    return bySide(moments, evidence);
}

bool inSummerTime(long t) { return inSummerTime(t, offsetAt(t)); }

// A hundred conversions a year either side: what a day at one offset in one
// zone showed is kept, for every time stamp sent or read asks again; the day
// asked last is answered without a look-up, as the stamps of one answer are.
bool inSummerTime(long t, long offset) {
    const char* const set = std::getenv("TZ");
    const char* const zone = set ? set : "";
    const long day = t / kDaySeconds;
    thread_local std::optional<std::tuple<std::string, long, long, bool>> last;
    if (last && std::get<1>(*last) == offset && std::get<2>(*last) == day && std::get<0>(*last) == zone)
        return std::get<3>(*last);
    const std::tuple<std::string, long, long> key{zone, offset, day};
    thread_local std::map<std::tuple<std::string, long, long>, bool> known;
    auto found = known.find(key);
    if (found == known.end()) {
        if (known.size() >= 4096) known.clear();
        const bool summer = lowerOffsetWithinAYear(t, offset, -1) && lowerOffsetWithinAYear(t, offset, +1);
        found = known.emplace(key, summer).first;
    }
    last.emplace(zone, offset, day, found->second);
    return found->second;
}

long momentUnderSeason(const std::tm& fields, bool summer) {
    const long reading = readingOf(fields);
    for (long moment : localMomentsOfClockTime(fields))
        if (clockReading(moment) == reading && inSummerTime(moment) == summer) return moment;
    // The offset of that season in force nearest the date: a day either side,
    // then week by week up to a year.
    for (long step = 0; step <= kWeeksInAYear * kWeekSeconds; step += step == 0 ? kDaySeconds : kWeekSeconds) {
        for (long probe : {reading - step, reading + step}) {
            if (inSummerTime(probe) == summer) return reading - offsetAt(probe);
        }
    }
    return localMomentOf(fields);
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
