// Relayworker's command line and log, and the port handler's choice of the
// protocol, with stand-ins in place of the protocols.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "argv_recorder.h"
#include "clock/calendardays.h"
#include "child_process.h"
#include "gprsbringup.h"
#include "open_files.h"
#include "porthandler.h"
#include "relay_fixture.h"
#include "supervisor_rig.h"
#include "uppdclient.h"
#include "utils.h"
#include "workerlog.h"

namespace {

using outprotocol::PortContext;
using outprotocol::PortHandler;
using outprotocol::ProtocolEntries;
using outprotocol::ProtocolKind;
using relay_test::kRelayworker;
using relay_test::RelayPort;
using testing_support::runCaptured;
using testing_support::writeFile;

const char* const kUsage =
    "\nUsage: Relayworker [OPTIONS] [PORT_NUMBER CONFIG_FILE]\n"
    "Options: -v    Module version\n"
    "         -h    This text\n"
    "Example: ./Relayworker 1 /etc/Kestrova/Relaymaster.conf\n\n";

TEST(Relayworker, AnswersItsOptionsAndRefusesABadCommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;
    } cases[] = {
        {{"-v"}, 0, "1.0.20\n"},
        {{"-h"}, 0, kUsage},
        {{}, 255, ""},
        {{"7"}, 255, ""},
        {{"-x"}, 255, ""},
    };
    for (const Case& c : cases) {
        testing_support::RunResult result = runCaptured(kRelayworker, c.args);
        EXPECT_EQ(c.status, result.status) << testing::PrintToString(c.args);
        EXPECT_EQ(c.output, result.output) << testing::PrintToString(c.args);
    }
}

// Without a port row the worker ends after its banner; the file name carries
// two digits at least, as every protocol's but the Quorvel server's.
TEST(Relayworker, WritesItsBannerToTheLogOfItsPortNumberAndEndsWithoutAPortRow) {
    struct Case {
        std::string argument, number;
    } cases[] = {{"5", "05"}, {"05", "05"}, {"123", "123"}};
    for (const Case& c : cases) {
        RelayPort port(1);
        testing_support::RunResult result = runCaptured(kRelayworker, {c.argument, port.config});
        EXPECT_EQ(0, result.status);
        EXPECT_EQ("Relayworker_id" + c.number + ".log\n", port.logFileNames());
        const std::string log = port.logText();
        EXPECT_NE(log.find(" : [info]: Relayer    \r\n"), std::string::npos) << log;
        EXPECT_NE(log.find(" : [info]:    ********** STARTING KESTROVA v1.0.24 - CORVAN **********\r\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(" : [info]:    Relayworker " + c.number + " has been started\r\n"), std::string::npos);
        EXPECT_NE(log.find("[fatal error]: Relayworker.    Can't retrieve port's information from DB. "
                           "Replication procedure will be terminated"),
                  std::string::npos)
            << log;
    }
}

TEST(Relayworker, WithoutADataBaseLogsAFatalErrorAndEnds) {
    RelayPort port(1);
    port.writeConfig({{"pathtodb", port.root.file("missing.db")}});
    EXPECT_EQ(0, runCaptured(kRelayworker, {"7", port.config}).status);
    EXPECT_NE(port.logText().find("[fatal error]: Relayworker.    Can't open DataBase file. Requesting procedure "
                                  "will be terminated"),
              std::string::npos);
}

// Which stand-in ran, with the clock's time when it did.
struct Calls {
    std::vector<std::string> names;
    std::vector<long> sleptMs;
};

struct StopLoop {};

ProtocolEntries standIns(Calls& calls, testing_support::FakeClock& clock) {
    auto record = [&calls, &clock](const char* name) {
        return [&calls, &clock, name](PortContext&) {
            calls.names.push_back(name);
            calls.sleptMs.push_back(clock.totalSleptMs());
        };
    };
    ProtocolEntries entries;
    entries.sl7000 = record("sl7000");
    entries.direct = record("direct");
    entries.mail = record("mail");
    entries.quorvel = record("quorvel");
    entries.iec104 = record("iec104");
    // The UPPD loop never returns: the stand-in ends it.
    entries.uppdSession = [&calls, &clock](PortContext&, long) -> int {
        calls.names.push_back("uppd");
        calls.sleptMs.push_back(clock.totalSleptMs());
        throw StopLoop{};
    };
    entries.gprsConnect = [&calls](const Ports&, std::string&) {
        calls.names.push_back("gprs");
        return true;
    };
    return entries;
}

class ProtocolChoice : public ::testing::Test {
protected:
    ProtocolChoice() {
        port.sql("INSERT INTO sp_TypePort VALUES (10, 'MAIL'), (11, 'mail'), (12, 'MAIL_GPRS'), (13, 'mail_gprs'),"
                 " (14, 'GPRS'), (15, 'gprs'), (16, 'Mail');");
    }
    // Each run serves a new port: nothing owed from an earlier run.
    Calls run(int portMode, int type, int startMode = 0, int period = 15) {
        std::filesystem::remove(outprotocol::owedDaysFileFor(30, "uppd"));
        port.sql("DELETE FROM t_Ports WHERE idPorts = 30;");
        port.addPort(30, portMode, type, "127.0.0.1", 2404);
        port.sql("UPDATE t_Ports SET TimeOffset = 45, Period = " + std::to_string(period) +
                 ", StartMode = " + std::to_string(startMode) + " WHERE idPorts = 30;");
        testing_support::FakeClock clock(1700000000);
        Calls calls;
        PortHandler handler(30, port.config, standIns(calls, clock));
        try {
            handler.start();
        } catch (const StopLoop&) {
        }
        return calls;
    }
    RelayPort port{1};
};

TEST_F(ProtocolChoice, PortModeAndConnectionTypeChooseTheProtocol) {
    struct Case {
        int portMode, type;
        std::vector<std::string> ran;
    } cases[] = {
        {4, 10, {"sl7000"}},          // mode 4 wins over a mail type
        {5, 2, {"uppd"}},
        {6, 12, {"direct"}},          // mode 6 always runs the direct channel
        {10, 11, {"mail"}},           // a mail type wins over mode 10
        {1, 12, {"mail"}},
        {3, 13, {"mail"}},
        {10, 2, {"quorvel"}},
        {10, 16, {"quorvel"}},        // "Mail" is not a mail type
        {2, 14, {"gprs", "iec104"}},  // the PPP link first
        {1, 14, {"gprs", "iec104"}},
        {2, 15, {"iec104"}},          // only "GPRS" exactly
        {2, 2, {"iec104"}},
        {0, 2, {"iec104"}},
        {7, 1, {"iec104"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ran, run(c.portMode, c.type).names) << "mode " << c.portMode << " type " << c.type;
    }
}

// The protocols open the data base on their own: a handle kept from reading
// the port row would hold the file for the worker's whole life, and a file
// replaced on disk would never give its space back.
TEST_F(ProtocolChoice, NoProtocolRunsWithTheHandleThePortRowWasReadWith) {
    port.sql("DELETE FROM t_Ports WHERE idPorts = 30;");
    port.addPort(30, 0, 2, "127.0.0.1", 2404);
    testing_support::FakeClock clock(1700000000);
    Calls calls;
    ProtocolEntries entries = standIns(calls, clock);
    std::vector<std::string> held;
    auto heldNow = [&held, this] {
        for (const std::string& file : testing_support::openFilesUnder(port.dbPath)) held.push_back(file);
    };
    for (ProtocolEntries::Entry* entry : {&entries.sl7000, &entries.direct, &entries.mail, &entries.quorvel,
                                          &entries.iec104}) {
        *entry = [heldNow, inner = *entry](PortContext& context) {
            heldNow();
            inner(context);
        };
    }
    entries.uppdSession = [heldNow, inner = entries.uppdSession](PortContext& context, long day) {
        heldNow();
        return inner(context, day);
    };
    const struct {
        int portMode, type;
    } ports[] = {{4, 2}, {5, 2}, {6, 2}, {1, 12}, {10, 2}, {2, 2}, {2, 14}};
    for (const auto& p : ports) {
        port.sql("UPDATE t_Ports SET PortMode = " + std::to_string(p.portMode) +
                 ", idTypePort = " + std::to_string(p.type) + " WHERE idPorts = 30;");
        try {
            PortHandler(30, port.config, entries).start();
        } catch (const StopLoop&) {
        }
    }
    EXPECT_EQ(calls.names, (std::vector<std::string>{"sl7000", "uppd", "direct", "mail", "quorvel", "iec104", "gprs",
                                                     "iec104"}));
    EXPECT_EQ(held, std::vector<std::string>{});
}

TEST_F(ProtocolChoice, TableMatchesTheHandlersChoice) {
    struct Case {
        int portMode;
        const char* type;
        ProtocolKind kind;
    } cases[] = {
        {4, "MAIL", ProtocolKind::SL7000Emulation}, {5, "mail", ProtocolKind::UppdClient},
        {6, "MAIL_GPRS", ProtocolKind::DirectChannel}, {10, "mail_gprs", ProtocolKind::MailMakets},
        {10, "Ethernet", ProtocolKind::QuorvelServer}, {2, "GPRS", ProtocolKind::Iec104Station},
        {1, "MAIL ", ProtocolKind::Iec104Station},
    };
    for (const Case& c : cases) EXPECT_EQ(c.kind, outprotocol::chooseProtocol(c.portMode, c.type)) << c.type;
}

TEST_F(ProtocolChoice, DirectChannelAndQuorvelStartAfterTheTimeOffset) {
    EXPECT_EQ(std::vector<long>{45000}, run(6, 2).sleptMs);
    EXPECT_EQ(std::vector<long>{45000}, run(10, 2).sleptMs);
    EXPECT_EQ(std::vector<long>{0}, run(2, 2).sleptMs);
}

TEST_F(ProtocolChoice, UppdWithAStartModeMakesItsFirstExchangeOnePeriodLater) {
    EXPECT_EQ(std::vector<long>{0}, run(5, 2, 0).sleptMs);
    EXPECT_EQ(std::vector<long>{15 * 60 * 1000}, run(5, 2, 1).sleptMs);
    // A period of 0 would spin the loop and fill the log: a minute at least.
    EXPECT_EQ(std::vector<long>{60 * 1000}, run(5, 2, 1, 0).sleptMs);
}

// A port string longer than its field is named in the worker's own log as
// in the data-base layer's: a UPPD port's login@password with the password
// masked, a mail port's subject (not a secret) whole.
TEST_F(ProtocolChoice, ACutPortStringIsNamedInTheWorkersLogWithOnlyItsSecretMasked) {
    std::string subject;
    for (int i = 0; i < 60; ++i) subject += "Ж";
    const std::string password(120, 'p');
    const struct {
        int portMode, type;
        std::string modemstr, shown;
    } cases[] = {
        {5, 2, "oper@" + password, "cut to 103 bytes: \"oper@***\""},
        {1, 12, subject, "cut to 102 bytes: \"" + subject.substr(0, 102) + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.portMode);
        port.sql("DELETE FROM t_Ports WHERE idPorts = 30;");
        port.addPort(30, c.portMode, c.type, "127.0.0.1", 2404);
        port.sql("UPDATE t_Ports SET ModemStr = '" + c.modemstr + "' WHERE idPorts = 30;");
        testing_support::FakeClock clock(1700000000);
        Calls calls;
        try {
            PortHandler(30, port.config, standIns(calls, clock)).start();
        } catch (const StopLoop&) {
        }
        const std::string log = port.logText();
        EXPECT_EQ(testing_support::countOf(
                      log, "[warning]: Relayworker.    The text of the port string does not fit its field and is " +
                               c.shown + "\r\n"),
                  1u)
            << log;
        EXPECT_EQ(log.find("pppp"), std::string::npos);
    }
}

// A session sends yesterday's date, also in the first hour after a 23-hour
// day and in the last hour of a 25-hour one, where a day back in seconds is
// another date.
TEST_F(ProtocolChoice, AUppdSessionSendsYesterdaysDateAcrossAClockChange) {
    using testing_support::localTime;
    testing_support::PinnedTimeZone zone("EET-2EEST,M3.5.0/3,M10.5.0/4");
    const struct {
        long at, yesterday;
    } cases[] = {
        {localTime(2023, 3, 27, 0, 30), localTime(2023, 3, 26)},
        {localTime(2023, 10, 29, 23, 30), localTime(2023, 10, 28)},
        {localTime(2023, 10, 30, 0, 30), localTime(2023, 10, 29)},
    };
    for (const auto& c : cases) {
        port.sql("DELETE FROM t_Ports WHERE idPorts = 30;");
        port.addPort(30, 5, 2, "127.0.0.1", 2404);
        std::filesystem::remove(outprotocol::owedDaysFileFor(30, "uppd"));
        testing_support::FakeClock clock(c.at);
        port.polledUpTo(c.at);
        Calls calls;
        ProtocolEntries entries = standIns(calls, clock);
        std::vector<long> days;
        entries.uppdSession = [&days](PortContext&, long dayTime) -> int {
            days.push_back(tools::localMidnightAfter(dayTime, 0));
            throw StopLoop{};
        };
        try {
            PortHandler(30, port.config, entries).start();
        } catch (const StopLoop&) {
        }
        EXPECT_EQ(days, std::vector<long>{c.yesterday}) << tools::Converter::getDateTimeShortStr(c.at);
    }
}

TEST_F(ProtocolChoice, EmptyConnectionTypeEndsThePortWithAnError) {
    Calls calls = run(2, 99);
    EXPECT_TRUE(calls.names.empty());
    EXPECT_NE(port.logText().find("[error]: Relayworker.    Can't retrieve connection name from DB."),
              std::string::npos);
}

// The real bring-up of the PPP link with the argv recorder as the pppd of
// PATH, and the network-device table below the platform root.
class GprsStart : public ProtocolChoice {
protected:
    GprsStart() {
        port.root.makeDir("/proc/net");
        setNetDev("");
        recorder.installFirstInPath("pppd");
    }
    void setNetDev(const std::string& devices) {
        writeFile(port.root.path() + "/proc/net/dev",
                  "Inter-|   Receive\n face |bytes\n    lo:  100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n" + devices);
    }
    std::string pppdStarts() const { return recorder.starts(); }
    // The port's peer, unique to this test process.
    std::string peer = "kvr" + std::to_string(getpid());
    testing_support::ArgvRecorder recorder;
};

class HookedClock : public testing_support::FakeClock {
public:
    explicit HookedClock(std::function<void(long)> hook) : FakeClock(1700000000), hook_(std::move(hook)) {}
    void sleepMs(long milliseconds) override {
        FakeClock::sleepMs(milliseconds);
        hook_(milliseconds);
    }

private:
    std::function<void(long)> hook_;
};

TEST_F(GprsStart, StartsPppdForThePeerThenTheStation) {
    port.addPort(31, 2, 14, "127.0.0.1", 2404);
    port.sql("UPDATE t_Ports SET ModemStr = '" + peer + "' WHERE idPorts = 31;");
    int polls = 0;
    HookedClock clock([&](long ms) {
        if (ms == 6000 && ++polls == 2) setNetDev("ppp_" + peer + ": 5000 40 0 0 0 0 0 0 4000 30 0 0 0 0 0 0\n");
    });
    bool stationRan = false;
    ProtocolEntries entries = outprotocol::builtInEntries();
    entries.iec104 = [&](PortContext& context) {
        stationRan = true;
        EXPECT_EQ(31, context.portNumber);
    };
    PortHandler(31, port.config, entries).start();
    EXPECT_TRUE(stationRan);
    EXPECT_EQ("pppd call " + peer + "\n", pppdStarts());
    EXPECT_EQ(12000 + 15000, clock.totalSleptMs());
}

TEST_F(GprsStart, PppdThatNeverReturnsIsEndedAndItsStatusReported) {
    Ports row;
    std::strncpy(row.modemstr, peer.c_str(), sizeof row.modemstr - 1);
    testing_support::NeverEndingProgram hanging(port.root.file("pppd-hangs"));
    testing_support::FakeClock clock(1700000000);
    std::string failure;
    bool connected = true;
    EXPECT_TRUE(hanging.returnsWithin([&] { connected = outprotocol::GPRS_connect(row, failure, hanging.path(), 500); }))
        << "pppd was not ended";
    EXPECT_FALSE(connected);
    EXPECT_EQ("pppUp is Ahtung!!! (pppd call " + peer + " did not return within 500 ms and was ended, exit status 143)",
              failure);
    EXPECT_TRUE(hanging.childGone());
}

TEST_F(GprsStart, LinkAlreadyUpStartsNoPppdAndAFailedLinkStillStartsTheStation) {
    Ports row;
    std::strncpy(row.modemstr, peer.c_str(), sizeof row.modemstr - 1);
    setNetDev("ppp_" + peer + ": 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n");
    {
        testing_support::FakeClock clock(1700000000);
        std::string failure;
        EXPECT_TRUE(outprotocol::GPRS_connect(row, failure));
        EXPECT_EQ(0, clock.totalSleptMs());
    }
    EXPECT_EQ("", pppdStarts());

    setNetDev("");
    port.addPort(32, 2, 14, "127.0.0.1", 2404);
    port.sql("UPDATE t_Ports SET ModemStr = '" + peer + "' WHERE idPorts = 32;");
    testing_support::FakeClock clock(1700000000);
    bool stationRan = false;
    ProtocolEntries entries = outprotocol::builtInEntries();
    entries.iec104 = [&](PortContext&) { stationRan = true; };
    PortHandler(32, port.config, entries).start();
    EXPECT_TRUE(stationRan);
    const std::string start = "pppd call " + peer + "\n";
    EXPECT_EQ(start + start + start, pppdStarts());
    EXPECT_NE(port.logText().find("[error]: Relayworker.    GPRS link not up: pppUp is Ahtung!!! (ppp_" + peer +
                                  " not up; pppd call " + peer + " ended with exit status 0)"),
              std::string::npos)
        << port.logText();
}

}  // namespace

namespace {

// A daily UPPD port whose sessions fail, then succeed: the failed day is sent
// again after short, growing waits, not left behind when the next period
// sends the next day.
TEST_F(ProtocolChoice, AFailedUppdDayIsSentAgainAfterGrowingWaitsUntilItIsDelivered) {
    using outprotocol::nUPPD::cUPPD;
    port.sql("DELETE FROM t_Ports WHERE idPorts = 30;");
    port.addPort(30, 5, 2, "127.0.0.1", 2404);
    port.sql("UPDATE t_Ports SET Period = 1440, StartMode = 0 WHERE idPorts = 30;");
    const long start = 1700000000;
    const struct {
        std::vector<int> results;  // of the sessions in turn
        std::vector<long> at;      // seconds after the start
        std::vector<long> daysBack;  // the day sent, in days before the start's
        int daysKept;              // DATABASE_DEEP
        int owedBefore;            // a day owed from an earlier run, days back; 0 none
    } cases[] = {
        {{cUPPD::kFailed, cUPPD::kFinished, cUPPD::kFinished}, {0, 60, 86400}, {1, 1, 0}, 0, 0},
        {{cUPPD::kNoConnection, cUPPD::kFailed, cUPPD::kRunning, cUPPD::kFinished, cUPPD::kFinished},
         {0, 60, 180, 420, 86400}, {1, 1, 1, 1, 0}, 0, 0},
        // Past the data kept, a day is no longer tried; the next period goes on.
        {{cUPPD::kFinished, cUPPD::kFinished}, {0, 86400}, {1, 0}, 3, 5},
    };
    for (const auto& c : cases) {
        // Each case a box of its own: no ledger, no record of the date.
        const std::string ledger = outprotocol::owedDaysFileFor(30, "uppd");
        std::filesystem::remove(ledger);
        std::filesystem::remove(tools::TrustedDate::recordPathFor(port.dbPath));
        port.sql("UPDATE t_SysParam SET Val='" + std::to_string(c.daysKept) + "' WHERE ParamName='DATABASE_DEEP';");
        if (c.owedBefore > 0) {
            const long day = tools::localMidnightAfter(start, -c.owedBefore);
            std::filesystem::create_directories(std::filesystem::path(ledger).parent_path());
            // As the earlier run left it: delivery had come through the day before yesterday.
            const long through = tools::localMidnightAfter(start, -2);
            testing_support::writeFile(ledger, "through " + tools::Converter::getDateShortStr(through, "-") +
                                                   "\nday " + tools::Converter::getDateShortStr(day, "-") + " " +
                                                   std::to_string(day) + " 0 " + std::to_string(start) + " 60\n");
        }
        testing_support::FakeClock clock(start);
        // The meters were polled up to the start: the data kept reach to it.
        port.polledUpTo(start);
        std::vector<long> at, daysBack;
        Calls others;
        ProtocolEntries entries = standIns(others, clock);
        entries.uppdSession = [&](PortContext&, long dayTime) -> int {
            if (at.size() == c.results.size()) throw StopLoop{};
            at.push_back(clock.now() - start);
            daysBack.push_back(tools::localDaysBetween(dayTime, start));
            return c.results[at.size() - 1];
        };
        try {
            PortHandler(30, port.config, entries).start();
        } catch (const StopLoop&) {
        }
        EXPECT_EQ(at, c.at);
        EXPECT_EQ(daysBack, c.daysBack);
    }
    const std::string log = port.logText();
    EXPECT_NE(log.find("[error]: Relayworker.    UPPD day "), std::string::npos) << log;
    EXPECT_NE(log.find(" not delivered; next try in 120 seconds"), std::string::npos) << log;
    EXPECT_EQ(testing_support::countOf(log, "[error]: Relayworker.    UPPD day " +
                               tools::Converter::getDateShortStr(tools::localMidnightAfter(start, -5), "-") +
                               " is given up: the data base no longer keeps its day"),
              1u)
        << log;
}

}  // namespace
