// The emulated meter read by the system's own poller: Pollworker with the
// SL7000 driver on the network plug-in polls a Relayworker of port mode 4
// that serves the shared fixture, and stores into a data base of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "date_witnesses.h"
#include "emulation_fixture.h"
#include "loopback.h"
#include "supervisor_rig.h"
#include "worker_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::sqliteRows;

// The local date days before today.
fixture::Date daysAgo(int days) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_mday -= days;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    std::mktime(&local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The fixture's eight days, ending yesterday, so every event lies within the
// poll's depth and before now.
fixture::Options eightDaysToYesterday() {
    fixture::Options options;
    options.first = daysAgo(8);
    options.days = 8;
    return options;
}

// Everything the files below dir whose names start with prefix hold.
std::string logsOf(const std::string& dir, const std::string& prefix) {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            text += testing_support::readFile(entry.path().string());
    }
    return text;
}

// A process started by the test, ended with SIGTERM at the end.
struct Started {
    ~Started() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        testing_support::howItEnded(pid);
    }
    int pid = -1;
};

// The emulating worker on the fixture, and a polling port 7 whose one meter
// is the fixture's meter 1 (callnum 1, password 00000000) reached through it.
class PolledEmulation : public ::testing::Test {
protected:
    PolledEmulation() {
        for (const char* name : {"con", "pr", "log"}) fs::create_directories(poller.file(name));
        fs::copy_file(KESTROVA_BINARY_DIR "/plugins/connections/link-net.so", poller.file("con/link-net.so"));
        fs::copy_file(KESTROVA_BINARY_DIR "/plugins/drivers/meter-sl.so", poller.file("pr/meter-sl.so"));
        testing_support::makeSchemaDb(pollDb);
        testing_support::sqliteQuery(
            pollDb,
            "insert into sp_TypePort values (2, 'Ethernet');"
            "insert into sp_TypeSchet values (1, 'SL7000');"
            "insert into sp_GRCom values (1, '30', 30);"
            "insert into t_Ports (idPorts, idTypePort, IPAdres, IPPort, active, Period, RepeatCnt, ReadTm, WriteTm,"
            " TimeOffset, PortMode, StartMode) values (7, 2, '127.0.0.1', " + std::to_string(tcpPort) +
                ", 1, 15, 3, " + std::to_string(worker_test::kAnsweringMeterReadTm) + ", 50, 0, 0, 0);"
                "insert into t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, CallNum, Passw, SysPassw,"
                " NeedSync, MinSync, MaxSync, dt_start, dt_end, NP, useextparam) values"
                " (1, 1, 1, 1, 100001, 1, '00000000', '', 0, 0, 0, 0, '', '01', 1);"
                "insert into t_PortDescr values (7, 1);"
                // The journal ten days deep; a test turns on the other tables it compares.
                "insert into t_schetextparam values (1, 0, 0, 0, 0, 0), (1, 1, 0, 0, 0, 0), (1, 2, 0, 0, 0, 0),"
                " (1, 3, 1, 10, 0, 0);");
        testing_support::writeFile(pollConfig, "pathtodb:\t" + pollDb + "\npathtos3:\t" +
                                                   testing_support::sqliteLibraryPath() + "\npathtologdir:\t" +
                                                   poller.file("log") + "/\nloglevel:\ttrace\npathtocon:\t" +
                                                   poller.file("con") + "/\npathtopr:\t" + poller.file("pr") +
                                                   "/\nrdepth:\t60\n");
    }

    // Starts the emulating worker, then the poller, and waits until its
    // cycle ends; false, with the logs in the test's output, when either
    // does not get there. Both run on to the end of the test.
    bool poll() {
        // The polling workers of the box keep the record of the date beside
        // its data base; the fixture's rows end at midnight.
        testing_support::writeDateRecord(tools::TrustedDate::recordPathFor(emulation.dbPath), std::time(nullptr));
        relay.pid = testing_support::spawnProgram(KESTROVA_BINARY_DIR "/bin/Relayworker", {"30", emulation.config});
        if (!testing_support::eventually(
                [&] { return emulation.logText().find("Ожидание входящих соединений") != std::string::npos; })) {
            ADD_FAILURE() << emulation.logText();
            return false;
        }
        poller_.pid = testing_support::spawnProgram(KESTROVA_BINARY_DIR "/bin/Pollworker", {"7", pollConfig});
        if (!testing_support::eventually([&] { return pollLog().find("Initiate sleep") != std::string::npos; }, 120)) {
            ADD_FAILURE() << logsOf(poller.file("log"), "") << emulation.logText();
            return false;
        }
        return true;
    }
    std::string pollLog() const { return logsOf(poller.file("log"), "Pollworker"); }

    testing_support::PinnedTimeZone zone{"MSK-3"};
    const int tcpPort = testing_support::freePort();
    emulation_test::EmulationPort emulation{tcpPort, eightDaysToYesterday()};
    testing_support::TempDir poller;
    const std::string pollDb = poller.file("poll.db");
    const std::string pollConfig = poller.file("Pollmaster.conf");
    Started relay;
    Started poller_;
};

TEST_F(PolledEmulation, ThePollStoresTheConcentratorsClockAndTheFixturesJournalAsTheEmulationSendsIt) {
    // Two events of two SL7000 codes each beside the fixture's of one.
    emulation.addEvents(1, 13, 1, fixture::localTime(daysAgo(1), 12, 0));
    emulation.addEvents(1, 116, 1, fixture::localTime(daysAgo(1), 12, 30));
    const long before = std::time(nullptr);
    ASSERT_TRUE(poll());
    const long after = std::time(nullptr);
    const std::string log = pollLog();

    // The emulation's clock is ours, to the second.
    const std::string::size_type at = log.find("Meter time is: ");
    ASSERT_NE(std::string::npos, at) << log;
    std::tm read{};
    ASSERT_EQ(6, std::sscanf(log.c_str() + at + 15, "%d_%d_%d %d:%d:%d", &read.tm_mday, &read.tm_mon, &read.tm_year,
                             &read.tm_hour, &read.tm_min, &read.tm_sec));
    read.tm_mon -= 1;
    read.tm_year -= 1900;
    read.tm_isdst = -1;
    const long meterTime = std::mktime(&read);
    EXPECT_LE(before, meterTime);
    EXPECT_LE(meterTime, after);

    // Every event with an SL7000 counterpart comes back on its second; the
    // fixture's codes 3 to 12 have none to travel as.
    const auto expected = sqliteRows(emulation.dbPath,
                                     "select dt, IDSOB from d_Jurnal where idFiders = 1 and IDSOB in"
                                     " (1, 2, 13, 116) order by dt;");
    ASSERT_EQ(6u, expected.size());
    EXPECT_EQ(expected, sqliteRows(pollDb, "select dt, IDSOB from d_Jurnal where idFiders = 1 order by dt;"))
        << log;
}

// The billing readings come back exactly (the fixture's values are multiples
// of 1/8, whole watt-hours on the wire); the newest instantaneous values
// within the precision of their wire types, angles in whole degrees.
TEST_F(PolledEmulation, ThePollStoresTheFixturesBillingReadingsAndNewestInstantaneousValues) {
    testing_support::sqliteQuery(pollDb, "update t_schetextparam set active = 1 where idTable in (1, 2);");
    ASSERT_TRUE(poll());
    const std::string log = pollLog();

    const std::string periods = "select DT, Dr, Zn1, Zn2, Zn3, Zn4 from d_AUTOREAD where idFiders = 1 and tp = 0"
                                " order by DT, Dr;";
    const auto expectedPeriods = sqliteRows(emulation.dbPath, periods);
    ASSERT_EQ(32u, expectedPeriods.size());
    EXPECT_EQ(expectedPeriods, sqliteRows(pollDb, periods)) << log;
    // The current readings are stored at the time of the poll.
    const std::string current = "select Dr, Zn1, Zn2, Zn3, Zn4 from d_AUTOREAD where idFiders = 1 and tp = 1"
                                " order by Dr;";
    EXPECT_EQ(sqliteRows(emulation.dbPath, current), sqliteRows(pollDb, current)) << log;

    const std::string values = "select IA, IB, IC, UA, UB, UC, FREQ, PFANGA, PFANGB, PFANGC, PHANGB, PHANGC"
                               " from d_multim where idFiders = 1 order by dt desc limit 1;";
    const auto expected = sqliteRows(emulation.dbPath, values);
    const auto polled = sqliteRows(pollDb, values);
    ASSERT_EQ(1u, expected.size());
    ASSERT_EQ(1u, polled.size()) << log;
    // Currents in mA, voltages and the frequency in tenths, angles in whole degrees.
    const double precision[] = {0.0005, 0.0005, 0.0005, 0.05, 0.05, 0.05, 0.05};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_NEAR(std::stod(expected[0][i]), std::stod(polled[0][i]), precision[i]) << values << " column " << i;
    }
    for (std::size_t i = 7; i < 12; ++i) {
        EXPECT_EQ(std::trunc(std::stod(expected[0][i])), std::stod(polled[0][i])) << values << " column " << i;
    }
}

}  // namespace
