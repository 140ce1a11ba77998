// The one check of a time the box's clock may be set to, whoever asks: the
// web page and the IEC 104 station both go through it.
#include <gtest/gtest.h>

#include "clock/boxclock.h"

namespace {

using tools::CalendarTime;

TEST(BoxClockTime, OnlyMomentsThatExistInTheYearsTheBoxCanHold) {
    const struct {
        CalendarTime time;
        bool settable;
    } rows[] = {
        {{1970, 1, 1, 0, 0, 0}, true},
        {{1969, 12, 31, 23, 59, 59}, false},
        {{2099, 12, 31, 23, 59, 59}, true},
        {{2100, 1, 1, 0, 0, 0}, false},
        {{1900, 1, 1, 0, 0, 0}, false},
        {{9999, 12, 31, 23, 59, 59}, false},
        {{2024, 2, 29, 12, 0, 0}, true},
        {{2000, 2, 29, 12, 0, 0}, true},
        {{2100, 2, 29, 12, 0, 0}, false},
        {{2023, 2, 29, 12, 0, 0}, false},
        {{2024, 4, 31, 12, 0, 0}, false},
        {{2024, 0, 1, 12, 0, 0}, false},
        {{2024, 13, 1, 12, 0, 0}, false},
        {{2024, 1, 0, 12, 0, 0}, false},
        {{2024, 1, 1, 24, 0, 0}, false},
        {{2024, 1, 1, 23, 60, 0}, false},
        {{2024, 1, 1, 23, 59, 60}, false},
        {{2024, 1, 1, -1, 0, 0}, false},
    };
    for (const auto& row : rows) {
        const CalendarTime& t = row.time;
        SCOPED_TRACE(std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
                     std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second));
        EXPECT_EQ(row.settable, tools::isBoxClockTime(t));
    }
}

}  // namespace
