// The Energo9 driver through its plug-in, in the host's calling order,
// against simulated meters of both generations under the test clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "energo9meter.h"
#include "helpers/midnight_passes.h"
#include "helpers/plugin_meter.h"
#include "utils.h"

namespace {

using metersim::Energo9Data;
using metersim::Energo9Engine;
using testing_support::localTime;
using testing_support::PluginMeter;

using testing_support::kHour;

// Runs the driver against a simulated meter: an Energo9Data holds what the meter stores, an
// Energo9Engine answers frames from it, and a PluginMeter joins the plug-in to that engine. The
// calls go in a fixed order: init with the serial number, the handshake, then the readers, which
// hand back a list the test must own. A null list is a failed read, an empty one a good read with
// nothing new. The parameterized fixture repeats its tests for both generations, while the fault
// fixture leaves each test to build its own engine and spoil its replies.
struct Generation {
    const char* meter;
    // Picks the expectations that differ between the generations: the order of the two year bytes
    // and the instantaneous values.
    bool newer;
};

// Members are initialized in the order declared, and each step rests on the one before: localTime
// needs the pinned zone, the fake clock is set from it, now is read from that clock, and the
// meter's data are built for now.
class Energo9Meter : public ::testing::TestWithParam<Generation> {
protected:
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{localTime(2024, 3, 10, 10, 20, 0)};
    long now = tools::now();
    Energo9Data data = metersim::energo9Meter(GetParam().meter, now).value();

    std::unique_ptr<Energo9Engine> engine = std::make_unique<Energo9Engine>(data);
    // Declared after the engine so that it is destroyed first, since it talks to that engine.
    std::unique_ptr<PluginMeter> meter;

    // Gives a meter with an open session on whatever engine is current, so a test that wants other
    // data must replace the engine before calling it. The checks are EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    PluginMeter& open() {
        meter = std::make_unique<PluginMeter>(*engine, "meter-energo9.so", "Energo9");
        EXPECT_NE(nullptr, meter->driver);
        meter->init(std::to_string(data.serial));
        EXPECT_TRUE(meter->driver->HandShakeRemoute(3));
        return *meter;
    }
};

TEST_P(Energo9Meter, EveryReaderReturnsTheMetersData) {
    PluginMeter& m = open();
    EXPECT_EQ("Energo9", m.driver->getName());
    EXPECT_EQ("1.0.0", m.driver->getVersion());

    // The engine records every frame it receives, so an unchanged count proves the driver answered
    // from its open session.
    std::size_t frames = engine->received().size();
    EXPECT_TRUE(m.driver->HandShakeRemoute(3));
    EXPECT_EQ(frames, engine->received().size()) << "a second handshake sends nothing";

    // Profile: newest first, down to and including the first interval at or before from.
    long from = now - 2 * kHour;  // 08:20
    std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(from));
    ASSERT_TRUE(profile);
    // At 10:20 the half hour begun at 10:00 is still running, so the newest row is 09:30. 09:00,
    // 08:30 and 08:00 follow, the last being the first at or before 08:20: four half hours of four
    // channels make 16 rows.
    ASSERT_EQ(16u, profile->size());
    auto g = profile->begin();
    for (int n = 0; n < 4; ++n) {
        long start = localTime(2024, 3, 10, 9, 30) - 1800L * n;
        double base = 100 + n;
        // Channels 3 and 4 are sums of two neighbouring values: 2 * base + 5 is (base + 2) + (base
        // + 3), and 2 * base + 9 is (base + 4) + (base + 5). For n = 1 the row values are 101,
        // 102, 207 and 211, or 0.101 to 0.211 after scaling.
        const double expected[4] = {base, base + 1, 2 * base + 5, 2 * base + 9};
        for (int c = 0; c < 4; ++c, ++g) {
            EXPECT_EQ(PluginMeter::kFeeder, g->idFiders);
            EXPECT_EQ(start, g->DT);
            EXPECT_EQ(20 - n, g->Ind);
            EXPECT_EQ(c + 1, g->Dr);
            EXPECT_EQ(100, g->rcode);
            EXPECT_NEAR(expected[c] * 0.001, g->VAL, 1e-6);
        }
    }

    // Billing: current and the four period beginnings, channel by channel.
    std::unique_ptr<std::list<DAutoread>> billing(m.driver->getDAutoread(now - 40 * 86400));
    ASSERT_TRUE(billing);
    // Four channels with five rows each: the current reading and four period beginnings. Forty
    // days back is 30 January, so even the row of 1 February is newer than from.
    ASSERT_EQ(20u, billing->size());
    long day = localTime(2024, 3, 10);
    // In the driver's order: now, today's midnight, the month's start, yesterday's midnight, the
    // previous month's start. Subtracting 86400 is exact here because the pinned zone has no clock
    // changes.
    const long dates[5] = {now, day, localTime(2024, 3, 1), day - 86400, localTime(2024, 2, 1)};
    // Gives each pair of tariff t and value k a reading of its own, such as 2300.5 for t = 2 and k
    // = 3, so a swapped tariff or channel shows up.
    auto a = [](int t, int k) { return 1000.0 * t + 100.0 * k + 0.5; };
    // Works back from the current reading: row 1 takes off a fortieth, row 2 a tenth, row 3 a
    // further fiftieth from row 1, and row 4 a further twentieth from row 2. A reading of 1000.5
    // was thus 975.4875 at the day's start.
    auto row = [&](int r, int t, int k) {
        double v = a(t, k);
        const double rows[5] = {v, v - v / 40, v - v / 10, v - v / 40 - v / 50, v - v / 10 - v / 20};
        return rows[r];
    };
    auto b = billing->begin();
    for (int dr = 1; dr <= 4; ++dr) {
        for (int r = 0; r < 5; ++r, ++b) {
            // Channels 1 and 2 are the single values k = 0 and 1; channel 3 adds k = 2 and 3,
            // channel 4 adds k = 4 and 5.
            auto channel = [&](int t) {
                return dr <= 2 ? row(r, t, dr - 1) : row(r, t, 2 * dr - 4) + row(r, t, 2 * dr - 3);
            };
            SCOPED_TRACE("Dr " + std::to_string(dr) + " row " + std::to_string(r));
            EXPECT_EQ(dates[r], b->DT);
            EXPECT_EQ(dr, b->Dr);
            EXPECT_EQ(r == 0 ? 1 : 0, b->tp);
            // Zn1 is the sum of the three tariffs that follow it. For channel 1 now: 1000.5 +
            // 2000.5 + 3000.5 = 6001.5, which gives 6.0015.
            EXPECT_NEAR((channel(1) + channel(2) + channel(3)) * 0.001, b->Zn1, 1e-4);
            EXPECT_NEAR(channel(1) * 0.001, b->Zn2, 1e-4);
            EXPECT_NEAR(channel(2) * 0.001, b->Zn3, 1e-4);
            EXPECT_NEAR(channel(3) * 0.001, b->Zn4, 1e-4);
        }
    }

    std::unique_ptr<std::list<DMultim>> multim(m.driver->getDMultim(0));
    ASSERT_TRUE(multim);
    ASSERT_EQ(1u, multim->size());
    const DMultim& v = multim->front();
    EXPECT_EQ(now, v.dt);
    EXPECT_NEAR(50, v.FREQ, 1e-4);
    // The two simulated meters hold different values, so each generation has its own expected
    // numbers.
    if (GetParam().newer) {
        EXPECT_NEAR(3.1, v.WB, 1e-5);
        EXPECT_NEAR(5, v.VAA, 1e-5);
        EXPECT_NEAR(231, v.UB, 1e-4);
        EXPECT_NEAR(7, v.IC, 1e-5);
        EXPECT_NEAR(0.92, v.PFANGC, 1e-5);
    } else {
        EXPECT_NEAR(230, v.UC, 1e-3);
        EXPECT_NEAR(1.004, v.IB, 1e-5) << "range byte 2 divides by 1024";
        EXPECT_NEAR(0.23092, v.VAA, 1e-6);
        EXPECT_EQ(0, v.WA);
    }

    // Events newer than from, newest first, the code plus 10.
    std::unique_ptr<std::list<DJournal>> events(m.driver->getDJournal(now - 4 * kHour - 600));
    ASSERT_TRUE(events);
    ASSERT_EQ(4u, events->size());
    int e = 0;
    for (const DJournal& j : *events) {
        EXPECT_EQ(now - kHour * (e + 1), j.dt);
        EXPECT_EQ(e + 11, j.IDSOB);
        ++e;
    }
    m.driver->CloseSession();
    EXPECT_FALSE(engine->sessionOpen());
}

TEST_P(Energo9Meter, ClockIsReadAndSetInTheGenerationsYearOrder) {
    // The offset goes into a copy, so the fixture's own data stay as they were.
    engine = std::make_unique<Energo9Engine>([&] {
        Energo9Data d = data;
        d.clockOffset = -40;
        return d;
    }());
    PluginMeter& m = open();
    EXPECT_EQ(now - 40, m.driver->getTime());

    clock.set(localTime(2013, 10, 13, 8, 9, 10));  // a Sunday
    m.driver->SetTime();
    // Weekday, day, month, two year bytes, hour, minute, second. Sunday goes out as 6, and 2013 is
    // 0x07DD, high byte first for the older generation and low byte first for the newer.
    std::vector<unsigned char> expected{6, 13, 10, 0x07, 0xDD, 8, 9, 10};
    if (GetParam().newer) std::swap(expected[3], expected[4]);
    EXPECT_EQ(expected, engine->lastClockSet());
    EXPECT_TRUE(m.log.has("Новое время успешно установлено - 13_10_2013 08:09:10", tools::MSG_INFO));
}

// The meter takes its day and month readings at its own midnight: around it
// the day-begin, month-begin and yesterday's rows are dated by the meter's
// clock read in the visit, and a row of a day already stored is not given
// again under the next date. At a month's start the day and the month begin
// together. Yesterday is the date before the meter's, whatever its length:
// after the 23 hours of a spring change or the 25 of an autumn one it still
// begins at that date's midnight.
TEST_P(Energo9Meter, PeriodBeginningsAreDatedByTheMetersMidnight) {
    std::vector<testing_support::CalendarMidnight> all =
        testing_support::withCalendarMidnights({"15 March", "MSK-3", 2024, 3, 15});
    all.insert(all.begin() + 1, testing_support::CalendarMidnight{"1 April", "MSK-3", 2024, 4, 1});
    std::vector<testing_support::MidnightPass> passes(std::begin(testing_support::kMidnightPasses),
                                                      std::end(testing_support::kMidnightPasses));
    passes.push_back(testing_support::kInStepAtTwentyToOne);
    for (const testing_support::CalendarMidnight& date : all) {
        // Must come before date.at(), since the midnight is worked out in this date's own zone.
        testing_support::PinnedTimeZone pinned{date.zone};
        const long midnight = date.at();
        for (const testing_support::MidnightPass& pass : passes) {
            for (const int storedDaysBack : {1, 2}) {
                SCOPED_TRACE(std::string(date.name) + ", " + pass.name + ", days stored back " +
                             std::to_string(storedDaysBack));
                // Only the host's clock is set here; the meter runs pass.offset seconds away from
                // it, so the two can stand on different sides of midnight.
                clock.set(midnight + pass.at);
                Energo9Data d = data;
                d.clockOffset = pass.offset;
                engine = std::make_unique<Energo9Engine>(d);
                PluginMeter& m = open();
                ASSERT_EQ(pass.meterTime(midnight), m.driver->getTime());
                const long from = date.before(storedDaysBack);
                std::unique_ptr<std::list<DAutoread>> billing(m.driver->getDAutoread(from));
                ASSERT_TRUE(billing);
                // Day begin, month begin, yesterday, in the driver's order.
                const long meterDay = pass.meterPastMidnight() ? midnight : date.before(1);
                // Yesterday is counted from the meter's date: while the meter is still short of
                // midnight, its yesterday began two dates before the host's midnight.
                const long yesterday = pass.meterPastMidnight() ? date.before(1) : date.before(2);
                std::vector<long> begun;
                // The comparison is strict, so a beginning equal to from counts as stored. With
                // the meter past midnight, one day stored back gives the day's row alone and two
                // days give yesterday's as well; short of midnight, one day back gives nothing.
                if (from < meterDay) begun.push_back(meterDay);
                // Repeats the same date on purpose: the day's and the month's beginnings are
                // separate rows even when they fall together.
                if (from < meterDay && pass.meterPastMidnight() && date.beginsAMonth()) begun.push_back(meterDay);
                if (from < yesterday) begun.push_back(yesterday);
                EXPECT_EQ(begun, testing_support::periodBeginDates(*billing, 1));
            }
        }
    }
}

TEST_P(Energo9Meter, ReadersWithNothingNewCompleteWithoutTraffic) {
    PluginMeter& m = open();
    std::size_t frames = engine->received().size();
    // Twenty seconds back lies in the half hour still running, so no finished interval can be new.
    std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(now - 20));
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->empty());
    EXPECT_EQ(frames, engine->received().size());
    std::unique_ptr<std::list<DJournal>> events(m.driver->getDJournal(now));
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty());
}

// The last argument turns the parameter into the suffix of the test's name, which must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(BothGenerations, Energo9Meter,
                         ::testing::Values(Generation{"energo9-older", false}, Generation{"energo9-newer", true}),
                         [](const auto& info) { return info.param.newer ? "Newer" : "Older"; });

class Energo9Faults : public ::testing::Test {
protected:
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{localTime(2024, 3, 10, 10, 20, 0)};
    long now = tools::now();
};

TEST_F(Energo9Faults, AnUnsupportedVersionIsRefusedAtOnceWithItsNumber) {
    Energo9Data d = metersim::energo9Meter("energo9-newer", now).value();
    // 0x22 is 34, the decimal form the log lines below show.
    d.version = 0x22;
    Energo9Engine engine(d);
    PluginMeter m(engine, "meter-energo9.so", "Energo9");
    m.init(std::to_string(d.serial));
    EXPECT_FALSE(m.driver->HandShakeRemoute(5));
    EXPECT_TRUE(m.log.has("Версия счетчика: 34", tools::MSG_INFO));
    EXPECT_TRUE(m.log.has("Версия счетчика 34 не поддерживается!", tools::MSG_ERROR));
    EXPECT_EQ(1u, engine.received().size()) << "no retry, and no field read with an unknown layout";
    std::unique_ptr<std::list<DGR>> profile(m.driver->getDGr(now - kHour));
    EXPECT_FALSE(profile) << "no session, no layout: a failed read";
}

TEST_F(Energo9Faults, ASilentMeterFailsTheHandshakeAfterEveryTry) {
    Energo9Data d = metersim::energo9Meter("energo9-older", now).value();
    Energo9Engine engine(d);
    // The silence starts at reply 0 and its length of 3 matches the three tries of the handshake,
    // so no try gets an answer.
    engine.injectFault("silence", 0, 3);
    PluginMeter m(engine, "meter-energo9.so", "Energo9");
    m.init(std::to_string(d.serial));
    EXPECT_FALSE(m.driver->HandShakeRemoute(3));
    EXPECT_TRUE(m.log.has("Error|, счетчик не отвечает ", tools::MSG_ERROR));
    EXPECT_EQ(0, m.driver->getTime());
}

// Frames after the handshake (open reply 0, interval 1): each reader's first
// reply is frame 2. A reader whose reply is spoiled anywhere returns null;
// line noise before a frame is skipped.
TEST_F(Energo9Faults, EverySpoiledReplyEndsInAFailedReadNeverACrash) {
    struct Case {
        const char* kind;
        int frame;
        const char* reader;
        bool fails;
    };
    // Frame numbers above 2 spoil a later reply of the same read, to show that rows already
    // collected are not handed back as a whole result.
    const Case cases[] = {
        {"silence", 2, "profile", true},      {"corrupt-crc", 3, "profile", true},
        {"truncate", 4, "profile", true},     {"bad-escape", 5, "profile", true},
        {"short-data", 3, "profile", true},   {"noise", 3, "profile", false},
        {"silence", 4, "billing", true},      {"short-data", 2, "billing", true},
        {"bad-escape", 3, "billing", true},   {"corrupt-crc", 2, "multim", true},
        {"short-data", 2, "multim", true},    {"noise", 2, "multim", false},
        {"short-data", 2, "journal", true},   {"truncate", 4, "journal", true},
        {"silence", 3, "journal", true},      {"noise", 2, "journal", false},
    };
    for (const char* meterName : {"energo9-older", "energo9-newer"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(meterName) + " " + c.kind + "@" + std::to_string(c.frame) + " " + c.reader);
            Energo9Data d = metersim::energo9Meter(meterName, now).value();
            Energo9Engine engine(d);
            // Stops the test if the fault is not accepted, because the read would then run on good
            // replies.
            ASSERT_TRUE(engine.injectFault(c.kind, c.frame));
            PluginMeter m(engine, "meter-energo9.so", "Energo9");
            m.init(std::to_string(d.serial));
            // One try only, so the handshake uses exactly replies 0 and 1 and the fault lands on
            // the reader's frame.
            ASSERT_TRUE(m.driver->HandShakeRemoute(1));
            std::string reader = c.reader;
            bool got;
            if (reader == "profile") {
                std::unique_ptr<std::list<DGR>> r(m.driver->getDGr(now - 2 * kHour));
                got = r != nullptr;
            } else if (reader == "billing") {
                std::unique_ptr<std::list<DAutoread>> r(m.driver->getDAutoread(now - 2 * kHour));
                got = r != nullptr;
            } else if (reader == "multim") {
                std::unique_ptr<std::list<DMultim>> r(m.driver->getDMultim(0));
                got = r != nullptr;
            } else {
                std::unique_ptr<std::list<DJournal>> r(m.driver->getDJournal(now - 4 * kHour - 600));
                // The count is checked too, so noise must not cost an event.
                got = r != nullptr && r->size() == 4;
            }
            EXPECT_EQ(c.fails, !got);
        }
    }
}

TEST_F(Energo9Faults, AHandshakeSurvivesASpoiledFirstReply) {
    for (const char* kind : {"silence", "corrupt-crc", "truncate", "bad-escape", "short-data"}) {
        SCOPED_TRACE(kind);
        Energo9Data d = metersim::energo9Meter("energo9-newer", now).value();
        Energo9Engine engine(d);
        // Only the first reply is spoiled, so the second of the two tries has to open the session;
        // reading the clock afterwards shows that it works.
        engine.injectFault(kind, 0);
        PluginMeter m(engine, "meter-energo9.so", "Energo9");
        m.init(std::to_string(d.serial));
        EXPECT_TRUE(m.driver->HandShakeRemoute(2));
        EXPECT_EQ(now, m.driver->getTime());
    }
}

}  // namespace
