/*
 * Takes the earlier of clock and newest thing held to count ages, the later to tell which days
 * have ended.
 */
#include "clockbound.h"

#include <algorithm>

#include "calendardays.h"

namespace tools {

long ClockBound::agesFrom() const { return newest_ > 0 ? std::min(now_, newest_) : now_; }

long ClockBound::passed() const { return std::max(now_, newest_); }

bool ClockBound::pastDays(long dayStart, long days) const {
    // With days 2, a day three dates back is past, one two back is not.
    return days > 0 && localDaysBetween(dayStart, agesFrom()) > days;
}

long ClockBound::lastDayEndedByEither() const { return localMidnightAfter(passed(), -1); }

long ClockBound::lastDayEndedByBoth() const { return localMidnightAfter(agesFrom(), -1); }

bool ClockBound::clockAheadOfNewest() const { return newest_ > 0 && localDaysBetween(newest_, now_) > 0; }

}  // namespace tools
