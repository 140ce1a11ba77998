// The LZQM driver against the simulated LZQM meter in the same process, in
// the host's calling order on a fake clock, and against replies laid out by
// hand where a case needs bytes the simulator does not send.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "crc.h"
#include "helpers/epqs_meter.h"
#include "helpers/plugin_meter.h"
#include "lzqm.h"
#include "utils.h"

namespace {

using metersim::EpqsDialect;
using metersim::EpqsFault;
using testing_support::CalendarMidnight;
using protocol::epqs::Bytes;
using testing_support::kFastJustBefore;
using testing_support::kInStepJustAfter;
using testing_support::kSlowJustAfter;
using testing_support::localTime;
using testing_support::MidnightPass;
using LzqmMeter = testing_support::SimulatedEpqs<protocol::Lzqm>;

template <class Record>
std::unique_ptr<std::list<Record>> ownedRecords(std::list<Record>* list) {
    return std::unique_ptr<std::list<Record>>(list);
}

// The driver over a line whose replies are laid out in advance.
struct ScriptedLzqm {
    ScriptedLzqm() {
        driver.setLogFileName("lzqm.log");
        driver.setLogger(&log);
        driver.init(&line, "", "0123456789", 3, 0, 0, 0, 0, 0, 0, 3);
    }
    // A reply frame: its length byte, then body.
    void reply(const Bytes& body) {
        Bytes frame{static_cast<unsigned char>(body.size() + 1)};
        frame.insert(frame.end(), body.begin(), body.end());
        line.meterSends(frame);
    }

    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{localTime(2024, 5, 15, 10, 7, 0)};
    testing_support::ScriptedLine line;
    testing_support::RecordingLogger log;
    protocol::Lzqm driver;
};

TEST(LzqmDriver, SendsTheOneParameterRequestAndReadsTheClock) {
    LzqmMeter m(EpqsDialect::Lzqm);
    m.engine.setClockOffset(44);
    EXPECT_EQ(m.driver.getTime(), tools::now() + 44);
    const Bytes clock{0x0E, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x11, 0x01, 0x90, 0x00, 0x00, 0x7D, 0x61};
    EXPECT_EQ(m.engine.received().front(), clock);
    EXPECT_EQ(m.driver.getName(), "LZQM");
    EXPECT_EQ(m.driver.getVersion(), "1.0.1");
}

TEST(LzqmDriver, ReadsTheProfileOfEachRegisterUpToFiveMinutesBeforeTheCall) {
    LzqmMeter m(EpqsDialect::Lzqm);
    m.clock.set(localTime(2024, 5, 15, 10, 3, 0));
    const long today = localTime(2024, 5, 15);
    auto list = ownedRecords(m.driver.getDGr(localTime(2024, 5, 14, 10, 7, 0)));
    ASSERT_TRUE(list) << m.allLines();
    const auto frames = m.engine.received();
    ASSERT_EQ(frames.size(), 8u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i][9], 2 + i % 4);
        EXPECT_EQ(frames[i][10], i < 4 ? 1 : 0);
        EXPECT_EQ(frames[i][11], 0);
    }
    std::map<std::pair<long, int>, DGR> byTime;
    for (const DGR& r : *list) byTime[{r.DT, r.Dr}] = r;
    // Slot 00:30 is the second of the day; value j of register k today is 100 k + j.
    const DGR& half = byTime.at({today + 1800, 3});
    EXPECT_EQ(half.Ind, 2);
    EXPECT_FLOAT_EQ(half.VAL, 0.302f);
    EXPECT_EQ(half.idFiders, LzqmMeter::kFeeder);
    // 09:30-10:00 ended less than five minutes before 10:03.
    EXPECT_TRUE(byTime.count({today + 18 * 1800, 1}));
    EXPECT_FALSE(byTime.count({today + 19 * 1800, 1}));
    // Yesterday from 10:30 on: 27 slots, today 19, four registers each.
    EXPECT_EQ(list->size(), (27u + 19u) * 4);
}

// The meter holds a value for every slot of the day, the one it still counts
// too: a slot is read once it has ended by the meter's clock, read in the
// visit, as well as by the concentrator's, and five minutes more have passed.
// A meter eight minutes slow at 10:06 still counts 09:30-10:00.
TEST(LzqmDriver, ASlotTheMetersClockStillCountsIsNotReadThroughThePlugIn) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    const long today = localTime(2024, 5, 15);
    struct Case {
        const char* name;
        long at;
        long offset;
        bool lastSlot;  // 09:30-10:00 read
    };
    const Case cases[] = {
        {"eight minutes slow at 10:06", today + 10 * 3600 + 360, -480, false},
        {"in step at 10:06", today + 10 * 3600 + 360, 0, true},
        {"eight minutes fast at 10:06", today + 10 * 3600 + 360, 480, true},
        {"eight minutes slow at 10:14", today + 10 * 3600 + 840, -480, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::FakeClock clock(c.at);
        metersim::EpqsEngine engine(testing_support::epqsTestMeter(EpqsDialect::Lzqm));
        engine.setClockOffset(c.offset);
        testing_support::PluginMeter meter(engine, "meter-lzqm.so", "LZQM");
        ASSERT_NE(nullptr, meter.driver);
        meter.init("0123456789");
        EXPECT_EQ(c.at + c.offset, meter.driver->getTime());
        auto list = ownedRecords(meter.driver->getDGr(today + 8 * 3600));
        ASSERT_TRUE(list) << meter.allLines();
        long last = 0;
        for (const DGR& r : *list) last = std::max<long>(last, r.DT);
        EXPECT_EQ(today + (c.lastSlot ? 9 * 3600 + 1800 : 9 * 3600), last);
        EXPECT_EQ((c.lastSlot ? 3u : 2u) * 4, list->size());
    }
}

// The meter numbers its profile days by its own date: around its midnight
// the day index is the meter's, counted by the calendar, while the five
// minutes a slot may stay open count only for the slot's end. Value j of
// register 1 on the meter's day n holds 100 + j + n, j from 1 for the slot at
// midnight. The last slot stored began at 22:30 the evening before; at the
// calendar's midnights a count of 365 days a year or of seconds would skip
// that evening.
TEST(LzqmDriver, ProfileDaysAreTheMetersOwnAroundItsMidnight) {
    struct Case {
        MidnightPass pass;
        long lastSlot;  // the start of the last slot read, from the midnight
    };
    const Case cases[] = {{kInStepJustAfter, -3600},
                          {{"in step at 00:06", 360, 0}, -1800},
                          {kSlowJustAfter, -3600},
                          {{"four minutes slow at 00:09", 540, -240}, -3600},
                          {kFastJustBefore, -3600},
                          {{"four minutes fast at 00:03", 180, 240}, -3600},
                          {testing_support::kInStepAtTwentyToOne, 0}};
    for (const CalendarMidnight& date : testing_support::withCalendarMidnights({"15 May", "MSK-3", 2024, 5, 15})) {
        testing_support::PinnedTimeZone zone{date.zone};
        const long midnight = date.at();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(date.name) + ", " + c.pass.name);
            LzqmMeter m(EpqsDialect::Lzqm, testing_support::bothSecrets(), date.zone);
            ASSERT_EQ(c.pass.meterTime(midnight), m.visitAt(c.pass, midnight));
            auto list = ownedRecords(m.driver.getDGr(date.before(1, 22, 30)));
            ASSERT_TRUE(list) << m.allLines();
            // The meter counts its values from 1.
            const std::vector<long> read = testing_support::checkedHalfHoursOfRegister1(
                *list, c.pass.meterTime(midnight), [](long j, long n) { return (100 + j + 1 + n) / 1000.0; });
            EXPECT_EQ(testing_support::halfHoursFrom(date.before(1, 23), midnight + c.lastSlot), read);
        }
    }
}

// The meter numbers its slots by the clock from its midnight: on the 23
// hours of a spring change 03:00 and 03:30 never come, on the 25 of an
// autumn change the day still ends with 23:30. Every slot of such a day is
// stamped by the clock, none lost and none on the next day's.
TEST(LzqmDriver, TheSlotsOfADayOfAClockChangeAreStampedByTheClock) {
    testing_support::PinnedTimeZone zone{testing_support::kEasternEurope};
    const auto meterValue = [](long j, long n) { return (100 + j + 1 + n) / 1000.0; };
    EXPECT_EQ(testing_support::clockHalfHoursOf(2024, 3, 31, {6, 7}),
              testing_support::easternEuropeChangeDaySlots<protocol::Lzqm>(EpqsDialect::Lzqm, 3, 31, meterValue));
    EXPECT_EQ(testing_support::clockHalfHoursOf(2024, 10, 27),
              testing_support::easternEuropeChangeDaySlots<protocol::Lzqm>(EpqsDialect::Lzqm, 10, 27, meterValue));
}

TEST(LzqmDriver, AProfileReplyOfFewerThanOneValueAnHourFailsTheRead) {
    ScriptedLzqm s;
    s.reply(Bytes(58, 0x01));
    EXPECT_EQ(ownedRecords(s.driver.getDGr(tools::now() - 3600)), nullptr);
    // 107 kept bytes: 48 values, a 30-minute interval.
    ScriptedLzqm full;
    for (int reg = 0; reg < 4; ++reg) full.reply(Bytes(107, 0x01));
    auto list = ownedRecords(full.driver.getDGr(localTime(2024, 5, 15)));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 19u * 4);
}

TEST(LzqmDriver, ReadsCurrentReadingsAndFromAnEarlierDayTheDayBeginReadings) {
    LzqmMeter m(EpqsDialect::Lzqm);
    auto today = ownedRecords(m.driver.getDAutoread(tools::now() - 3600));
    ASSERT_TRUE(today);
    ASSERT_EQ(today->size(), 4u);
    EXPECT_EQ(m.engine.received().size(), 1u);

    auto list = ownedRecords(m.driver.getDAutoread(tools::now() - 86400));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 8u);
    auto it = list->begin();
    for (int tp : {1, 0}) {
        for (int k = 1; k <= 4; ++k, ++it) {
            EXPECT_EQ(it->tp, tp);
            EXPECT_EQ(it->Dr, k);
            EXPECT_EQ(it->DT, tp == 1 ? tools::now() : tools::Converter::EmptyTime(tools::now()));
            // Zone z: 100 k + 10 z now, k + z less at midnight.
            float sum = 0;
            const float zones[3] = {it->Zn2, it->Zn3, it->Zn4};
            for (int z = 1; z <= 3; ++z) {
                const float expected = 100.0f * k + 10 * z - (tp == 0 ? k + z : 0);
                EXPECT_FLOAT_EQ(zones[z - 1], expected) << k << " " << z;
                sum += expected;
            }
            EXPECT_FLOAT_EQ(it->Zn1, sum);
        }
    }
}

// Today's increase counts from the meter's midnight, so the day-begin
// readings are the meter's day's: dated by its midnight, and read once the
// meter's day is later than the last one stored (here the 14th's).
TEST(LzqmDriver, DayBeginReadingsAreDatedByTheMetersMidnight) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    const long midnight = localTime(2024, 5, 15);
    for (const MidnightPass& pass : testing_support::kMidnightPasses) {
        SCOPED_TRACE(pass.name);
        LzqmMeter m(EpqsDialect::Lzqm);
        ASSERT_EQ(pass.meterTime(midnight), m.visitAt(pass, midnight));
        auto list = ownedRecords(m.driver.getDAutoread(midnight - 86400));
        ASSERT_TRUE(list) << m.allLines();
        const bool dayBegin = pass.meterPastMidnight();
        for (int reg = 1; reg <= 4; ++reg) {
            EXPECT_EQ(dayBegin ? std::vector<long>{midnight} : std::vector<long>{},
                      testing_support::periodBeginDates(*list, reg));
        }
        EXPECT_EQ(dayBegin ? 8u : 4u, list->size());
    }
}

TEST(LzqmDriver, AnIncreaseAboveTheCurrentValueGivesADayBeginOfZero) {
    ScriptedLzqm s;
    Bytes current(99, 0);
    current[8] = 0xFD;                          // values in Wh: 10^-3
    current[11] = 0x50;                         // register 1 zone 1: 500000 Wh
    Bytes increase(54, 0);
    increase[9] = 0x40, increase[10] = 0x42, increase[11] = 0x0F;  // 1000000
    s.reply(current);
    s.reply(increase);
    auto list = ownedRecords(s.driver.getDAutoread(tools::now() - 86400));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 8u);
    EXPECT_FLOAT_EQ(list->front().Zn2, 0.5f);
    EXPECT_FLOAT_EQ(std::next(list->begin(), 4)->Zn2, 0.0f);
}

TEST(LzqmDriver, ReadsTheInstantaneousValuesWithSignsAndAngles) {
    LzqmMeter m(EpqsDialect::Lzqm);
    auto list = ownedRecords(m.driver.getDMultim(0));
    ASSERT_TRUE(list);
    const DMultim& v = list->front();
    EXPECT_EQ(v.dt, tools::now());
    EXPECT_FLOAT_EQ(v.WA, 0.575f);
    EXPECT_FLOAT_EQ(v.WB, -0.575f);
    EXPECT_NEAR(v.VAC, std::sqrt(0.575 * 0.575 + 0.25 * 0.25), 1e-6);
    EXPECT_FLOAT_EQ(v.UB, 230.0f);
    EXPECT_FLOAT_EQ(v.IC, 5.0f);
    EXPECT_FLOAT_EQ(v.FREQ, 50.0f);
    EXPECT_NEAR(v.PFANGA, 60.0, 1e-4);
    EXPECT_NEAR(v.PFANGB, 120.0, 1e-4);
}

TEST(LzqmDriver, APowerFactorOutsideTheRangeStoresZeroNotNan) {
    ScriptedLzqm s;
    Bytes reply(62, 0);
    const unsigned char oneAndHalf[] = {0x00, 0x00, 0xC0, 0x7F};
    for (int at : {10, 34, 46}) std::copy(oneAndHalf, oneAndHalf + 4, reply.begin() + at);  // P 1.5 kW, 1.5 V, 1.5 A
    reply[58] = 0x88, reply[59] = 0x13;  // 5000
    s.reply(reply);
    auto list = ownedRecords(s.driver.getDMultim(0));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->front().PFANGA, 0.0f);
    EXPECT_EQ(list->front().PFANGB, 0.0f);  // no voltage
    EXPECT_FLOAT_EQ(list->front().FREQ, 50.0f);
}

TEST(LzqmDriver, ReadsTheThreeEventBlocksLaterThanFrom) {
    LzqmMeter m(EpqsDialect::Lzqm);
    auto list = ownedRecords(m.driver.getDJournal(tools::now() - 5 * 3600 - 1800));
    ASSERT_TRUE(list);
    std::map<int, int> byCode;
    for (const DJournal& e : *list) {
        EXPECT_GT(e.dt, tools::now() - 5 * 3600 - 1800);
        ++byCode[e.IDSOB];
    }
    // Failures 2..5 h ago (2), restorations 1..5 h ago (1), phase events 0 3 7 9 4, four parameter changes.
    const std::map<int, int> expected = {{2, 4 + 1}, {1, 5 + 1}, {16, 1}, {255, 1 + 4}, {11, 1}};
    EXPECT_EQ(byCode, expected);
    EXPECT_EQ(list->size(), 18u);
}

TEST(LzqmDriver, ALostEventBlockFailsTheWholeJournal) {
    for (int block = 0; block < 3; ++block) {
        LzqmMeter m(EpqsDialect::Lzqm);
        m.engine.injectFault(EpqsFault::Silence, block);
        EXPECT_EQ(ownedRecords(m.driver.getDJournal(0)), nullptr) << block;
    }
}

TEST(LzqmCorrection, MovesTheClockWithTheLzqmClockRead) {
    LzqmMeter m(EpqsDialect::Lzqm);
    m.engine.setClockOffset(-30);
    m.driver.SetTime();
    EXPECT_EQ(m.engine.corrections(), std::vector<int>{30}) << m.allLines();
    EXPECT_TRUE(m.leaks().empty()) << ::testing::PrintToString(m.leaks());
}

}  // namespace
