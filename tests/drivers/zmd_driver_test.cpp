// The ZMD driver in the host's calling order against the simulated ZMD
// meters of every firmware variant, on a fake clock: log-on, clock, the four
// getters, the disconnect pause, and the faults of the line ending in the
// host's result (null for a failed read) without a crash.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "dbman_fixture.h"
#include "engineconnection.h"
#include "helpers/link_driver.h"
#include "helpers/plugin_meter.h"
#include "helpers/zmd_session.h"
#include "meterengine.h"
#include "temp_root.h"
#include "zmd.h"
#include "zmdmeter.h"

namespace {

using metersim::Fault;
using testing_support::FakeClock;
using testing_support::localTime;
using testing_support::owned;
using testing_support::PinnedTimeZone;
using testing_support::RecordingLogger;
using testing_support::TempDir;
using testing_support::ZmdSession;

constexpr int kFeeder = ZmdSession::kFeeder;
using testing_support::kHour;

// Every time of these tests is Moscow's, also the ones fixed here.
const PinnedTimeZone kZone{"Europe/Moscow"};
const long kNow = localTime(2024, 3, 12, 10, 40, 20);

// The meter's answer to the call-th read of a short name does not decode.
void failCall(ZmdSession& s, std::uint16_t name, int call) {
    s.engine.update([&](metersim::MeterDescription& d) {
        metersim::ReadHandler original = d.shortNames[name];
        auto calls = std::make_shared<int>(0);
        d.shortNames[name] = [original, calls, call](const metersim::Bytes& p) -> std::optional<metersim::Bytes> {
            if (++*calls == call) return metersim::Bytes{0x03, 0x01, 0x03, 0x01};
            return original(p);
        };
    });
}

TEST(ZmdDriver, InitDefaultsAndIdentity) {
    ZmdSession s("zmd-p06", kNow);
    s.driver.init(&s.line, s.logs.path() + "/", "1", kFeeder, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(180, s.driver.sendPause);
    EXPECT_EQ(1500, s.driver.readTimeout);
    EXPECT_EQ(800, s.driver.secondTimeout);
    EXPECT_EQ(60, s.driver.depth);
    EXPECT_EQ(30, s.driver.interval);
    EXPECT_EQ(10, s.driver.repeats);
    EXPECT_EQ("ZMD", s.driver.getName());
    EXPECT_EQ("1.0.9", s.driver.getVersion());
}

TEST(ZmdDriver, LogsOnWithShortNamesAndReadsTheSoftwareIdOfEveryVariant) {
    for (const std::string& name : metersim::zmdMeterNames()) {
        ZmdSession s(name, kNow);
        ASSERT_TRUE(s.driver.HandShakeRemoute(10)) << name;
        EXPECT_EQ(s.data.softwareId, s.driver.softwareId());
        EXPECT_TRUE(s.log.has("Meter software ID = " + s.data.softwareId, tools::MSG_INFO));
        // A second call sends nothing.
        std::size_t frames = s.engine.received().size();
        EXPECT_TRUE(s.driver.HandShakeRemoute(1));
        EXPECT_EQ(frames, s.engine.received().size());
        // SNRM, AARQ (its 37 bytes framed) and the identifier's READ, each reply acknowledged.
        std::vector<protocol::Bytes> sent = s.engine.received();
        ASSERT_GE(sent.size(), 4u);
        EXPECT_EQ((protocol::Bytes{0x7E, 0xA0, 0x0A, 0x00, 0x02, 0x00, 0x23, 0x21, 0x93, 0x18, 0x71, 0x7E}), sent[0]);
        EXPECT_EQ(37u + 14u, sent[1].size());
    }
}

// An AARE that refuses the association is no log-on, though its length would do.
TEST(ZmdDriver, ARefusedAssociationIsNoLogOn) {
    ZmdSession s("zmd-p04", kNow);
    s.engine.update([](metersim::MeterDescription& d) { d.authentication = {'x'}; });
    EXPECT_FALSE(s.driver.HandShakeRemoute(1));
    EXPECT_FALSE(s.driver.associated());
    EXPECT_TRUE(s.log.has("Association refused by meter: result 1 (rejected-permanent), diagnostic 13 "
                          "(authentication-failure)",
                          tools::MSG_ERROR));
    EXPECT_TRUE(s.log.has("Error connection to meter!", tools::MSG_ERROR));
    EXPECT_EQ("", s.driver.softwareId());
}

TEST(ZmdDriver, ClockIsTheMetersAndZeroWhenItCannotBeRead) {
    ZmdSession s("zmd-default", kNow);
    s.engine.setClockOffset(-300);
    ASSERT_TRUE(s.driver.HandShakeRemoute(1));
    EXPECT_EQ(kNow - 300, s.driver.getTime());
    s.spoil(Fault::Silence);
    EXPECT_EQ(0, s.driver.getTime());
    s.engine.update([](metersim::MeterDescription& d) { d.clockShortName.reset(); });
    EXPECT_EQ(0, s.driver.getTime());
    EXPECT_TRUE(s.log.has("Error reading time from meter!", tools::MSG_ERROR));
}

TEST(ZmdDriver, ProfileOfEveryVariantFromTheSimulator) {
    for (const std::string& name : metersim::zmdMeterNames()) {
        ZmdSession s(name, kNow);
        ASSERT_TRUE(s.driver.HandShakeRemoute(1));
        const long period = s.data.capturePeriod;
        const long from = kNow / period * period - 3 * kHour;
        std::unique_ptr<std::list<DGR>> rows = owned(s.driver.getDGr(from));
        ASSERT_TRUE(rows) << name;
        const long intervals = (kNow / period * period - from) / period - 1;
        ASSERT_EQ(static_cast<std::size_t>(4 * intervals), rows->size()) << name;
        const int firstDr = name == "zmd-p06" ? 5 : 1;
        const int perHour = static_cast<int>(3600 / period);
        for (const DGR& r : *rows) {
            int channel = r.Dr - firstDr;
            ASSERT_GE(channel, 0);
            ASSERT_LT(channel, 4);
            EXPECT_GT(r.DT, from);
            EXPECT_EQ(0, r.DT % period);
            EXPECT_FLOAT_EQ(static_cast<float>(metersim::zmdProfileValue(channel, r.DT + period) / 10000.0 / perHour),
                            r.VAL);
            EXPECT_EQ(kFeeder, r.idFiders);
            EXPECT_EQ(100, r.rcode);
        }
        // Channel by channel, in time within each.
        EXPECT_EQ(firstDr, rows->front().Dr);
        EXPECT_EQ(firstDr + 3, rows->back().Dr);
    }
}

TEST(ZmdDriver, ProfileFromNowAsksForNothingAndEmptyWindowsComplete) {
    ZmdSession s("zmd-default", kNow);
    ASSERT_TRUE(s.driver.HandShakeRemoute(1));
    std::unique_ptr<std::list<DGR>> rows = owned(s.driver.getDGr(0));
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
    // Within the last interval nothing is new.
    rows = owned(s.driver.getDGr(kNow - 600));
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
}

TEST(ZmdDriver, ProfileFailuresKeepWholeWindowsOrReturnNull) {
    ZmdSession s("zmd-default", kNow);
    ASSERT_TRUE(s.driver.HandShakeRemoute(1));
    const long from = kNow - 3 * 86400;
    // The capture period's reply is lost: nothing was read.
    s.spoil(Fault::Silence);
    EXPECT_FALSE(owned(s.driver.getDGr(from)));
    EXPECT_TRUE(s.log.has("Error reading data: no data!", tools::MSG_ERROR));
    // The second window's reply comes damaged: the first window, the rest
    // of from's date (11:00 to 23:30), stands.
    failCall(s, 0x6278, 2);
    std::unique_ptr<std::list<DGR>> rows = owned(s.driver.getDGr(from));
    ASSERT_TRUE(rows);
    EXPECT_EQ(4u * 26u, rows->size());
    for (const DGR& r : *rows) EXPECT_LT(r.DT, localTime(2024, 3, 10));
    EXPECT_EQ(localTime(2024, 3, 10), s.driver.refusedDay.cutShort);
    // A damaged frame fails the read with both lines.
    s.spoil(Fault::CorruptFcs);
    EXPECT_FALSE(owned(s.driver.getDGr(from)));
    EXPECT_TRUE(s.log.has("Error reading data: CRC error!", tools::MSG_ERROR));
}

TEST(ZmdDriver, ACapturePeriodBelowAMinuteIsAFailedRead) {
    ZmdSession s("zmd-default", kNow);
    s.engine.update([](metersim::MeterDescription& d) { d.setShortName(0x6288, metersim::encode::u32(30)); });
    ASSERT_TRUE(s.driver.HandShakeRemoute(1));
    EXPECT_FALSE(owned(s.driver.getDGr(kNow - 86400)));
}

TEST(ZmdDriver, BillingCurrentAndDayBeginReadingsOfEveryVariant) {
    for (const std::string& name : metersim::zmdMeterNames()) {
        ZmdSession s(name, kNow);
        ASSERT_TRUE(s.driver.HandShakeRemoute(1));
        const long from = localTime(2024, 3, 9, 0, 0, 0);
        std::unique_ptr<std::list<DAutoread>> rows = owned(s.driver.getDAutoread(from));
        ASSERT_TRUE(rows) << name;
        // Four current rows, then four for each midnight of the 9th to the 12th.
        ASSERT_EQ(4u + 16u, rows->size()) << name;
        auto r = rows->begin();
        for (int dr = 1; dr <= 4; ++dr, ++r) {
            EXPECT_EQ(1, r->tp);
            EXPECT_EQ(dr, r->Dr);
            EXPECT_EQ(kNow, r->DT);
            EXPECT_FLOAT_EQ(s.data.energies[dr - 1][0] / 10000.0f, r->Zn1) << name;
            EXPECT_FLOAT_EQ(s.data.energies[dr - 1][3] / 10000.0f, r->Zn4) << name;
        }
        const metersim::ZmdData& d = s.data;
        for (; r != rows->end(); ++r) {
            EXPECT_EQ(0, r->tp);
            EXPECT_EQ(0, (r->DT - from) % 86400);
            EXPECT_FLOAT_EQ(metersim::zmdArchiveValue(r->Dr - 1, 0, r->DT) / 10000.0f, r->Zn1) << name << " Dr" << r->Dr;
            // Only the 6-value archive leaves the tariffs empty; the 32-value one would for Dr 3 and 4.
            float t1 = d.archiveValues == 6 ? 0.0f : metersim::zmdArchiveValue(r->Dr - 1, 1, r->DT) / 10000.0f;
            if (d.archiveValues == 15 && r->Dr == 2) t1 = 0.0f;
            EXPECT_FLOAT_EQ(t1, r->Zn2) << name << " Dr" << r->Dr;
        }
    }
}

TEST(ZmdDriver, BillingKeepsWhatCameWhenOnePartFails) {
    ZmdSession s("zmd-p04", kNow);
    ASSERT_TRUE(s.driver.HandShakeRemoute(1));
    const long from = localTime(2024, 3, 11);
    // A register the meter does not have: no current rows, the archive stays.
    s.engine.update([](metersim::MeterDescription& d) { d.shortNames.erase(0x11C8); });
    std::unique_ptr<std::list<DAutoread>> rows = owned(s.driver.getDAutoread(from));
    ASSERT_TRUE(rows);
    EXPECT_EQ(8u, rows->size());
    for (const DAutoread& r : *rows) EXPECT_EQ(0, r.tp);
    EXPECT_TRUE(s.log.has("d_autoread. Error requesting current data!", tools::MSG_ERROR));
    // An archive of unknown columns leaves the current rows.
    s.engine.update([](metersim::MeterDescription& d) {
        d.setShortName(0x11C8, metersim::encode::u32(1));
        d.setShortName(0x6408, metersim::encode::array({metersim::encode::structure(
                                   std::vector<metersim::Bytes>(20, metersim::encode::u32(1)))}));
    });
    rows = owned(s.driver.getDAutoread(from));
    ASSERT_TRUE(rows);
    EXPECT_EQ(4u, rows->size());
    EXPECT_TRUE(s.log.has("Error reading archive data: unknown format! CNT=20", tools::MSG_ERROR));
    // Both parts lost on the line: a failed read.
    s.spoil(Fault::Silence, 0, 1000);
    EXPECT_FALSE(owned(s.driver.getDAutoread(from)));
}

TEST(ZmdDriver, InstantaneousValuesWithAnglesInDegrees) {
    for (const std::string& name : metersim::zmdMeterNames()) {
        ZmdSession s(name, kNow);
        ASSERT_TRUE(s.driver.HandShakeRemoute(1));
        std::unique_ptr<std::list<DMultim>> rows = owned(s.driver.getDMultim(0));
        ASSERT_TRUE(rows);
        ASSERT_EQ(1u, rows->size()) << name;
        const DMultim& m = rows->front();
        EXPECT_EQ(kFeeder, m.idFiders);
        EXPECT_EQ(kNow, m.dt);
        EXPECT_FLOAT_EQ(50.0f, m.FREQ);
        EXPECT_FLOAT_EQ(5.0f, m.IA);
        EXPECT_FLOAT_EQ(5.5f, m.IB);
        EXPECT_FLOAT_EQ(230.0f, m.UA);
        EXPECT_FLOAT_EQ(232.0f, m.UC);
        EXPECT_FLOAT_EQ(0.0f, m.PFANGA);
        EXPECT_FLOAT_EQ(120.0f, m.PHANGB);
        EXPECT_FLOAT_EQ(240.0f, m.PHANGC);
        EXPECT_FLOAT_EQ(20.0f, m.PFANGB);
        EXPECT_FLOAT_EQ(40.0f, m.PFANGC);
        EXPECT_FLOAT_EQ(1.15f, m.WA);
        EXPECT_NEAR(5.5 * 231.0 * std::cos(20.0 * M_PI / 180.0) / 1000.0, m.WB, 1e-5);
        EXPECT_NEAR(6.0 * 232.0 * std::cos(40.0 * M_PI / 180.0) / 1000.0, m.WC, 1e-5);
        EXPECT_FLOAT_EQ(1.15f, m.VAA);
        EXPECT_EQ(0, m.ELM);
    }
}

TEST(ZmdDriver, InstantaneousValuesAllOrNothing) {
    ZmdSession s("zmd-default", kNow);
    ASSERT_TRUE(s.driver.HandShakeRemoute(1));
    // A register the meter refuses: a completed read without a record.
    s.engine.update([](metersim::MeterDescription& d) { d.shortNames.erase(0x9928); });
    std::unique_ptr<std::list<DMultim>> rows = owned(s.driver.getDMultim(0));
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty());
    EXPECT_TRUE(s.log.has("d_multim. Error requesting data for current time!", tools::MSG_ERROR));
    // A reply lost on the line in the middle: null, never a row of zeros.
    s.engine.update([](metersim::MeterDescription& d) { d.setShortName(0x9928, metersim::encode::i32(2310)); });
    s.spoil(Fault::Silence, 8);  // the fifth register's reply
    EXPECT_FALSE(owned(s.driver.getDMultim(0)));
}

TEST(ZmdDriver, EventsOfEveryLayoutInTheCommonNumbering) {
    for (const std::string& name : metersim::zmdMeterNames()) {
        ZmdSession s(name, kNow);
        ASSERT_TRUE(s.driver.HandShakeRemoute(1));
        std::unique_ptr<std::list<DJournal>> events = owned(s.driver.getDJournal(kNow - 3 * 86400));
        ASSERT_TRUE(events) << name;
        ASSERT_EQ(3u, events->size()) << name;
        auto e = events->begin();
        EXPECT_EQ(kNow - 2 * 86400, e->dt);
        EXPECT_EQ(1, e->IDSOB);
        EXPECT_EQ(2, (++e)->IDSOB);
        EXPECT_EQ(19, (++e)->IDSOB);
        EXPECT_EQ(kNow - 600, e->dt);
        EXPECT_EQ(kFeeder, e->idFiders);
    }
}

TEST(ZmdDriver, EventsAfterAFailedWindowAreAskedForAgain) {
    ZmdSession s("zmd-b23", kNow);
    ASSERT_TRUE(s.driver.HandShakeRemoute(1));
    const long from = kNow - 3 * 86400;
    // The first window comes cut short: null, so the host asks from the same time again.
    s.spoil(Fault::Truncate);
    EXPECT_FALSE(owned(s.driver.getDJournal(from)));
    EXPECT_TRUE(s.log.has("Error reading data: wrong length!", tools::MSG_ERROR));
    // The third window comes damaged: the two before it stand.
    failCall(s, 0x60E8, 3);
    std::unique_ptr<std::list<DJournal>> events = owned(s.driver.getDJournal(from));
    ASSERT_TRUE(events);
    ASSERT_EQ(1u, events->size());
    EXPECT_EQ(kNow - 2 * 86400, events->front().dt);
    // A window without events in the meter's answer is a completed one.
    events = owned(s.driver.getDJournal(kNow - 300));
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty());
}

TEST(ZmdDriver, LogOnRequestsAreRepeatedUpToTheRepeatCount) {
    ZmdSession s("zmd-default", kNow);
    s.driver.repeats = 2;
    // The UA is lost twice: the SNRM goes out three times.
    s.spoil(Fault::Silence, 0, 2);
    EXPECT_TRUE(s.driver.HandShakeRemoute(1));
    EXPECT_EQ(2, s.log.count("Read timeout. Repeat."));

    ZmdSession lost("zmd-default", kNow);
    lost.driver.repeats = 2;
    lost.spoil(Fault::Silence, 0, 3);
    EXPECT_FALSE(lost.driver.HandShakeRemoute(10));
    EXPECT_EQ(3u, lost.engine.received().size());
    EXPECT_TRUE(lost.log.has("Error connection to meter!", tools::MSG_ERROR));
    EXPECT_FALSE(lost.driver.associated());
}

TEST(ZmdDriver, ALostFrameAfterTheDriversAcknowledgementIsAskedForAgain) {
    ZmdSession s("zmd-default", kNow);
    ASSERT_TRUE(s.driver.HandShakeRemoute(1));
    // The meter's answer to the RR after the clock's reply is lost, then comes on the repeated RR.
    s.spoil(Fault::Silence, 1);
    EXPECT_EQ(kNow, s.driver.getTime());
    EXPECT_EQ(1, s.log.count("Read timeout. Repeat."));
}

TEST(ZmdDriver, AnotherMetersAddressOrADisconnectedMeterGivesNothing) {
    ZmdSession s("zmd-default", kNow);
    s.driver.address = "18";  // frames for another meter go unanswered
    EXPECT_FALSE(s.driver.HandShakeRemoute(1));
    EXPECT_EQ("", s.driver.softwareId());

    ZmdSession dm("zmd-default", kNow);
    ASSERT_TRUE(dm.driver.HandShakeRemoute(1));
    dm.driver.CloseSession();
    // After its DISC the driver sends nothing of the old link: the read fails
    // and the meter, in disconnected mode, is asked nothing.
    const std::size_t taken = dm.engine.received().size();
    EXPECT_EQ(0, dm.driver.getTime());
    EXPECT_EQ(taken, dm.engine.received().size());
}

TEST(ZmdDriver, CloseSessionDisconnectsAndWaitsThirtySeconds) {
    ZmdSession s("zmd-default", kNow);
    ASSERT_TRUE(s.driver.HandShakeRemoute(1));
    long slept = s.clock.totalSleptMs();
    s.driver.CloseSession();
    EXPECT_GE(s.clock.totalSleptMs() - slept, 30000);
    EXPECT_LT(s.clock.totalSleptMs() - slept, 31000);
    EXPECT_EQ((protocol::Bytes{0x7E, 0xA0, 0x0A, 0x00, 0x02, 0x00, 0x23, 0x21, 0x53, 0x14, 0xB7, 0x7E}),
              s.engine.received().back());
    EXPECT_TRUE(s.log.has("Close session", tools::MSG_INFO));
    EXPECT_FALSE(s.engine.associated());
}

TEST(ZmdDriver, WithoutAConnectionNothingCrashesAndEveryReadFails) {
    ZmdSession s("zmd-default", kNow);
    s.driver.init(nullptr, s.logs.path() + "/", "1", kFeeder, 1, 500, 0, 0, 30, 0, 3);
    EXPECT_TRUE(s.log.has("Connection object is null.", tools::MSG_FATAL));
    EXPECT_FALSE(s.driver.HandShakeRemoute(1));
    EXPECT_EQ(0, s.driver.getTime());
    EXPECT_FALSE(owned(s.driver.getDGr(kNow - 86400)));
    EXPECT_FALSE(owned(s.driver.getDAutoread(0)));
    EXPECT_FALSE(owned(s.driver.getDMultim(0)));
    EXPECT_FALSE(owned(s.driver.getDJournal(0)));
    long slept = s.clock.totalSleptMs();
    s.driver.CloseSession();
    EXPECT_TRUE(s.log.has("Error closing session!", tools::MSG_ERROR));
    EXPECT_EQ(slept, s.clock.totalSleptMs());
}

TEST(ZmdDriver, EveryFaultOfTheMeterEndsInAResultWithoutACrash) {
    for (Fault fault : {Fault::CorruptFcs, Fault::DropByte, Fault::Silence, Fault::Truncate, Fault::OversizedLength}) {
        for (int frame = 0; frame < 40; frame += 3) {
            ZmdSession s("zmd-p06", kNow);
            s.engine.injectFault(fault, frame, 2);
            if (!s.driver.HandShakeRemoute(1)) continue;
            s.driver.getTime();
            owned(s.driver.getDGr(kNow - 4 * kHour));
            owned(s.driver.getDAutoread(kNow - 86400));
            owned(s.driver.getDMultim(0));
            owned(s.driver.getDJournal(kNow - 86400));
        }
    }
}

// Profile records the walk passes over are counted in the log, reason by
// reason, as the SL7000 walk does: none of them goes unseen.
TEST(ZmdDriver, ProfileRecordsPassedOverAreLoggedByTheirReason) {
    using namespace metersim::encode;
    using metersim::Bytes;
    // Two hours before now, on the half hour; the window opens before it.
    const long base = kNow / 1800 * 1800 - 2 * kHour;
    auto dated = [](long t, std::uint32_t status) {
        return structure({octets(dateTime(t)), u32(status), u32(1), u32(2), u32(3), u32(4)});
    };
    const Bytes undated = structure({nullData(), u32(0), u32(1), u32(2), u32(3), u32(4)});
    // 31 November, 12:00.
    const Bytes impossible = structure({octets({0x07, 0xE8, 0x0B, 0x1F, 0xFF, 0x0C, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x00}),
                                        u32(0), u32(1), u32(2), u32(3), u32(4)});
    struct Case {
        const char* name;
        Bytes buffer;
        const char* line;  // the error line logged, "" for none
        std::size_t rows;
    };
    const Case cases[] = {
        {"impossible date before any dated record", array({impossible, dated(base, 0)}),
         "d_gr. Skipped 1 records with an impossible date", 4},
        {"impossible date after a dated record", array({dated(base, 0), impossible, undated}),
         "d_gr. Skipped 1 records with an impossible date", 8},
        {"two undated records first", array({undated, undated, dated(base, 0)}),
         "d_gr. Skipped 2 undated records with no dated one before them", 4},
        {"invalid status", array({dated(base, 0x80000), dated(base + 1800, 0)}),
         "d_gr. Skipped 1 records the meter marked invalid", 4},
        {"nothing passed over", array({dated(base, 0), undated}), "", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(kNow);
        metersim::MeterEngine engine(metersim::zmdMeter(*metersim::zmdData("zmd-default", kNow)));
        engine.update([&](metersim::MeterDescription& d) {
            d.shortNames[0x6278] = [&](const Bytes&) -> std::optional<Bytes> { return c.buffer; };
        });
        testing_support::PluginMeter meter(engine, "meter-zmd.so", "ZMD");
        meter.init("1", "17");
        ASSERT_TRUE(meter.driver->HandShakeRemoute(3));
        std::unique_ptr<std::list<DGR>> rows = owned(meter.driver->getDGr(base - kHour));
        ASSERT_TRUE(rows);
        EXPECT_EQ(c.rows, rows->size());
        const std::string log = meter.allLines();
        EXPECT_EQ(std::string(c.line).empty() ? 0u : 1u, testing_support::countOf(log, "d_gr. Skipped ")) << log;
        if (*c.line) {
            EXPECT_NE(std::string::npos, log.find(c.line)) << log;
        }
    }
}

TEST(ZmdDriver, ThePlugInIsTheDriver) {
    FakeClock clock(kNow);
    metersim::MeterEngine engine(metersim::zmdMeter(*metersim::zmdData("zmd-p03", kNow)));
    testing_support::PluginMeter meter(engine, "meter-zmd.so", "ZMD");
    ASSERT_NE(nullptr, meter.driver);
    EXPECT_EQ("1.0.9", meter.driver->getVersion());
    // A password given to a ZMD meter is never sent or shown: the meter has none.
    meter.init("1", "17", "SeCrEt42");
    ASSERT_TRUE(meter.driver->HandShakeRemoute(3));
    EXPECT_NE(std::string::npos, meter.allLines().find("Meter software ID = P03"));
    std::unique_ptr<std::list<DMultim>> rows = owned(meter.driver->getDMultim(0));
    ASSERT_TRUE(rows);
    EXPECT_EQ(1u, rows->size());
    // The fake clock reaches the plug-in: the disconnect pause takes no time.
    meter.driver->CloseSession();
    EXPECT_GE(clock.totalSleptMs(), 30000);
    EXPECT_EQ(std::string::npos, meter.allLines().find("SeCrEt42"));
    EXPECT_EQ(std::string::npos, meter.allLines().find("53 65 43 72 45 74 34 32"));
    const std::string secret = "SeCrEt42";
    for (const metersim::Bytes& frame : engine.received()) {
        EXPECT_EQ(frame.end(), std::search(frame.begin(), frame.end(), secret.begin(), secret.end()));
    }
}

}  // namespace
