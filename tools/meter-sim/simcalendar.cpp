#include "simcalendar.h"

#include <algorithm>
#include <ctime>

namespace metersim {

namespace {

// mktime chooses between the two readings of a repeated midnight by what it
// converted last: both are tried, and of those that show the date the
// earlier is its first moment.
long firstMoment(int year, int month, int day) {
    long first = -1;
    for (int summer : {0, 1}) {
        std::tm f{};
        f.tm_year = year;
        f.tm_mon = month;
        f.tm_mday = day;
        f.tm_isdst = summer;
        const std::time_t t = std::mktime(&f);
        std::tm shown{};
        localtime_r(&t, &shown);
        if (shown.tm_year != year || shown.tm_mon != month || shown.tm_mday != day) continue;
        first = first < 0 ? static_cast<long>(t) : std::min(first, static_cast<long>(t));
    }
    return first;
}

}  // namespace

long midnightDatesAfter(long t, int dates) {
    // The date stepped at noon, which every date shows once.
    const std::time_t when = t;
    std::tm f{};
    localtime_r(&when, &f);
    f.tm_mday += dates;
    f.tm_hour = 12;
    f.tm_min = f.tm_sec = 0;
    f.tm_isdst = -1;
    std::mktime(&f);
    return firstMoment(f.tm_year, f.tm_mon, f.tm_mday);
}

long localMidnight(long t) { return midnightDatesAfter(t, 0); }

long nextMidnight(long midnight) { return midnightDatesAfter(midnight, 1); }

}  // namespace metersim
