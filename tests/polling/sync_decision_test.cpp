// The decision on setting a meter's clock against the concentrator's.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "protocol.h"
#include "temp_root.h"

namespace {

using testing_support::FakeClock;
using testing_support::localTime;
using testing_support::PinnedTimeZone;

// The decision needs only the driver base and its profile interval.
class BareDriver final : public protocol::Protocol {
public:
    // The interval is in minutes and is set here because this driver's init does nothing.
    explicit BareDriver(int minutes) { interval = minutes; }
    void init(connection::Connection*, std::string, std::string, int, int, int, int, int, int, long, int) override {}
    long getTime() override { return 0; }
    std::string getName() override { return "BARE"; }
    std::list<DGR>* getDGr(long) override { return nullptr; }
    std::list<DAutoread>* getDAutoread(long) override { return nullptr; }
    std::list<DMultim>* getDMultim(long) override { return nullptr; }
    std::list<DJournal>* getDJournal(long) override { return nullptr; }
};

// One call of DoSyncroTry and its result: 0 when the clock may be set, 1 when the difference is
// below minLimit, -1 when it reaches maxLimit, -2 when the two times fall in different profile
// slots, -3 when meter is 0. Limits and times are in seconds.
struct SyncCase {
    const char* what;
    int interval;
    int minLimit, maxLimit;
    long now, meter;
    int expected;
};

TEST(DoSyncroTry, DecidesByDifferenceLimitsAndProfileSlot) {
    PinnedTimeZone zone("MSK-3");
    const long ten = localTime(2024, 3, 12, 10, 10, 0);
    const long afterTop = localTime(2024, 3, 12, 10, 1, 0);
    // The lower limit is inclusive and the upper one exclusive: 15 s off gives 0, 300 s off gives
    // -1. At 10:01:00 a meter showing 9:59:20 is only 100 s behind, yet it stands in the 9:30
    // slot, hence -2.
    const SyncCase cases[] = {
        {"10 s behind: nothing to correct", 30, 15, 300, ten, ten - 10, 1},
        {"100 s behind in the same half hour", 30, 15, 300, ten, localTime(2024, 3, 12, 10, 8, 20), 0},
        {"100 s ahead in the same half hour", 30, 15, 300, ten, ten + 100, 0},
        {"setting would cross 10:00", 30, 15, 300, afterTop, localTime(2024, 3, 12, 9, 59, 20), -2},
        {"400 s off: too far", 30, 15, 300, ten, ten - 400, -1},
        {"exactly the upper limit", 30, 15, 300, ten, ten - 300, -1},
        {"exactly the lower limit", 30, 15, 300, ten, ten - 15, 0},
        {"1-minute profile, 100 s off: beyond one interval", 1, 15, 300, ten, ten - 100, -2},
        {"no meter time", 30, 15, 300, ten, 0, -3},
    };
    for (const SyncCase& c : cases) {
        // DoSyncroTry is not passed the current time, so the fake clock has to be in place before
        // the call.
        FakeClock clock(c.now);
        BareDriver driver(c.interval);
        EXPECT_EQ(driver.DoSyncroTry(c.minLimit, c.maxLimit, c.meter), c.expected) << c.what;
    }
}

// Slots are counted on the local clock, so a day-long profile interval
// begins at local midnight, not at midnight UTC (03:00 in this zone).
TEST(DoSyncroTry, CountsProfileSlotsFromLocalMidnight) {
    // In POSIX notation the sign is reversed: MSK-3 lies three hours east of UTC.
    PinnedTimeZone zone("MSK-3");
    BareDriver driver(1440);
    {
        // The 40 s difference is within the limits, so only the change of local day can give -2.
        FakeClock clock(localTime(2024, 3, 12, 0, 0, 30));
        EXPECT_EQ(driver.DoSyncroTry(15, 300, localTime(2024, 3, 11, 23, 59, 50)), -2);
    }
    {
        // These two times straddle midnight UTC (00:00:30 and 23:59:50), so slots counted in UTC
        // would give -2 here.
        FakeClock clock(localTime(2024, 3, 12, 3, 0, 30));
        EXPECT_EQ(driver.DoSyncroTry(15, 300, localTime(2024, 3, 12, 2, 59, 50)), 0);
    }
}

}  // namespace
