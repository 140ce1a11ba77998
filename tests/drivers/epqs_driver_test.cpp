// The EPQS driver against the simulated EPQS meter in the same process, in
// the host's calling order on a fake clock: the clock and its correction,
// whose DES answer the simulator checks with OpenSSL, the four tables, the
// settings the correction needs, and every injected fault ending in a result
// with no secret in the log.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "epqs.h"
#include "helpers/epqs_meter.h"
#include "helpers/plugin_meter.h"
#include "utils.h"

namespace {

using metersim::EpqsDialect;
using testing_support::CalendarMidnight;
using metersim::EpqsFault;
using testing_support::kFastJustAfter;
using testing_support::kFastJustBefore;
using testing_support::kInStepJustAfter;
using testing_support::kInStepJustBefore;
using testing_support::kSlowAfterItsMidnight;
using testing_support::kSlowJustAfter;
using testing_support::localTime;
using testing_support::MidnightPass;
using Meter = testing_support::SimulatedEpqs<protocol::Epqs>;

constexpr double kProfileScale = 65535.0 / 4294836225.0 * 1e6 / 1000;  // kW per raw count, as the simulator scales

template <class Record>
std::unique_ptr<std::list<Record>> ownedList(std::list<Record>* list) {
    return std::unique_ptr<std::list<Record>>(list);
}

const DGR* find(const std::list<DGR>& list, long t, int dr) {
    for (const DGR& r : list) {
        if (r.DT == t && r.Dr == dr) return &r;
    }
    return nullptr;
}

TEST(EpqsDriver, ReadsTheMeterClock) {
    Meter m(EpqsDialect::Epqs);
    m.engine.setClockOffset(-86);
    EXPECT_EQ(m.driver.getTime(), tools::now() - 86);
    EXPECT_EQ(m.driver.getName(), "EPQS");
    EXPECT_EQ(m.driver.getVersion(), "1.0.10");
}

TEST(EpqsDriver, AsksForEachProfileDayByItsIndexAndAddsTheReactivePairs) {
    Meter m(EpqsDialect::Epqs);
    const long now = tools::now();
    auto list = ownedList(m.driver.getDGr(now - 3 * 86400L));
    ASSERT_TRUE(list) << m.allLines();

    const auto frames = m.engine.received();
    ASSERT_EQ(frames.size(), 24u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int day = 3 - static_cast<int>(i / 6);
        EXPECT_EQ(frames[i][9], 0x18 + i % 6) << i;
        EXPECT_EQ(frames[i][10], day >> 1) << i;
        EXPECT_EQ(frames[i][11], day % 2 ? 0x80 : 0x00) << i;
    }

    const long today = tools::Converter::EmptyTime(now);
    const DGR* first = find(*list, today + 1800, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Ind, 2);
    EXPECT_EQ(first->idFiders, Meter::kFeeder);
    EXPECT_EQ(first->rcode, 100);
    EXPECT_FLOAT_EQ(first->VAL, static_cast<float>(101 * kProfileScale));
    // Reactive import is channel 3 plus channel 4, one record.
    const DGR* reactive = find(*list, today + 1800, 3);
    ASSERT_NE(reactive, nullptr);
    EXPECT_FLOAT_EQ(reactive->VAL, static_cast<float>((301 + 401) * kProfileScale));
    // Channel 4 has no value at 01:30: no reactive import then, though channel 3 has one.
    EXPECT_EQ(find(*list, today + 3 * 1800, 3), nullptr);
    EXPECT_NE(find(*list, today + 3 * 1800, 4), nullptr);
    // The slot still running (10:00-10:30) and the one before from are not returned.
    EXPECT_NE(find(*list, today + 19 * 1800, 1), nullptr);
    EXPECT_EQ(find(*list, today + 20 * 1800, 1), nullptr);
    EXPECT_EQ(find(*list, today - 3 * 86400L + 20 * 1800, 1), nullptr);
    EXPECT_NE(find(*list, today - 3 * 86400L + 21 * 1800, 1), nullptr);
    for (const DGR& r : *list) EXPECT_TRUE(r.Dr >= 1 && r.Dr <= 4);
    // 27 slots of day 3, 48 of days 2 and 1, 20 of today; four records a slot but one.
    EXPECT_EQ(list->size(), 27u * 4 + 2 * (48u * 4 - 1) + 20u * 4 - 1);
}

// The meter numbers its profile days by its own date and counts its running
// slot by its own clock. Around its midnight the driver asks for the meter's
// days, counted by the calendar, dates them by the meter's clock read in the
// visit, and reads a slot once it has ended by both clocks: the slot the
// meter still counts holds a partial value. Slot j of channel 1 on the
// meter's day n holds 100 + j + n (the simulator's numbering). The last slot
// stored began at 22:00 the evening before; at the calendar's midnights a
// count of 365 days a year or of seconds would skip that evening.
TEST(EpqsDriver, ProfileDaysAreTheMetersOwnAroundItsMidnight) {
    struct Case {
        MidnightPass pass;
        long lastSlot;  // the start of the last slot read, from the midnight
    };
    const Case cases[] = {{kInStepJustAfter, -1800},  {kSlowJustAfter, -3600},  {kSlowAfterItsMidnight, -1800},
                          {kInStepJustBefore, -3600}, {kFastJustBefore, -3600}, {kFastJustAfter, -1800},
                          {testing_support::kInStepAtTwentyToOne, 0}};
    for (const CalendarMidnight& date : testing_support::withCalendarMidnights({"15 May", "MSK-3", 2024, 5, 15})) {
        testing_support::PinnedTimeZone zone{date.zone};
        const long midnight = date.at();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(date.name) + ", " + c.pass.name);
            Meter m(EpqsDialect::Epqs, testing_support::bothSecrets(), date.zone);
            ASSERT_EQ(c.pass.meterTime(midnight), m.visitAt(c.pass, midnight));
            auto list = ownedList(m.driver.getDGr(date.before(1, 22)));
            ASSERT_TRUE(list) << m.allLines();
            const std::vector<long> read = testing_support::checkedHalfHoursOfRegister1(
                *list, c.pass.meterTime(midnight), [](long j, long n) { return (100 + j + n) * kProfileScale; });
            EXPECT_EQ(testing_support::halfHoursFrom(date.before(1, 22, 30), midnight + c.lastSlot), read);
        }
    }
}

// The meter numbers its slots by the clock from its midnight: on the 23
// hours of a spring change 03:00 and 03:30 never come, on the 25 of an
// autumn change the day still ends with 23:30. Every slot of such a day is
// stamped by the clock, none lost and none on the next day's.
TEST(EpqsDriver, TheSlotsOfADayOfAClockChangeAreStampedByTheClock) {
    testing_support::PinnedTimeZone zone{testing_support::kEasternEurope};
    const auto meterValue = [](long j, long n) { return (100 + j + n) * kProfileScale; };
    EXPECT_EQ(testing_support::clockHalfHoursOf(2024, 3, 31, {6, 7}),
              testing_support::easternEuropeChangeDaySlots<protocol::Epqs>(EpqsDialect::Epqs, 3, 31, meterValue));
    EXPECT_EQ(testing_support::clockHalfHoursOf(2024, 10, 27),
              testing_support::easternEuropeChangeDaySlots<protocol::Epqs>(EpqsDialect::Epqs, 10, 27, meterValue));
}

TEST(EpqsDriver, AProfileDeeperThanTheOneByteDayIndexStartsAt255DaysBack) {
    Meter m(EpqsDialect::Epqs);
    m.driver.init(&m.line, "", "0123456789", Meter::kFeeder, 0, 0, 0, 300, 0, 0, 3);
    auto list = ownedList(m.driver.getDGr(tools::now() - 400 * 86400L));
    ASSERT_TRUE(list);
    const auto frames = m.engine.received();
    ASSERT_EQ(frames.size(), 256u * 6);
    EXPECT_EQ(frames.front()[10], 127);
    EXPECT_EQ(frames.front()[11], 0x80);
}

TEST(EpqsDriver, AProfileFromTomorrowAsksNothing) {
    Meter m(EpqsDialect::Epqs);
    auto list = ownedList(m.driver.getDGr(tools::now() + 86400));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    EXPECT_TRUE(m.engine.received().empty());
}

TEST(EpqsDriver, ReadsTheBillingMonthsOldestFirstThenTheCurrentReadings) {
    // Zones past the fourth are stored in no column of their own but count in
    // the total, of the reactive pairs (channel 3 or 5 kept for 4 or 6) too.
    for (const int zoneCount : {3, 5}) {
        SCOPED_TRACE(zoneCount);
        Meter m(EpqsDialect::Epqs);
        metersim::EpqsDescription meter = testing_support::epqsTestMeter(EpqsDialect::Epqs);
        meter.billingZones = zoneCount;
        metersim::EpqsEngine engine(meter);
        metersim::EngineConnection line(engine);
        m.driver.init(&line, "", "0123456789", Meter::kFeeder, 0, 0, 0, 0, 0, 0, 3);
        const long now = tools::now();
        auto list = ownedList(m.driver.getDAutoread(localTime(2024, 3, 10)));
        ASSERT_TRUE(list) << m.allLines();
        ASSERT_EQ(list->size(), 12u);
        EXPECT_EQ(engine.received().front()[11], 16);  // month 2, channel 1
        const long expectedDt[] = {localTime(2024, 4, 1), localTime(2024, 5, 1), now};
        auto it = list->begin();
        for (int pass = 0; pass < 3; ++pass) {
            const int month = 2 - pass;
            for (int dr = 1; dr <= 4; ++dr, ++it) {
                EXPECT_EQ(it->DT, expectedDt[pass]);
                EXPECT_EQ(it->tp, month == 0 ? 1 : 0);
                EXPECT_EQ(it->Dr, dr);
                // Zone z of channel k holds 1000 k + 10 z + month; Dr 3 and 4 add channels 3 and 5.
                const int channels[4][2] = {{1, 0}, {2, 0}, {4, 3}, {6, 5}};
                float zones[5] = {};
                for (int z = 1; z <= zoneCount; ++z) {
                    for (int k : channels[dr - 1]) zones[z - 1] += k ? 1000 * k + 10 * z + month : 0;
                }
                EXPECT_FLOAT_EQ(it->Zn2, zones[0]) << dr;
                EXPECT_FLOAT_EQ(it->Zn3, zones[1]);
                EXPECT_FLOAT_EQ(it->Zn4, zones[2]);
                EXPECT_FLOAT_EQ(it->Zn1, zones[0] + zones[1] + zones[2] + zones[3] + zones[4]) << dr;
            }
        }
    }
}

// The meter closes its billing months by its own date: around its midnight
// at a month's end the month readings are asked for and dated by the
// meter's month (month 1 is the reading of the meter's month start), May's
// being stored.
TEST(EpqsDriver, BillingMonthsAreTheMetersOwnAroundItsMidnight) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    const long june = localTime(2024, 6, 1);
    for (const MidnightPass& pass : testing_support::kMidnightPasses) {
        SCOPED_TRACE(pass.name);
        Meter m(EpqsDialect::Epqs);
        ASSERT_EQ(pass.meterTime(june), m.visitAt(pass, june));
        auto list = ownedList(m.driver.getDAutoread(localTime(2024, 5, 1)));
        ASSERT_TRUE(list) << m.allLines();
        EXPECT_EQ(pass.meterPastMidnight() ? std::vector<long>{june} : std::vector<long>{},
                  testing_support::periodBeginDates(*list, 1));
    }
}

TEST(EpqsDriver, ReadsTheInstantaneousValuesWithTheirPowerFactorAngles) {
    Meter m(EpqsDialect::Epqs);
    auto list = ownedList(m.driver.getDMultim(0));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    const DMultim& v = list->front();
    EXPECT_EQ(v.dt, tools::now());
    EXPECT_FLOAT_EQ(v.FREQ, 50.0f);
    EXPECT_FLOAT_EQ(v.UA, 230.1f);
    EXPECT_FLOAT_EQ(v.UC, 230.3f);
    EXPECT_FLOAT_EQ(v.IB, 5.13f);
    EXPECT_FLOAT_EQ(v.WA, 1178.0f);
    EXPECT_FLOAT_EQ(v.VAC, 1302.0f);
    EXPECT_FLOAT_EQ(v.PFANGA, 0.0f);
    EXPECT_NEAR(v.PFANGB, 30.0, 0.01);
    EXPECT_NEAR(v.PFANGC, 60.0, 0.01);
}

TEST(EpqsDriver, ReadsEventsUntilTheFirstOneNotLaterThanFrom) {
    Meter m(EpqsDialect::Epqs);
    const long now = tools::now();
    auto list = ownedList(m.driver.getDJournal(now - 5 * 3600 - 1800));
    ASSERT_TRUE(list);
    const std::map<long, int> expected = {{now - 3600, 11}, {now - 7200, 2}, {now - 3 * 3600, 22},
                                          {now - 4 * 3600, 19}, {now - 5 * 3600, 20}};
    std::map<long, int> read;
    for (const DJournal& e : *list) read[e.dt] = e.IDSOB;
    EXPECT_EQ(read, expected);
    EXPECT_EQ(m.engine.received().size(), 1u);

    // From long ago: both pages, and no more.
    Meter all(EpqsDialect::Epqs);
    list = ownedList(all.driver.getDJournal(0));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 24u);
    const auto frames = all.engine.received();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1][11], 13);
}

TEST(EpqsDriver, AnEventAtFromEndsTheReading) {
    Meter m(EpqsDialect::Epqs);
    auto list = ownedList(m.driver.getDJournal(tools::now() - 2 * 3600));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().dt, tools::now() - 3600);
}

TEST(EpqsCorrection, MovesTheMeterClockByAtMostFiftySecondsWithAnAnswerTheMeterAccepts) {
    struct Case {
        long offset;
        int seconds;
    };
    for (const Case c : {Case{-30, 30}, Case{75, -50}, Case{-128, 50}}) {
        Meter m(EpqsDialect::Epqs);
        m.engine.setClockOffset(c.offset);
        m.driver.SetTime();
        EXPECT_EQ(m.engine.corrections(), std::vector<int>{c.seconds}) << c.offset << m.allLines();
        EXPECT_TRUE(m.log.has("Коррекция времени прошла успешно!", tools::MSG_INFO));
        // The replies are dumped; the requests that carry the secrets are not.
        EXPECT_EQ(m.log.starting("<< ").size(), 3u);
        EXPECT_EQ(m.log.starting(">> ").size(), 1u);
        EXPECT_TRUE(m.leaks().empty()) << ::testing::PrintToString(m.leaks());
    }
}

TEST(EpqsCorrection, AMeterOnTimeGetsOnlyTheClockRequest) {
    Meter m(EpqsDialect::Epqs);
    m.driver.SetTime();
    EXPECT_EQ(m.engine.received().size(), 1u);
    for (const auto& line : m.log.lines) EXPECT_EQ(line.first, tools::MSG_DEBUG) << line.second;
}

TEST(EpqsCorrection, ThePasswordGivesTheKeyAndTheMetersRefusalsAreLogged) {
    struct Case {
        std::string password;
        std::string settings;
        std::string refusal;
    };
    const std::string wrongConstant = "epqs_default_key:\t" + testing_support::kDefaultKeyText +
                                      "\nepqs_correction_constant:\t0000000000000000\n";
    const Case cases[] = {
        {"5173", testing_support::bothSecrets(), ""},
        {"Qx7", testing_support::bothSecrets(), "Error| Неверный пароль для коррекции времени"},
        {"", wrongConstant, "Error| Неверные данные для коррекции времени"},
    };
    for (const Case& c : cases) {
        Meter m(EpqsDialect::Epqs, c.settings);
        m.driver.password = c.password;
        m.engine.setClockOffset(-20);
        m.driver.SetTime();
        if (c.refusal.empty()) {
            EXPECT_EQ(m.engine.corrections(), std::vector<int>{20});
            continue;
        }
        EXPECT_TRUE(m.engine.corrections().empty());
        EXPECT_TRUE(m.log.has(c.refusal, tools::MSG_ERROR)) << m.allLines();
        EXPECT_TRUE(m.log.has("Ошибка коррекции времени ", tools::MSG_ERROR));
        EXPECT_TRUE(m.leaks().empty()) << ::testing::PrintToString(m.leaks());
    }
    // The meter's key is the password padded with '0'.
    metersim::EpqsDescription meter = testing_support::epqsTestMeter(EpqsDialect::Epqs);
    meter.key = {'Q', 'x', '7', '0', '0', '0', '0', '0'};
    Meter m(EpqsDialect::Epqs);
    metersim::EpqsEngine own(meter);
    metersim::EngineConnection line(own);
    m.driver.init(&line, "", "0123456789", 1, 0, 0, 0, 0, 0, 0, 3);
    m.driver.password = "Qx7";
    own.setClockOffset(10);
    m.driver.SetTime();
    EXPECT_EQ(own.corrections(), std::vector<int>{-10});
}

TEST(EpqsCorrection, AMissingSettingSendsNothingAndTheTablesAreStillRead) {
    const std::string keyOnly = "epqs_default_key:\t" + testing_support::kDefaultKeyText + "\n";
    const std::string constantOnly = "epqs_correction_constant:\t" + testing_support::kConstantText + "\n";
    struct Case {
        std::string settings;
        std::string missing;
    };
    for (const Case& c : {Case{keyOnly, "epqs_correction_constant"}, Case{constantOnly, "epqs_default_key"},
                          Case{"epqs_correction_constant:\tnot a block\n", "epqs_correction_constant"}}) {
        Meter m(EpqsDialect::Epqs, c.settings);
        m.engine.setClockOffset(-20);
        m.driver.SetTime();
        EXPECT_TRUE(m.engine.received().empty());
        bool named = false;
        for (const auto& line : m.log.lines) named = named || (line.first == tools::MSG_ERROR && line.second.find(c.missing) != std::string::npos);
        EXPECT_TRUE(named) << m.allLines();
        EXPECT_TRUE(m.log.has("Ошибка коррекции времени ", tools::MSG_ERROR));
        auto readings = ownedList(m.driver.getDAutoread(tools::now()));
        auto values = ownedList(m.driver.getDMultim(0));
        EXPECT_TRUE(readings && readings->size() == 4u);
        EXPECT_TRUE(values && values->size() == 1u);
        EXPECT_EQ(m.engine.clockOffset(), -20);
    }
    // A password of its own needs no default key.
    Meter m(EpqsDialect::Epqs, constantOnly);
    m.driver.password = "Qx7";
    m.driver.SetTime();
    EXPECT_EQ(m.engine.received().size(), 1u);
}

TEST(EpqsClock, ASilentMeterIsAskedAsOftenAsTheRepeatsSetting) {
    Meter m(EpqsDialect::Epqs);
    m.engine.injectFault(EpqsFault::Silence, 0, 10);
    const long before = tools::now();
    EXPECT_EQ(m.driver.getTime(), 0);
    EXPECT_EQ(m.log.count("Meter not answer ... try once again ..."), 2);
    EXPECT_TRUE(m.log.has("Meter not answer after all attempts", tools::MSG_FATAL));
    EXPECT_EQ(m.engine.received().size(), 3u);
    EXPECT_EQ(tools::now(), before);
}

TEST(EpqsClock, AnUndecodableDateEndsTheReadAtOnce) {
    Meter m(EpqsDialect::Epqs);
    m.engine.injectFault(EpqsFault::ZeroDate, 0);
    EXPECT_EQ(m.driver.getTime(), 0);
    EXPECT_TRUE(m.log.has("Can not convert date-time from EPQS", tools::MSG_FATAL));
    EXPECT_EQ(m.engine.received().size(), 1u);
}

TEST(EpqsFaults, AShortOrUndatedReplyFailsTheReaderWithNull) {
    for (const EpqsFault fault : {EpqsFault::ShortReply, EpqsFault::ZeroDate, EpqsFault::Silence}) {
        Meter m(EpqsDialect::Epqs);
        m.engine.injectFault(fault, 0);
        EXPECT_EQ(ownedList(m.driver.getDGr(tools::now() - 3600)), nullptr);
        m.engine.injectFault(fault, m.engine.framesSent());
        EXPECT_EQ(ownedList(m.driver.getDAutoread(tools::now())), nullptr);
        m.engine.injectFault(fault, m.engine.framesSent());
        EXPECT_EQ(ownedList(m.driver.getDMultim(0)), nullptr);
    }
    // A journal page whose date never decodes is asked for as often as the repeats setting, then fails.
    Meter m(EpqsDialect::Epqs);
    m.engine.injectFault(EpqsFault::ZeroDate, 0, 100);
    EXPECT_EQ(ownedList(m.driver.getDJournal(0)), nullptr);
    EXPECT_EQ(m.engine.received().size(), 3u);
}

TEST(EpqsPlugin, TheInstalledPluginReadsTheSimulatedMeter) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    metersim::EpqsEngine engine(testing_support::epqsTestMeter(EpqsDialect::Epqs));
    testing_support::PluginMeter plugin(engine, "meter-epqs.so", "EPQS");
    ASSERT_NE(plugin.driver, nullptr);
    plugin.init("0123456789");
    EXPECT_NE(plugin.driver->getTime(), 0);
    EXPECT_EQ(plugin.driver->getVersion(), "1.0.10");
    std::list<DMultim>* values = plugin.driver->getDMultim(0);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->size(), 1u);
    delete values;
}

}  // namespace
