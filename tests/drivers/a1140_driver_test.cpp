// The A1140 driver in the host's calling order against the simulated A1140,
// in process and as the plug-in the host loads, on the fake clock: the four
// tables, the clock, the identity setting, and every fault the meter can
// make at every frame of a session.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "a1140.h"
#include "a1140meter.h"
#include "engineconnection.h"
#include "helpers/a1140_frames.h"
#include "helpers/link_driver.h"
#include "helpers/plugin_meter.h"
#include "temp_root.h"
#include "utils.h"

namespace {

using metersim::A1140Engine;
using metersim::A1140Fault;
using testing_support::localTime;

constexpr int kA1140Feeder = 9;
const std::string kIdentity = "ZqbxnM?k-I<x";
const std::string kIdentityHex = "5A7162786E4D3F6B2D493C78";
const std::vector<unsigned char> kA1140Break{0x01, 0x42, 0x30, 0x03, 0x71};

template <class Row>
using Rows = std::unique_ptr<std::list<Row>>;

// The results of one session in the host's calling order.
struct Outcome {
    bool signedOn = false;
    long time = 0;
    Rows<DAutoread> autoread;
    Rows<DGR> profile;
    Rows<DMultim> multim;
    Rows<DJournal> journal;
};

Outcome poll(protocol::Protocol& driver, long profileFrom, long autoreadFrom) {
    Outcome o;
    o.signedOn = driver.HandShakeRemoute(3);
    o.time = driver.getTime();
    o.autoread.reset(driver.getDAutoread(autoreadFrom));
    o.profile.reset(driver.getDGr(profileFrom));
    o.multim.reset(driver.getDMultim(profileFrom));
    o.journal.reset(driver.getDJournal(profileFrom));
    driver.CloseSession();
    return o;
}

// Every secret form of the identity: its text, its hexadecimal line form,
// and both as a frame dump writes them.
void expectNoIdentity(const std::string& text) {
    for (const std::string& form : {kIdentity, kIdentityHex, std::string("5A 71 62 78"), std::string("35 41 37 31")}) {
        EXPECT_EQ(text.find(form), std::string::npos) << form;
    }
}

class A1140Session : public ::testing::Test {
protected:
    A1140Session() { logger.setLogLevel(tools::LEVEL_DEBUG); }

    // The driver in process, initialised as the host does it.
    void start(protocol::A1140& driver) {
        driver.setLogFileName("a1140.log");
        driver.setLogger(&logger);
        driver.init(&line, logs.path() + "/", "123456", kA1140Feeder, 1, 500, 0, 0, 30, 0, 3);
        driver.address = "1";
    }

    std::string allLog() const {
        std::string all;
        for (const auto& l : logger.lines) all += l.second + "\n";
        return all;
    }

    // The W1 554001 windows the meter was given, as its 16 characters.
    std::vector<std::string> windows() const {
        std::vector<std::string> found;
        for (const auto& frame : engine.received()) {
            const std::string text(frame.begin(), frame.end());
            const std::size_t at = text.find("554001(");
            if (text.compare(1, 2, "W1") == 0 && at != std::string::npos) found.push_back(text.substr(at + 7, 16));
        }
        return found;
    }

    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    const long now = localTime(2019, 6, 20, 12, 10);
    testing_support::FakeClock clock{now};
    testing_support::TempRoot root;  // no plug-in settings file: the defaults hold
    testing_support::TempDir logs;
    A1140Engine engine{metersim::a1140Meter(now)};
    metersim::EngineConnection line{engine};
    testing_support::RecordingLogger logger;
};

// Noise after sign-on that checks out as a message but holds no STX before
// its ETX (its block check is the only 02) is refused with NAK, and the meter
// goes on serving; it once built a text of negative length and ended the
// simulator's process.
TEST_F(A1140Session, TheSimulatedMeterRefusesAMessageWithoutDataAndServesOn) {
    using testing_support::Bytes;
    auto sent = [&](const Bytes& bytes) { return engine.receive(bytes.data(), bytes.size()); };
    const std::string signOn = "/?001!\r\n";
    const std::string select = "\x06" "056\r\n";
    ASSERT_FALSE(sent(Bytes(signOn.begin(), signOn.end())).empty());
    ASSERT_FALSE(sent(Bytes(select.begin(), select.end())).empty());
    const Bytes noStx[] = {{0x01, 0x01, 0x03, 0x02}, {0x01, 0x03, 0x03}, {0x01, 0x52, 0x31, 0x03, 0x60}};
    for (const Bytes& noise : noStx) {
        Bytes answer;
        ASSERT_NO_THROW(answer = sent(noise)) << testing::PrintToString(noise);
        EXPECT_EQ(Bytes{0x15}, answer) << testing::PrintToString(noise);
    }
    const Bytes clock = sent(testing_support::a1140Command("R1", "861001(07)"));
    ASSERT_GT(clock.size(), 2u);
    EXPECT_EQ(0x02, clock.front());
}

TEST_F(A1140Session, InitReplacesNumbersBelowOneByDefaults) {
    protocol::A1140 driver;
    EXPECT_EQ(driver.getName(), "A1140");
    EXPECT_EQ(driver.getVersion(), "1.0.24");
    driver.setLogFileName("");
    driver.init(&line, logs.path() + "/", "1", kA1140Feeder, 0, -1, 0, 0, 0, 0, 0);
    EXPECT_EQ(driver.sendPause, 180);
    EXPECT_EQ(driver.readTimeout, 4000);
    EXPECT_EQ(driver.secondTimeout, 700);
    EXPECT_EQ(driver.depth, 60);
    EXPECT_EQ(driver.interval, 30);
    EXPECT_EQ(driver.repeats, 10);
    ASSERT_NE(driver.logger, nullptr);  // its own, writing nothing
    EXPECT_FALSE(driver.link()->getUseDsmMode());
    EXPECT_EQ(driver.link()->getReadTimeOut(), 4000);
    EXPECT_TRUE(std::filesystem::is_empty(logs.path()));

    protocol::A1140 logged;
    logged.setLogger(&logger);
    logged.init(nullptr, logs.path() + "/", "1", kA1140Feeder, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(logged.logger, &logger);
    EXPECT_TRUE(logger.has("Connection object is null.", tools::MSG_FATAL));
    EXPECT_FALSE(logged.HandShakeRemoute(2));
    EXPECT_EQ(logged.getTime(), 0);
    EXPECT_EQ(Rows<DGR>(logged.getDGr(now - 3600)), nullptr);
    EXPECT_EQ(Rows<DAutoread>(logged.getDAutoread(0)), nullptr);
    EXPECT_EQ(Rows<DMultim>(logged.getDMultim(0)), nullptr);
    EXPECT_EQ(Rows<DJournal>(logged.getDJournal(0)), nullptr);
}

TEST_F(A1140Session, ReadsTheFourTablesInTheHostsOrder) {
    protocol::A1140 driver;
    start(driver);
    const long profileFrom = localTime(2019, 6, 19, 6, 0);
    const long autoreadFrom = localTime(2019, 6, 18);
    engine.update([](metersim::A1140MeterDescription& d) { d.clockOffset = -95; });
    Outcome o = poll(driver, profileFrom, autoreadFrom);
    ASSERT_TRUE(o.signedOn);
    EXPECT_EQ(o.time, now + 1 - 95);  // the break before the sign-on took a second

    // Billing: the day-begin records from the 18th on, then the current values.
    ASSERT_TRUE(o.autoread);
    std::vector<DAutoread> autoread(o.autoread->begin(), o.autoread->end());
    ASSERT_EQ(autoread.size(), 4u * 3 + 4);
    const DAutoread& aPlusToday = autoread[0];
    EXPECT_EQ(aPlusToday.DT, localTime(2019, 6, 20));
    EXPECT_EQ(aPlusToday.tp, 0);
    EXPECT_EQ(aPlusToday.Dr, 1);
    EXPECT_FLOAT_EQ(aPlusToday.Zn1, 1000.0f);
    EXPECT_FLOAT_EQ(aPlusToday.Zn2, 600.0f);
    EXPECT_FLOAT_EQ(aPlusToday.Zn3, 300.0f);
    EXPECT_FLOAT_EQ(aPlusToday.Zn4, 100.0f);
    EXPECT_FLOAT_EQ(autoread[1].Zn2, 1900.0f);  // A− counts tariff register 4
    EXPECT_FLOAT_EQ(autoread[3].Zn2, 3900.0f);  // R− counts register 6
    EXPECT_EQ(autoread[8].DT, localTime(2019, 6, 18));
    EXPECT_FLOAT_EQ(autoread[8].Zn1, 980.0f);
    const DAutoread& current = autoread[12];
    EXPECT_EQ(current.tp, 1);
    EXPECT_FLOAT_EQ(current.Zn1, 1005.5f);
    EXPECT_FLOAT_EQ(current.Zn4, 100.75f);
    EXPECT_FLOAT_EQ(autoread[15].Zn1, 4005.5f);
    for (const DAutoread& r : autoread) EXPECT_EQ(r.idFiders, kA1140Feeder);

    // Profile: every slot from the one after from up to the last complete one, four channels each.
    ASSERT_TRUE(o.profile);
    std::vector<DGR> profile(o.profile->begin(), o.profile->end());
    const long firstSlot = profileFrom + 1800;
    const long lastSlot = localTime(2019, 6, 20, 11, 30);
    ASSERT_EQ(profile.size(), 4u * static_cast<std::size_t>((lastSlot - firstSlot) / 1800 + 1));
    EXPECT_EQ(profile.front().DT, firstSlot);
    EXPECT_EQ(profile.front().Ind, 14);
    EXPECT_EQ(profile.back().DT, lastSlot);
    EXPECT_EQ(profile.back().Dr, 4);
    const double phase = static_cast<double>((firstSlot / 1800) % 48);
    EXPECT_NEAR(profile.front().VAL, (0.250 + phase / 100) / 2, 1e-6);
    EXPECT_NEAR(profile[3].VAL, 0.005 / 2, 1e-6);

    ASSERT_TRUE(o.multim);
    ASSERT_EQ(o.multim->size(), 1u);
    EXPECT_FLOAT_EQ(o.multim->front().IB, 4.0f);
    EXPECT_FLOAT_EQ(o.multim->front().UC, 229.0f);
    EXPECT_FLOAT_EQ(o.multim->front().FREQ, 50.0f);

    // The events of the profile's window: the day of from holds one.
    ASSERT_TRUE(o.journal);
    ASSERT_EQ(o.journal->size(), 1u);
    EXPECT_EQ(o.journal->front().IDSOB, 123);
    EXPECT_EQ(Rows<DJournal>(driver.getDJournal(0)), nullptr);  // handed out once

    // The session ends with the break, and the link still counts as open.
    EXPECT_EQ(engine.received().back(), kA1140Break);
    EXPECT_TRUE(driver.link()->sessionOpen());
    expectNoIdentity(allLog());
}

// What is stored ends at from: the profile starts with the first slot that
// begins after it, the window opened there, whether from is a stored slot,
// a time within a slot, or the moment before a midnight the worker reads a
// table's depth from (once the slot after it, so that the depth's first
// slot went unread).
TEST_F(A1140Session, TheProfileStartsWithTheFirstSlotThatBeginsAfterFrom) {
    protocol::A1140 driver;
    start(driver);
    ASSERT_TRUE(driver.HandShakeRemoute(3));
    EXPECT_EQ(Rows<DJournal>(driver.getDJournal(0)), nullptr);  // before any profile
    const long midnight = localTime(2019, 6, 20);
    const struct {
        long from;
        long first;
    } cases[] = {{midnight - 1, midnight},
                 {localTime(2019, 6, 20, 9, 0), localTime(2019, 6, 20, 9, 30)},
                 {localTime(2019, 6, 20, 9, 10), localTime(2019, 6, 20, 9, 30)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(tools::Converter::getDateTimeShortStr(c.from));
        Rows<DGR> rows(driver.getDGr(c.from));
        ASSERT_TRUE(rows) << allLog();
        EXPECT_EQ(rows->front().DT, c.first);
        const std::vector<std::string> w = windows();
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w.back().substr(0, 8), protocol::Util::str(protocol::Util::DateTime1970ToStr(c.first)));
        EXPECT_EQ(w.back().substr(8), protocol::Util::str(protocol::Util::DateTime1970ToStr(tools::now())));
    }
    Rows<DJournal> events(driver.getDJournal(0));
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty());
}

TEST_F(A1140Session, UnreadableBlocksAreAskedForOnceMoreFromTheDayBefore) {
    protocol::A1140 driver;
    start(driver);
    ASSERT_TRUE(driver.HandShakeRemoute(3));
    const long from = localTime(2019, 6, 20, 6, 0);
    // Identity, window, count, then the first block answer is lost.
    engine.injectFault(A1140Fault::Silence, engine.framesSent() + 3);
    Rows<DGR> rows(driver.getDGr(from - 1800));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->front().DT, from);
    EXPECT_TRUE(logger.has("Read error!", tools::MSG_INFO));
    const std::vector<std::string> w = windows();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1].substr(0, 8), protocol::Util::str(protocol::Util::DateTime1970ToStr(from - 86400)));
    EXPECT_TRUE(logger.has("Graphic request since " + tools::Converter::getDateTimeShortStr(from - 86400),
                           tools::MSG_INFO));
}

TEST_F(A1140Session, BillingReadsTheArchiveOnlyWhenItHoldsNewerRecords) {
    protocol::A1140 driver;
    start(driver);
    ASSERT_TRUE(driver.HandShakeRemoute(3));
    // The newest record is today's midnight: a reading stored then reads only the current values.
    Rows<DAutoread> current(driver.getDAutoread(localTime(2019, 6, 20)));
    ASSERT_TRUE(current);
    EXPECT_EQ(current->size(), 4u);
    EXPECT_TRUE(std::all_of(current->begin(), current->end(), [](const DAutoread& r) { return r.tp == 1; }));
    // Half an hour back the archive is not even asked for its newest record.
    const std::size_t frames = engine.received().size();
    Rows<DAutoread> recent(driver.getDAutoread(now - 1800));
    ASSERT_TRUE(recent);
    EXPECT_EQ(engine.received().size(), frames + 3);
    // Nothing stored yet: the whole archive of fifteen days.
    Rows<DAutoread> all(driver.getDAutoread(0));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 15u * 4 + 4);
}

TEST_F(A1140Session, AShortArchiveOrAFailedCurrentReadStoresNoBilling) {
    protocol::A1140 driver;
    start(driver);
    ASSERT_TRUE(driver.HandShakeRemoute(3));
    struct Case {
        const char* name;
        A1140Fault fault;
        int frame;  // counted from the first answer of the billing read
    };
    const Case cases[] = {
        {"newest record refused", A1140Fault::Nak, 0},
        {"archive packet 6 damaged", A1140Fault::Crc, 6},
        {"archive cut short", A1140Fault::Silence, 30},
        {"totals lost", A1140Fault::Silence, 31},
        {"tariffs damaged", A1140Fault::Crc, 32},
    };
    for (const Case& c : cases) {
        engine.injectFault(c.fault, engine.framesSent() + c.frame);
        EXPECT_EQ(Rows<DAutoread>(driver.getDAutoread(0)), nullptr) << c.name;
        // Packets after a damaged one are still on the line: the next pass finds it quiet.
        unsigned char byte = 0;
        while (line.receive(0, &byte, 1) == 1) {
        }
        ASSERT_TRUE(driver.HandShakeRemoute(3)) << c.name;
    }
    EXPECT_NE(Rows<DAutoread>(driver.getDAutoread(0)), nullptr);
}

TEST_F(A1140Session, SetsTheMeterClockAndReportsTheOutcome) {
    protocol::A1140 driver;
    start(driver);
    engine.update([](metersim::A1140MeterDescription& d) { d.clockOffset = 500; });
    ASSERT_TRUE(driver.HandShakeRemoute(3));
    driver.SetTime();
    EXPECT_EQ(engine.clockOffset(), 2);
    EXPECT_TRUE(logger.has("Установка времени на счетчике..", tools::MSG_INFO));
    EXPECT_TRUE(logger.has("Время на счетчике успешно установлено", tools::MSG_INFO));

    engine.injectFault(A1140Fault::Nak, engine.framesSent());
    driver.SetTime();
    EXPECT_TRUE(logger.has("Ошибка при установке времени на счетчике", tools::MSG_ERROR));
}

TEST_F(A1140Session, CloseSessionSendsTheBreakAndWaitsASecond) {
    protocol::A1140 driver;
    start(driver);
    testing_support::ScriptedLine quiet;
    driver.init(&quiet, logs.path() + "/", "1", kA1140Feeder, 1, 500, 0, 0, 30, 0, 3);
    const long slept = clock.totalSleptMs();
    driver.CloseSession();
    EXPECT_EQ(quiet.sent, std::vector<testing_support::Bytes>{kA1140Break});
    EXPECT_EQ(clock.totalSleptMs() - slept, 1000);
}

// The identity comes from the plug-in settings; a meter that does not know
// it refuses the profile area, and neither identity reaches the log.
TEST_F(A1140Session, TheIdentityIsASettingThatNoLogShows) {
    root.makeDir("/etc/Kestrova");
    testing_support::writeFile(root.file("etc/Kestrova/Plugins.conf"), "a1140_identity:\tQ1w2E3r4T5y6\n");
    engine.update([](metersim::A1140MeterDescription& d) { d.identity = "Q1w2E3r4T5y6"; });
    protocol::A1140 driver;
    start(driver);
    ASSERT_TRUE(driver.HandShakeRemoute(3));
    EXPECT_NE(Rows<DGR>(driver.getDGr(now - 3 * 3600)), nullptr);

    engine.update([](metersim::A1140MeterDescription& d) { d.identity = "ZZZZZZZZZZZZ"; });
    ASSERT_TRUE(driver.HandShakeRemoute(3));
    EXPECT_EQ(Rows<DGR>(driver.getDGr(now - 3 * 3600)), nullptr);
    EXPECT_EQ(Rows<DJournal>(driver.getDJournal(0)), nullptr);
    EXPECT_TRUE(logger.has("Ошибка записи параметров W1", tools::MSG_ERROR));
    const std::string all = allLog();
    for (const std::string& form : {std::string("Q1w2E3r4T5y6"), std::string("513177324533723454357936"),
                                    std::string("35 31 33 31")}) {
        EXPECT_EQ(all.find(form), std::string::npos) << form << "\n" << all;
    }
    EXPECT_NE(all.find("Error, Счетчик вернул ошибку ERR4 (команда W1 576001(***))"), std::string::npos) << all;
}

// Every fault the meter can make, at every frame of a session: each table is
// then either not read (null) or read as it is, and nothing crashes.
TEST_F(A1140Session, EveryFaultAtEveryFrameEndsInTheTableOrNull) {
    const long profileFrom = localTime(2019, 6, 19, 20, 0);
    const long autoreadFrom = localTime(2019, 6, 19);
    Outcome clean;
    int frames = 0;
    {
        protocol::A1140 driver;
        start(driver);
        clean = poll(driver, profileFrom, autoreadFrom);
        frames = engine.framesSent();
        ASSERT_TRUE(clean.autoread && clean.profile && clean.multim && clean.journal);
    }
    const std::vector<metersim::A1140Event> events = metersim::a1140Meter(now).events;
    int nulls = 0;
    for (const std::string& kind : engine.faultKinds()) {
        for (int frame = 0; frame < frames; ++frame) {
            clock.set(now);
            A1140Engine faulty(metersim::a1140Meter(now));
            metersim::EngineConnection faultyLine(faulty);
            ASSERT_TRUE(faulty.injectFault(kind, frame));
            protocol::A1140 driver;
            driver.setLogger(&logger);
            driver.init(&faultyLine, logs.path() + "/", "123456", kA1140Feeder, 1, 500, 0, 0, 30, 0, 3);
            driver.address = "1";
            const Outcome o = poll(driver, profileFrom, autoreadFrom);
            const std::string where = kind + " at frame " + std::to_string(frame);
            // A repeated sign-on request costs a second.
            if (o.time != 0) {
                EXPECT_NEAR(o.time, clean.time, 5) << where;
            }
            if (o.autoread) {
                ASSERT_EQ(o.autoread->size(), clean.autoread->size()) << where;
                EXPECT_TRUE(std::equal(o.autoread->begin(), o.autoread->end(), clean.autoread->begin(),
                                       [](const DAutoread& a, const DAutoread& b) {
                                           return a.Dr == b.Dr && a.Zn1 == b.Zn1 && a.Zn2 == b.Zn2 &&
                                                  a.Zn3 == b.Zn3 && a.Zn4 == b.Zn4 && a.tp == b.tp &&
                                                  (a.tp == 1 || a.DT == b.DT);
                                       }))
                    << where;
            }
            if (o.profile) {
                ASSERT_LE(o.profile->size(), clean.profile->size()) << where;
                EXPECT_TRUE(std::equal(o.profile->begin(), o.profile->end(), clean.profile->begin(),
                                       [](const DGR& a, const DGR& b) {
                                           return a.DT == b.DT && a.Dr == b.Dr && a.Ind == b.Ind && a.VAL == b.VAL;
                                       }))
                    << where;
            }
            if (o.multim) {
                ASSERT_EQ(o.multim->size(), 1u) << where;
                EXPECT_EQ(o.multim->front().UA, clean.multim->front().UA) << where;
                EXPECT_EQ(o.multim->front().PFANGC, clean.multim->front().PFANGC) << where;
            }
            if (o.journal) {
                for (const DJournal& e : *o.journal) {
                    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const metersim::A1140Event& m) {
                        return m.time == e.dt &&
                               protocol::GraphicsReq::ConvertJournalCodeToUniversalCode(m.code) == e.IDSOB;
                    })) << where;
                }
            }
            EXPECT_TRUE(o.profile || !o.journal) << where;
            nulls += !o.autoread + !o.profile + !o.multim;
        }
    }
    EXPECT_GT(nulls, 0);
    expectNoIdentity(allLog());
}

// The plug-in as the host loads it, on the test's clock through the shared
// foundation: a session over the in-process line, then a meter that falls
// silent in the middle of the profile.
TEST_F(A1140Session, ThePluginReadsTheMeterAndFailsCleanlyWhenItFallsSilent) {
    testing_support::PluginMeter plugin(engine, "meter-a1140.so", "A1140");
    ASSERT_NE(plugin.driver, nullptr);
    plugin.init("123456", "1");
    const Outcome o = poll(*plugin.driver, now - 4 * 3600, now - 86400 * 2);
    EXPECT_TRUE(o.signedOn);
    EXPECT_NE(o.time, 0);
    ASSERT_TRUE(o.autoread && o.profile && o.multim && o.journal);
    EXPECT_EQ(o.profile->size(), 4u * 7);  // 08:30, the first slot after 08:10, to 11:30
    EXPECT_EQ(o.multim->size(), 1u);
    // Two seconds of pauses, all on the fake clock.
    EXPECT_EQ(clock.now(), now + 2);

    ASSERT_TRUE(plugin.driver->HandShakeRemoute(3));
    engine.injectFault(A1140Fault::Silence, engine.framesSent() + 2, 1000);
    EXPECT_EQ(Rows<DGR>(plugin.driver->getDGr(now - 4 * 3600)), nullptr);
    EXPECT_EQ(Rows<DJournal>(plugin.driver->getDJournal(0)), nullptr);
    EXPECT_EQ(Rows<DMultim>(plugin.driver->getDMultim(0)), nullptr);
    expectNoIdentity(plugin.allLines());
}

}  // namespace
