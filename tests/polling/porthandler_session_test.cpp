// One meter session: what stops it, what the driver is given, the clock
// check before the data requests and the correction after them.
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clock/trusteddate.h"
#include "date_witnesses.h"
#include "log_order.h"
#include "utils.h"
#include "worker_fixture.h"

namespace {

using testing_support::countOf;
using testing_support::inLogOrder;
using testing_support::localTime;
using testing_support::PinnedTimeZone;
using worker_test::Ext;
using worker_test::Meter;
using worker_test::WorkerPort;

const char* const kSessionEndedWithErrors = "Requesting procedure has been finished with errors. Initiate sleep";
const char* const kSessionGotAllData = "All data has been requested. Initiate sleep";

TEST(MeterSession, AFailedStepSkipsTheMeterMarksThePassAndHandsEverythingBack) {
    PinnedTimeZone zone("MSK-3");
    struct {
        const char* what;
        std::string sql;
        std::string script;
        const char* message;
        bool initialised;
    } cases[] = {
        {"no connection name", "update t_Ports set idTypePort = 9;", "",
         "[error]:    Can't retrieve connection name from DB.", false},
        {"no driver name", "update t_Schet set idTypeSchet = 9;", "",
         "[error]:    Can't retrieve port name from DB.", false},
        {"port not active", "update t_Ports set active = 0;", "",
         "[info]:    Port is not active and will be skipped: SCRIPTED_METER", false},
        {"no connection plug-in", "update sp_TypePort set NameTypePort = 'RS';", "",
         "[error]:    Can't load dynamic library for Connection: RS", false},
        {"no driver plug-in", "update t_Schet set idTypeSchet = 2;", "",
         "[error]:    Can't load dynamic library for Protocol: MISSING", false},
        {"connecting fails", "update t_Ports set IPAdres = 'refuse';", "",
         "[error]:    Can't connect with Connection: LOOP and Port: SCRIPTED_METER Connection error: "
         "refused by the test",
         false},
        {"handshake fails", "", "handshake fail\n", "[error]:    Can't connect to meter. This meter will be skip.",
         true},
        {"no meter time", "", "clockat 0\n", "[error]:    Can't get time from meter. This meter will be skip.",
         true},
    };
    for (const auto& c : cases) {
        WorkerPort port;
        port.addMeter(Meter{});
        if (!c.sql.empty()) port.sql(c.sql);
        port.script(1001, c.script);
        port.runPasses(localTime(2024, 3, 12, 10, 10, 0));
        EXPECT_TRUE(port.logged(c.message)) << c.what << "\n" << port.logText();
        EXPECT_TRUE(port.logged(kSessionEndedWithErrors)) << c.what;
        EXPECT_EQ(port.calls(1001, "init").empty(), !c.initialised) << c.what;
        EXPECT_TRUE(port.calls(1001, "gr").empty()) << c.what;
        const std::string ledger = testing_support::readFile(port.dir.file("ledger"));
        EXPECT_EQ(countOf(ledger, "create "), countOf(ledger, "destroy ")) << c.what;
    }
}

TEST(MeterSession, ClosesTheMeterSessionOnlyAfterAHandshake) {
    PinnedTimeZone zone("MSK-3");
    WorkerPort port;
    port.addMeter(worker_test::meter(1, 1001, 1));
    port.addMeter(worker_test::meter(2, 1002, 2));
    port.script(1001, "handshake fail\n");
    port.script(1002, "clockat 0\n");
    port.runPasses(localTime(2024, 3, 12, 10, 10, 0));
    EXPECT_TRUE(port.calls(1001, "close").empty());
    EXPECT_EQ(port.calls(1002, "close").size(), 1u);
}

TEST(MeterSession, GivesTheDriverThePortsAndMetersSettingsWithTheirDefaults) {
    PinnedTimeZone zone("MSK-3");
    struct {
        const char* what;
        std::string portSql;
        int grcom;
        int callnum;
        const char* passw;
        std::string init;  // feeder, send pause, read time-out, 0, depth, interval, start date, repeats
        std::string handshake;
    } cases[] = {
        {"settings as given", "", 2, 17, "secret", "1 50 1000 0 60 60 1704056400 3", "3 [17] [secret]"},
        {"modem port without write time-out, no repeats, unknown profile class",
         "update t_Ports set idTypePort = 3, WriteTm = 0, RepeatCnt = 0;", 9, 0, "",
         "1 100 1000 0 60 30 1704056400 0", "15 [] []"},
        {"other port without write time-out", "update t_Ports set WriteTm = -5;", 1, 0, "",
         "1 1 1000 0 60 30 1704056400 3", "3 [] []"},
    };
    for (const auto& c : cases) {
        WorkerPort port;
        Meter meter;
        meter.grcom = c.grcom;
        meter.callnum = c.callnum;
        meter.passw = c.passw;
        meter.dtStart = 1704056400;
        port.addMeter(meter);
        if (!c.portSql.empty()) port.sql(c.portSql);
        port.runPasses(localTime(2024, 3, 12, 10, 10, 0));
        EXPECT_EQ(port.calls(1001, "init"), std::vector<std::string>{c.init}) << c.what;
        EXPECT_EQ(port.calls(1001, "handshake"), std::vector<std::string>{c.handshake}) << c.what;
    }
}

struct ClockCase {
    const char* what;
    int needsync, minsync, maxsync;
    long now;
    long meter;
    bool read;
    const char* after;  // logged after the data requests, or ""
    bool setTime;
};

TEST(ClockCheck, ReadsRefusesAndCorrectsMetersByTheirClock) {
    PinnedTimeZone zone("MSK-3");
    const long ten = localTime(2024, 3, 12, 10, 10, 0);
    const long afterTop = localTime(2024, 3, 12, 10, 1, 0);
    const ClockCase cases[] = {
        {"10 s behind", 1, 15, 300, ten, ten - 10, true, "", false},
        {"100 s behind in the same half hour", 1, 15, 300, ten, localTime(2024, 3, 12, 10, 8, 20), true,
         "[info]:    Begin synchronization procedure.", true},
        {"setting would cross 10:00", 1, 15, 300, afterTop, localTime(2024, 3, 12, 9, 59, 20), true,
         "[info]:     Synchronization imposable (interval limit overlap).", false},
        {"400 s behind", 1, 15, 300, ten, ten - 400, false, "", false},
        {"no correction wanted", 0, 15, 300, ten, ten - 100, true, "", false},
        {"no correction wanted, interval crossed", 0, 15, 300, afterTop, localTime(2024, 3, 12, 9, 59, 20), true, "",
         false},
        {"minsync = maxsync: correction off, limits 15 and 300", 1, 60, 60, ten, ten - 100, true, "", false},
        {"no limits: 300 s ahead is too far", 0, 0, 0, ten, ten + 300, false, "", false},
    };
    for (const ClockCase& c : cases) {
        WorkerPort port;
        Meter meter;
        meter.needsync = c.needsync;
        meter.minsync = c.minsync;
        meter.maxsync = c.maxsync;
        port.addMeter(meter);
        port.script(1001, "clockat " + std::to_string(c.meter) + "\n");
        port.runPasses(c.now);
        EXPECT_EQ(port.calls(1001, "journal").size(), c.read ? 1u : 0u) << c.what;
        EXPECT_EQ(port.calls(1001, "settime").size(), c.setTime ? 1u : 0u) << c.what;
        EXPECT_EQ(port.calls(1001, "close").size(), 1u) << c.what;
        const std::string log = port.logText();
        if (*c.after) {
            EXPECT_TRUE(inLogOrder(log, {"Add data to Journal", c.after})) << c.what;
        } else {
            EXPECT_EQ(log.find("ynchronization"), std::string::npos) << c.what;
        }
        // A refused meter is no failure of the pass.
        EXPECT_TRUE(port.logged(kSessionGotAllData)) << c.what;
    }
}

TEST(ClockCheck, NamesTheRefusedMetersTime) {
    PinnedTimeZone zone("MSK-3");
    struct {
        long meter;
        const char* message;
    } cases[] = {
        {localTime(2024, 3, 12, 10, 3, 20),
         "[error]:     Meter time and local time difference is too big. Meter time = 12_03_2024 10:03:21"},
        {-1, "[error]:     Error while receiving meter time."},
    };
    for (const auto& c : cases) {
        WorkerPort port;
        port.addMeter(Meter{});
        port.script(1001, "clockat " + std::to_string(c.meter) + "\n");
        port.runPasses(localTime(2024, 3, 12, 10, 10, 0));
        EXPECT_TRUE(port.logged(c.message)) << port.logText();
        EXPECT_TRUE(port.calls(1001, "au").empty());
    }
}

// The box's clock ten minutes ahead sets meter 1001 (NeedSync) to its own
// time; meter 1002, not set, keeps the right time. Meter 1001 then stamps
// its events by the box's clock. The date the worker keeps for the box's
// programs never goes past what the box's clock reached, not while the box
// is ahead nor after its clock is set right and meter 1001 set back with it.
// Once the events of the meter the box set carried the date ten minutes
// ahead for good.
TEST(ClockCheck, AMeterTheBoxSetAheadCarriesNoDateAheadOfTheOtherMeters) {
    PinnedTimeZone zone("MSK-3");
    constexpr long kAhead = 600;
    const long start = localTime(2024, 3, 12, 10, 15, 0);
    WorkerPort port;
    Meter setByTheBox = worker_test::meter(1, 1001, 1);
    setByTheBox.needsync = 1;
    setByTheBox.minsync = 5;
    setByTheBox.maxsync = 3600;
    Meter right = worker_test::meter(2, 1002, 2);
    right.minsync = 5;
    right.maxsync = 3600;
    for (const Meter& meter : {setByTheBox, right}) {
        port.addMeter(meter);
        port.addExt(meter.id, Ext{3, 1, 2});
    }
    const std::string record = tools::TrustedDate::recordPathFor(port.db);
    // How far the box's clock is ahead of the right time, as it is set.
    long boxAhead = kAhead;
    // Meter 1001's clock ahead of the right time by meter1001Ahead; an
    // event it stamped by it at the box's time boxNow.
    std::set<long> stamped;
    const auto script = [&](long boxNow, long meter1001Ahead) {
        const std::string events = "journal " + std::to_string(start - kAhead - 3600) + " 5\n";
        const long event = boxNow - boxAhead + meter1001Ahead;
        stamped.insert(event);
        port.script(1001, "clock " + std::to_string(meter1001Ahead - boxAhead) + "\n" + events + "journal " +
                              std::to_string(event) + " 7\n");
        port.script(1002, "clock " + std::to_string(-boxAhead) + "\n" + events);
    };
    script(start, 0);
    std::string recordAhead;
    port.onPassEnd = [&](int pass) {
        const long rightNow = tools::now() - boxAhead;
        if (testing_support::dateRecordMoment(record) > rightNow + kAhead)
            recordAhead += "after pass " + std::to_string(pass) + " the record shows " +
                           tools::Converter::getDateTimeShortStr(testing_support::dateRecordMoment(record)) +
                           " at " + tools::Converter::getDateTimeShortStr(rightNow) + "\n";
    };
    port.runPasses(start, 5, [&](int pass) {
        // Set by the box after the first pass, meter 1001 shows its clock
        // and stamps an event by it; after the third the box's clock is set
        // right, and meter 1001 with it at the next pass.
        if (pass == 3) {
            testing_support::FakeClock& clock = static_cast<testing_support::FakeClock&>(tools::clock());
            clock.stepWall(-kAhead);
            boxAhead = 0;
        }
        script(tools::now(), pass < 4 ? kAhead : 0);
    });
    EXPECT_EQ(port.calls(1001, "settime").size(), 2u) << port.logText();
    EXPECT_EQ(port.calls(1002, "settime").size(), 0u);
    std::string events;
    for (const long event : stamped) events += (events.empty() ? "" : ",") + std::to_string(event);
    EXPECT_EQ(port.sql("select group_concat(dt) from (select dt from d_Jurnal where idFiders = 1 and IDSOB = 7"
                       " order by dt);"),
              events);
    EXPECT_NE(testing_support::dateRecordMoment(record), 0);
    EXPECT_EQ(recordAhead, "") << port.logText();
    EXPECT_EQ(countOf(port.logText(), "clock reads"), 0u) << port.logText();
}

// Meters whose clocks disagree with the box's, read every minute for ten
// minutes: two of three set alike by one hand-held terminal, an hour and 5
// seconds, 2 hours, a day or a year ahead (within MaxSync, or refused for
// MaxSync 300 and so not read); three of five ahead; a pair ahead and a pair
// behind at once; a first start beside a pair; two alone reset to
// 2000-01-01. Each dates an event by its clock. The record of the date never
// passes the right time nor goes back, is written at most twice in the ten
// minutes, no meter that is right is named, and nothing is stored dated past
// the right time by more than a meter's drift; while a meter agrees with the
// box's clock, that clock is never called wrong. With the box's clock 2 hours
// behind its one right meter, with a record or without, that meter is not
// named and the log says which of the two is wrong is not known. Once the
// pair carried the date and the record with it, ahead or back to 2000, the
// right clock was called wrong, and a right meter was called no evidence.
TEST(ClockCheck, MetersThatAgreeAmongThemselvesAgainstTheBoxsClockMoveNeitherTheDateNorTheRecord) {
    PinnedTimeZone zone("MSK-3");
    const long right = localTime(2024, 3, 12, 10, 15, 0);
    constexpr long kHour = 3600;
    constexpr long kDay = 86400;
    constexpr long kYear = 366 * kDay;
    const long at2000 = localTime(2000, 1, 1, 0, 0, 0) - right;
    const struct {
        const char* name;
        std::vector<long> meters;  // each meter's clock less the right time
        long box;                  // the box's clock less the right time
        int maxsync;
        bool record;  // the last boot's record, ten minutes before the start (the box's clock then)
        // The right meters' events of ten minutes before kept in the data
        // base (the box running a while); otherwise the first pass may read
        // the pair before any meter that agrees with the box's clock.
        bool rightRowsKept = false;
    } cases[] = {
        {"two of three 2 hours ahead, the right one's rows kept", {2 * kHour, 2 * kHour, 0}, 0, 2 * kDay, true, true},
        {"two of three an hour and 5 s ahead", {kHour + 5, kHour + 5, 0}, 0, 7200, true},
        {"two of three 2 hours ahead", {2 * kHour, 2 * kHour, 0}, 0, 2 * kDay, true},
        {"two of three a day ahead", {kDay, kDay, 0}, 0, 2 * kDay, true},
        {"two of three a year ahead", {kYear, kYear, 0}, 0, 2 * kYear, true},
        {"two of three a year ahead, refused for MaxSync 300", {kYear, kYear, 0}, 0, 300, true},
        {"two at 2000-01-01", {at2000, at2000}, 0, 300, true},
        {"two at 2000-01-01, read", {at2000, at2000}, 0, 2 * 25 * kYear, true},
        {"three of five 2 hours ahead", {2 * kHour, 2 * kHour, 2 * kHour, 0, 0}, 0, 2 * kDay, true},
        {"a pair ahead and a pair behind", {2 * kHour, 2 * kHour, -2 * kHour, -2 * kHour, 0}, 0, 2 * kDay, true},
        {"a first start beside a pair 2 hours ahead", {2 * kHour, 2 * kHour, 0}, 0, 2 * kDay, false},
        {"the box 2 hours behind its one right meter", {0}, -2 * kHour, 2 * kDay, false},
        {"the box 2 hours behind its one right meter, a record", {0}, -2 * kHour, 2 * kDay, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerPort port;
        port.sql("update t_Ports set Period = 1;");
        const long start = right + c.box;
        std::vector<int> rightSerials;
        for (std::size_t i = 0; i < c.meters.size(); ++i) {
            Meter meter = worker_test::meter(static_cast<int>(i) + 1, 1001 + static_cast<int>(i),
                                             static_cast<int>(i) + 1);
            meter.minsync = 5;
            meter.maxsync = c.maxsync;
            port.addMeter(meter);
            port.addExt(meter.id, Ext{3, 1, 2});
            // Its clock as the box reads it, and an event it dated a minute
            // before the start by its clock.
            port.script(meter.serial, "clock " + std::to_string(c.meters[i] - c.box) + "\njournal " +
                                          std::to_string(right + c.meters[i] - 60) + " 7\n");
            if (c.meters[i] == 0) rightSerials.push_back(meter.serial);
            if (c.meters[i] == 0 && c.rightRowsKept)
                port.sql("insert into d_Jurnal (idFiders, dt, IDSOB) values (" + std::to_string(meter.feeder) + ", " +
                         std::to_string(right - 600) + ", 7);");
        }
        const std::string record = tools::TrustedDate::recordPathFor(port.db);
        if (c.record) testing_support::writeDateRecord(record, start - 600, false);
        const bool boxRight = c.box == 0;
        std::string seen;  // what went wrong with the record, pass by pass
        long lastMoment = testing_support::dateRecordMoment(record);
        std::string lastText = c.record ? testing_support::readFile(record) : "";
        int writes = 0;
        port.onPassEnd = [&](int pass) {
            const long rightNow = tools::now() - c.box;
            const long moment = testing_support::dateRecordMoment(record);
            const std::string text = std::filesystem::exists(record) ? testing_support::readFile(record) : "";
            if (text != lastText) ++writes;
            lastText = text;
            const std::string when = " after pass " + std::to_string(pass) + " at " +
                                     tools::Converter::getDateTimeShortStr(rightNow) + ": " +
                                     tools::Converter::getDateTimeShortStr(moment) + "\n";
            if (moment > rightNow) seen += "past the right time" + when;
            if (moment < lastMoment) seen += "gone back" + when;
            lastMoment = moment;
        };
        port.runPasses(start, 11);
        const std::string log = port.logText();
        EXPECT_EQ(seen, "") << log;
        EXPECT_LE(writes, 2) << log;
        EXPECT_EQ(port.sql("select count(*) from d_Jurnal where dt > " + std::to_string(tools::now() - c.box + 3600) +
                           ";"),
                  "0");
        for (const int serial : rightSerials) {
            const std::string named = "serial " + std::to_string(serial) + " shows";
            std::istringstream lines(log);
            for (std::string line; std::getline(lines, line);)
                EXPECT_FALSE(line.find(named) != std::string::npos && line.find("no evidence") != std::string::npos)
                    << line;
        }
        if (!rightSerials.empty() && boxRight) {
            EXPECT_EQ(countOf(log, "it is wrong"), 0u) << log;
        } else if (!boxRight) {
            EXPECT_GE(countOf(log, "is not known"), 1u) << log;
        }
    }
}

// Before the meter's clock is read its profile alone shows the date: the
// billing readings, none stored, are read from the default depth before the
// date it and the box's clock both reached.
TEST(SkipRule, SkipsASwitchedOffMeterWhileItsProfileReachesToday) {
    PinnedTimeZone zone("MSK-3");
    const long today = localTime(2024, 3, 12);
    struct {
        const char* what;
        int active;
        long lastProfile;
        bool skipped;
        const char* lastAu;
    } cases[] = {
        {"switched off, profile up to today", 0, today - 30 * 60, true, "11_01_2024 00:00:00"},
        {"switched off, profile ends before today", 0, today - 31 * 60, false, "11_01_2024 00:00:00"},
        {"switched on", 1, today + 3600, false, "12_01_2024 00:00:00"},
    };
    for (const auto& c : cases) {
        WorkerPort port;
        port.addMeter(Meter{});
        port.addExt(1, Ext{5, c.active});
        port.sql("insert into d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) values (1, " +
                 std::to_string(c.lastProfile) + ", 1, 1, 0, 0, 1);");
        port.runPasses(localTime(2024, 3, 12, 10, 10, 0));
        EXPECT_EQ(port.calls(1001, "handshake").empty(), c.skipped) << c.what;
        const std::string lastGr = tools::Converter::getDateTimeShortStr(c.lastProfile + 30 * 60);
        const std::string tail = std::string("1001 lastAu = ") + c.lastAu + " lastGr = " + lastGr;
        EXPECT_TRUE(port.logged((c.skipped ? "[info]:    Skip meter with meter serial: "
                                           : "[info]:    Begin requesting procedure with meter serial: ") +
                                tail))
            << c.what << "\n" << port.logText();
        EXPECT_TRUE(port.logged(kSessionGotAllData)) << c.what;
    }
}

TEST(DataRequests, AskTheTablesInTheirOrderAndPassOverSwitchedOffOnes) {
    PinnedTimeZone zone("MSK-3");
    WorkerPort port;
    port.addMeter(Meter{});
    port.addExt(1, Ext{2, 0});
    port.addExt(1, Ext{3, 2});
    port.runPasses(localTime(2024, 3, 12, 10, 10, 0));
    std::string asked;
    for (const char* call : {"au", "gr", "multim", "journal"}) {
        if (!port.calls(1001, call).empty()) asked += std::string(call) + " ";
    }
    EXPECT_EQ(asked, "au gr ");
    const std::string log = port.logText();
    EXPECT_TRUE(inLogOrder(log, {"Add data to Autoread", "Add data to Graph",
                                 "[info]:    Requesting Multim data is turn off.",
                                 "[info]:    Requesting Events Journal data is turn off."}));
}

}  // namespace
