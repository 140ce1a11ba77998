// The web server's durations (a session's idle limit, a login lock, the gap
// of the flood limiter) against the box's clock set ahead or back while they
// run: they go by the time that has passed, not by the clock's reading.
#include <gtest/gtest.h>

#include <string>

#include "dbman_fixture.h"
#include "http/floodedwarning.h"
#include "http/loginstate.h"
#include "http/loginthrottle.h"
#include "http/sessiontable.h"
#include "temp_root.h"
#include "web_rig.h"

namespace {

const long kClockStart = 1'000'000;

// A clock whose reading is set apart from the time that passes, as setting
// the box's clock does.
class SetBoxClock : public testing_support::FakeClock {
public:
    SetBoxClock() : FakeClock(kClockStart) {}
    long now() override { return FakeClock::now() + setBy_; }
    void setBy(long seconds) { setBy_ += seconds; }
    // seconds pass from the start.
    void passTo(long seconds) { set(kClockStart + seconds); }

private:
    long setBy_ = 0;
};

const long kClockSetBy[] = {3600, -3600, 24 * 3600, -10};

// Set back, the clock kept a session long past its idle limit; set ahead,
// it ended sessions in use.
TEST(WebDurations, ASessionsIdleLimitGoesByTheTimePassedWhereverTheClockIsSet) {
    for (long setBy : kClockSetBy) {
        SCOPED_TRACE("clock set by " + std::to_string(setBy) + " s");
        SetBoxClock clock;
        SessionTable table;
        auto opened = [&table] {
            LoginState login;
            login.passOk = true;
            return table.open(login) ? "sid=" + login.sessionToken : std::string();
        };
        const std::string used = opened(), idle = opened();
        clock.setBy(setBy);
        clock.passTo(60);
        EXPECT_TRUE(table.lookup(used).passOk) << "a minute after the login";
        clock.passTo(SessionTable::kIdleSeconds + 1);
        EXPECT_FALSE(table.lookup(idle).passOk) << "idle past the limit";
        EXPECT_TRUE(table.lookup(used).passOk) << "used within the limit";
    }
}

TEST(WebDurations, ALoginLockLastsItsTimeWhereverTheClockIsSet) {
    for (long setBy : kClockSetBy) {
        SCOPED_TRACE("clock set by " + std::to_string(setBy) + " s");
        SetBoxClock clock;
        LoginThrottle throttle;
        long lock = 0;
        for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) lock = throttle.failed("admin", "10.0.0.1", true).user;
        ASSERT_EQ(lock, LoginThrottle::kFirstLockSeconds);
        clock.setBy(setBy);
        EXPECT_EQ(throttle.lockedFor("admin", "10.0.0.1", true), lock);
        clock.passTo(lock - 1);
        EXPECT_EQ(throttle.lockedFor("admin", "10.0.0.1", true), 1);
        clock.passTo(lock);
        EXPECT_EQ(throttle.lockedFor("admin", "10.0.0.1", true), 0);
    }
}

TEST(WebDurations, TheFloodLimitersGapLastsItsTimeWhereverTheClockIsSet) {
    const long gap = FloodedWarning::kGap.count();
    for (long setBy : kClockSetBy) {
        SCOPED_TRACE("clock set by " + std::to_string(setBy) + " s");
        SetBoxClock clock;
        testing_support::TempRoot root;
        root.makeDir("/var/sd/log");
        auto refuse = [](int i) {
            FloodedWarning::write("a family", "set clock " + std::to_string(i), "10.0.0.1", kServerSender,
                                  "Refusal " + std::to_string(i), tools::MSG_WARNING);
        };
        auto written = [&] { return testing_support::countOf(web_testing::programLogIn(root.path() + "/var/sd/log/"), "Refusal "); };
        const int kind = static_cast<int>(setBy);
        refuse(kind);
        clock.setBy(setBy);
        refuse(kind);
        FloodedWarning::endBursts();
        EXPECT_EQ(written(), 1u) << "the gap ended by the clock's setting";
        clock.passTo(gap);
        FloodedWarning::endBursts();
        EXPECT_EQ(written(), 2u) << "the burst's line once the gap has passed";
    }
}

}  // namespace
