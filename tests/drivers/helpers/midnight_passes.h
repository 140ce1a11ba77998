#pragma once

// Passes around a meter's midnight for the rows at the day boundary: the
// concentrator's clock a little before or after its midnight, the meter's in
// step with it, a few minutes slow or a few minutes fast.

#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "records.h"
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
// (counted from its day's midnight) on its day index day, its own day
// being the day of meterTime.
template <class MeterValue>
std::vector<long> checkedHalfHoursOfRegister1(const std::list<DGR>& rows, long meterTime, MeterValue meterValue) {
    const long meterDay = tools::Converter::EmptyTime(meterTime);
    std::vector<long> starts;
    for (const DGR& r : rows) {
        if (r.Dr != 1) continue;
        starts.push_back(r.DT);
        const long day = tools::Converter::EmptyTime(r.DT);
        EXPECT_FLOAT_EQ(static_cast<float>(meterValue((r.DT - day) / 1800, (meterDay - day) / 86400)), r.VAL)
            << tools::Converter::getDateTimeShortStr(r.DT);
    }
    return starts;
}

}  // namespace testing_support
