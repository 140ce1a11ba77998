// The box's clock set during a stretch of work, seen against the monotonic
// clock, and the meter's clock as a visit read it, which no such setting
// moves.
#include <gtest/gtest.h>

#include "clock/clockstep.h"
#include "clock/meterclock.h"
#include "temp_root.h"

namespace {

using testing_support::FakeClock;

// The wall clock is read in whole seconds at an unknown fraction of one:
// work that starts half a second into a second and runs 10.7 s sees its
// whole seconds move by 10 or 11. Within 1 s of the monotonic run is no
// step; 3 s and more, either way, is, told in whole seconds to within one,
// ahead when positive.
TEST(ClockStepWatch, AStepBeyondTwoSecondsOfTheMonotonicRunIsSeenEitherWay) {
    for (long step : {0L, 1L, -1L, 3L, -3L, 20L, -20L, 366 * 86400L, -366 * 86400L, -27 * 365 * 86400L}) {
        for (long startMs : {0L, 500L, 999L}) {
            for (long runMs : {0L, 10700L, 60000L}) {
                SCOPED_TRACE(std::to_string(step) + " s after " + std::to_string(runMs) + " ms, started " +
                             std::to_string(startMs) + " ms into a second");
                FakeClock clock(1710055200);
                clock.sleepMs(startMs);
                tools::ClockStepWatch watch;
                clock.sleepMs(runMs / 2);
                clock.stepWall(step);
                clock.sleepMs(runMs - runMs / 2);
                if (step >= -1 && step <= 1) {
                    EXPECT_EQ(0, watch.step());
                } else {
                    EXPECT_NEAR(step, watch.step(), 1);
                }
                // What the box's clock would show had nobody set it, to the second it began in.
                const long unset = 1710055200 + (startMs + runMs) / 1000;
                EXPECT_LE(unset - 1, watch.carried());
                EXPECT_LE(watch.carried(), unset);
            }
        }
    }
}

// Read 40 s behind the box's clock, the meter's clock runs on with the
// monotonic clock: a stamp by it moves with neither a year's step of the box's
// clock nor a step back; intervals have ended by the earlier of the two
// clocks as read.
TEST(MeterClockAsRead, RunsOnWithTheMonotonicClockWhateverTheBoxsClockIsSetTo) {
    for (long step : {0L, 366 * 86400L, -366 * 86400L, 20L, -20L}) {
        SCOPED_TRACE(step);
        FakeClock clock(1710055200);
        protocol::MeterClock meter;
        EXPECT_EQ(1710055200, meter.meterNow()) << "not read: the box's clock";
        meter.read(1710055200 - 40, 1710055200);
        clock.sleepMs(5000);
        clock.stepWall(step);
        clock.sleepMs(2500);
        EXPECT_EQ(1710055200 - 40 + 7, meter.meterNow());
        EXPECT_EQ(1710055200 - 40 + 7, meter.intervalsEndedBy());
        meter.reset();
        EXPECT_EQ(1710055200 + 7 + step, meter.meterNow()) << "read no more: the box's clock";
    }
}

}  // namespace
