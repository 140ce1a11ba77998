#pragma once

// Passes around a meter's midnight for the rows at the day boundary: the
// concentrator's clock a little before or after its midnight, the meter's in
// step with it, a few minutes slow or a few minutes fast.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <list>
#include <vector>

#include "clock/calendardays.h"
#include "records.h"
#include "summer_time_rows.h"
#include "temp_root.h"
#include "utils.h"

namespace testing_support {

struct MidnightPass {
    const char* name;
    long at;      // the concentrator's clock, from its midnight
    long offset;  // the meter's clock less the concentrator's

    // The meter's clock at the pass.
    long meterTime(long midnight) const { return midnight + at + offset; }
    // Whether the meter's own day has rolled over at the midnight.
    bool meterPastMidnight() const { return at + offset >= 0; }
};

inline constexpr MidnightPass kInStepJustAfter{"in step at 00:00:30", 30, 0};
inline constexpr MidnightPass kSlowJustAfter{"four minutes slow at 00:00:30", 30, -240};
inline constexpr MidnightPass kSlowAfterItsMidnight{"four minutes slow at 00:05", 300, -240};
inline constexpr MidnightPass kInStepJustBefore{"in step at 23:58", -120, 0};
inline constexpr MidnightPass kFastJustBefore{"four minutes fast at 23:58", -120, 240};
inline constexpr MidnightPass kFastJustAfter{"four minutes fast at 00:02", 120, 240};

inline constexpr MidnightPass kMidnightPasses[] = {kInStepJustAfter,  kSlowJustAfter,  kSlowAfterItsMidnight,
                                                    kInStepJustBefore, kFastJustBefore, kFastJustAfter};

// The first pass after the first slot of the day has closed.
inline constexpr MidnightPass kInStepAtTwentyToOne{"in step at 00:40", 2400, 0};

// A midnight by its date, in a zone that keeps it; its times are local in
// that zone once it is pinned.
struct CalendarMidnight {
    const char* name;
    const char* zone;
    int year, month, day;

    long at() const { return localTime(year, month, day); }
    // The local time of day on the date daysBefore dates earlier.
    long before(int daysBefore, int hour = 0, int minute = 0) const {
        return localTime(year, month, day - daysBefore, hour, minute);
    }
    bool beginsAMonth() const { return day == 1; }
};

// Midnights at which a count of days as seconds / 86400, or as 365 a year
// plus a difference of days of the year, goes wrong: a year end after a leap
// year and after a common one, the leap day, and the days after the 23 hours
// of a spring change and the 25 of an autumn change (31 March and 27 October
// 2024 in Eastern Europe).
inline constexpr CalendarMidnight kCalendarMidnights[] = {
    {"year end after a leap year", "MSK-3", 2025, 1, 1},
    {"year end after a common year", "MSK-3", 2026, 1, 1},
    {"the leap day", "MSK-3", 2024, 2, 29},
    {"the day after the leap day", "MSK-3", 2024, 3, 1},
    {"the day after a spring change", kEasternEurope, 2024, 4, 1},
    {"the day after an autumn change", kEasternEurope, 2024, 10, 28},
};

// An ordinary midnight of a test and the calendar's, in that order.
inline std::vector<CalendarMidnight> withCalendarMidnights(const CalendarMidnight& ordinary) {
    std::vector<CalendarMidnight> all{ordinary};
    all.insert(all.end(), std::begin(kCalendarMidnights), std::end(kCalendarMidnights));
    return all;
}

// The dates of the billing rows of register dr that begin a period (tp 0),
// in the driver's order.
inline std::vector<long> periodBeginDates(const std::list<DAutoread>& rows, int dr) {
    std::vector<long> dates;
    for (const DAutoread& r : rows) {
        if (r.Dr == dr && r.tp == 0) dates.push_back(r.DT);
    }
    return dates;
}

// The half-hour slots from first to last, by their starts.
inline std::vector<long> halfHoursFrom(long first, long last) {
    std::vector<long> starts;
    for (long t = first; t <= last; t += 1800) starts.push_back(t);
    return starts;
}

// The slots of the half-hour profile rows of register 1, each row's value
// checked against meterValue(slot, day): what the meter holds for the slot
// (numbered by the clock from its day's midnight) on its day index day, its
// own day being the day of meterTime.
template <class MeterValue>
std::vector<long> checkedHalfHoursOfRegister1(const std::list<DGR>& rows, long meterTime, MeterValue meterValue) {
    std::vector<long> starts;
    for (const DGR& r : rows) {
        if (r.Dr != 1) continue;
        starts.push_back(r.DT);
        const long daysBack = tools::localDaysBetween(r.DT, meterTime);
        const std::time_t start = r.DT;
        std::tm clock{};
        localtime_r(&start, &clock);
        EXPECT_FLOAT_EQ(static_cast<float>(meterValue((clock.tm_hour * 60 + clock.tm_min) / 30, daysBack)), r.VAL)
            << tools::Converter::getDateTimeShortStr(r.DT);
    }
    return starts;
}

// The half-hour slots of a date by the clock, 00:00 to 23:30, those a spring
// change skips left out, then the next midnight.
inline std::vector<long> clockHalfHoursOf(int year, int month, int day, const std::vector<int>& skipped = {}) {
    std::vector<long> starts;
    for (int slot = 0; slot < 48; ++slot) {
        if (std::find(skipped.begin(), skipped.end(), slot) != skipped.end()) continue;
        starts.push_back(localTime(year, month, day, slot / 2, slot % 2 * 30));
    }
    starts.push_back(localTime(year, month, day + 1));
    return starts;
}

}  // namespace testing_support
