// The billing readings of the emulated meter polled end to end: Pollworker
// with the SL7000 driver over the network plug-in reads a Relayworker of
// port mode 4 and stores what it serves into a second data base.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "emulation_fixture.h"
#include "fixture_support.h"
#include "loopback.h"
#include "sqlite_cli.h"
#include "supervisor_rig.h"
#include "utils.h"

namespace {

namespace fs = std::filesystem;

// Both paths end in a slash, so a program or plug-in name can be appended as it stands.
// KESTROVA_BINARY_DIR has to be a string literal set by the build, because it is joined to the
// next literal at compile time.
const std::string kBin = KESTROVA_BINARY_DIR "/bin/";
const std::string kPlugins = KESTROVA_BINARY_DIR "/plugins/";

// Rows of d_AUTOREAD as the shell prints them: DT|Dr|Zn1|Zn2|Zn3|Zn4.
std::vector<std::vector<double>> readings(const std::string& db, int feeder, int tp) {
    // The feeder number is not among the six columns, so rows of feeder 901 in one data base can
    // be compared with rows of feeder 1 in the other. The order by DT and Dr makes that comparison
    // independent of the order of insertion.
    std::vector<std::vector<double>> rows;
    for (const auto& row : testing_support::sqliteRows(
             db, "select DT, Dr, Zn1, Zn2, Zn3, Zn4 from d_AUTOREAD where idFiders = " + std::to_string(feeder) +
                     " and tp = " + std::to_string(tp) + " order by DT, Dr;")) {
        std::vector<double> values;
        // std::stod throws on an empty field, so a NULL in one of these columns ends the test with
        // an exception instead of passing as 0.
        for (const std::string& field : row) values.push_back(std::stod(field));
        rows.push_back(values);
    }
    return rows;
}

// The polling side: its own data base with meter 1 on feeder 1 reached as
// callnum 17 through port 7, billing readings due only.
class PollingPort {
public:
    explicit PollingPort(int tcpPort) {
        testing_support::makeSchemaDb(db);
        // The rows hang together by their numbers: port 7 is the argument Pollworker is started
        // with, t_PortDescr ties it to meter 1, and meter 1 stores under feeder 1, which the test
        // reads back.
        sql("insert into sp_TypePort values (2, 'Ethernet');"
            "insert into sp_TypeSchet values (1, 'SL7000');"
            "insert into sp_GRCom values (1, '30', 30);"
            "insert into t_Ports (idPorts, idTypePort, IPAdres, IPPort, active, Period, RepeatCnt, ReadTm, WriteTm,"
            " TimeOffset, PortMode, StartMode) values (7, 2, '127.0.0.1', " + std::to_string(tcpPort) +
            ", 1, 15, 3, 5000, 50, 0, 0, 0);"
            "insert into t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, CallNum, Passw, SysPassw,"
            " NeedSync, MinSync, MaxSync, dt_start, dt_end, NP, useextparam)"
            " values (1, 1, 1, 1, 123456, 17, 'ABCDEFGH', '', 0, 0, 0, 0, '', '01', 1);"
            "insert into t_PortDescr values (7, 1);"
            "insert into t_schetextparam values (1, 1, 1, 0, 0, 0);");
        // The directories come first: copy_file does not create a missing parent, and logText()
        // throws if the log directory does not exist.
        for (const char* name : {"con", "pr", "log"}) fs::create_directories(root.file(name));
        fs::copy_file(kPlugins + "connections/link-net.so", root.file("con/link-net.so"));
        fs::copy_file(kPlugins + "drivers/meter-sl.so", root.file("pr/meter-sl.so"));
        testing_support::writeFile(config, "pathtodb:\t" + db + "\npathtos3:\t" +
                                               testing_support::sqliteLibraryPath() + "\npathtologdir:\t" +
                                               root.file("log") + "/\nloglevel:\ttrace\npathtocon:\t" +
                                               root.file("con") + "/\npathtopr:\t" + root.file("pr") +
                                               "/\nrdepth:\t60\n");
    }

    std::string sql(const std::string& statements) const { return testing_support::sqliteQuery(db, statements); }
    // The files are joined in whatever order the directory iterator yields them, so search the
    // text for a message but do not rely on the order of messages from different files.
    std::string logText() const {
        std::string text;
        for (const auto& entry : fs::recursive_directory_iterator(root.file("log"))) {
            if (entry.is_regular_file()) text += testing_support::readFile(entry.path().string());
        }
        return text;
    }

    // Must stay declared before db and config: members are initialised in order of declaration,
    // and both initialisers call root.file().
    testing_support::TempRoot root;
    const std::string db = root.file("polled.db");
    const std::string config = root.file("Pollmaster.conf");
};

// A started program, stopped at the end of the test.
class Started {
public:
    Started(const std::string& program, const std::vector<std::string>& args)
        : pid_(testing_support::spawnProgram(program, args)) {}
    ~Started() {
        // A pid of 0 or below would make kill() address a process group or more, so only a real
        // child is signalled.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            testing_support::howItEnded(pid_);
        }
    }
    // A copy would signal the same pid a second time from its own destructor.
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

private:
    int pid_;
};

TEST(BillingEndToEnd, PolledPeriodsAndCurrentReadingsMatchTheServedDataBase) {
    const int tcpPort = testing_support::freePort();
    emulation_test::EmulationPort served(tcpPort);
    // Five periods at the last local midnights and the current readings,
    // values that survive the trip through watt-hours.
    const long today = tools::Converter::EmptyTime(std::time(nullptr));
    // The fractions are eighths of a kWh, so they are whole watt-hours and exact as doubles: day
    // 0, direction 1 has the total 5001.125, which is 5001125 Wh. That is what allows the
    // comparison with plain equality below.
    std::string rows;
    for (int day = 0; day < 5; ++day) {
        for (int dr = 1; dr <= 4; ++dr) {
            rows += "INSERT INTO d_AUTOREAD VALUES (901, " + std::to_string(today - 86400L * day) + ", " +
                    std::to_string(dr) + ", " + std::to_string(5000.125 - day * 10 + dr) + ", " +
                    std::to_string(1000.5 + dr) + ", " + std::to_string(2000.25 + dr) + ", " +
                    std::to_string(1999.375 - dr) + ", 0);";
        }
    }
    // The last column, tp, is 1 here and 0 for the periods above; readings() selects by it, so
    // these four rows do not add to the twenty periods.
    for (int dr = 1; dr <= 4; ++dr) {
        rows += "INSERT INTO d_AUTOREAD VALUES (901, " + std::to_string(today + 60) + ", " + std::to_string(dr) +
                ", " + std::to_string(5100.5 + dr) + ", " + std::to_string(1100.25 + dr) + ", " +
                std::to_string(2100.75 + dr) + ", " + std::to_string(1899.5 + dr) + ", 1);";
    }
    served.sql(rows);

    // Declared after served and therefore destroyed before it: the relay is stopped while its data
    // base and configuration still exist.
    Started relay(kBin + "Relayworker", {"30", served.config});
    ASSERT_TRUE(testing_support::eventually(
        [&] { return served.logText().find("Ожидание входящих соединений") != std::string::npos; }, 30))
        << served.logText();

    PollingPort polling(tcpPort);
    {
        // The inner scope stops the poller before its data base is read. The awaited log line is
        // the sign that all requests of the round are through.
        Started poll(kBin + "Pollworker", {"7", polling.config});
        ASSERT_TRUE(testing_support::eventually(
            [&] { return polling.logText().find("All data has been requested. Initiate sleep") != std::string::npos; },
            120))
            << polling.logText();
    }

    const auto servedPeriods = readings(served.dbPath, 901, 0);
    const auto polledPeriods = readings(polling.db, 1, 0);
    // Five days of four directions give 20 rows. The count is asserted first, since two empty
    // lists would compare equal.
    ASSERT_EQ(20u, polledPeriods.size()) << polling.logText();
    EXPECT_EQ(servedPeriods, polledPeriods);

    // The current readings are stored at the time of the poll.
    const auto servedCurrent = readings(served.dbPath, 901, 1);
    const auto polledCurrent = readings(polling.db, 1, 1);
    ASSERT_EQ(4u, polledCurrent.size()) << polling.logText();
    for (std::size_t i = 0; i < 4; ++i) {
        // begin() + 1 leaves out DT, the one column that may differ, and still compares Dr and the
        // four Zn values.
        EXPECT_EQ(std::vector<double>(servedCurrent[i].begin() + 1, servedCurrent[i].end()),
                  std::vector<double>(polledCurrent[i].begin() + 1, polledCurrent[i].end()))
            << i;
    }
}

}  // namespace
