// The Pollworker program itself, run as a process on a port of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clock/calendardays.h"
#include "clock/dayoftries.h"
#include "clock/trusteddate.h"
#include "date_witnesses.h"
#include "energo9meter.h"
#include "helpers/epqs_secrets.h"
#include "iecbus.h"
#include "iecmeter.h"
#include "mercurymeter.h"
#include "meter_acting_on_bytes.h"
#include "meterengine.h"
#include "meterserver.h"
#include "nikmeter.h"
#include "sl7000meter.h"
#include "utils.h"
#include "waiting.h"
#include "worker_fixture.h"

extern char** environ;

namespace {

using testing_support::localTime;
using testing_support::PinnedTimeZone;
using testing_support::readFile;
using worker_test::Ext;
using worker_test::Meter;
using worker_test::WorkerPort;

const std::string kProgram = KESTROVA_BINARY_DIR "/bin/Pollworker";
const std::string kProgramWithShortPauses = KESTROVA_BINARY_DIR "/tests/helpers/pollworker_hurried";
const std::string kMeterSim = KESTROVA_BINARY_DIR "/bin/meter-sim";
const std::string kPlugins = KESTROVA_BINARY_DIR "/plugins/";
constexpr int kTimedOut = -1000;

// A program with its arguments, standard output into outFile (and standard
// error into errFile when one is given), with the variables given before this
// process's environment, so that they hold.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outFile,
                   const std::string& errFile = "", std::vector<std::string> variables = {}) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    for (char** variable = environ; *variable; ++variable) envp.push_back(*variable);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!errFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

pid_t startWorker(const std::vector<std::string>& args, const std::string& outFile) {
    return startProgram(kProgram, args, outFile);
}

// The same program linked with a clock whose fixed pauses last a twentieth:
// the drivers' pauses between sessions and before packets (half a minute
// after a ZMD's disconnect) then cost little, while every wait for a reply
// and both clocks keep their real length, so the simulated meters, on the
// real clock, see the program as they see the one built for the box.
pid_t startPollingWorker(const std::vector<std::string>& args, const std::string& outFile) {
    return startProgram(kProgramWithShortPauses, args, outFile, "", {"KESTROVA_TEST_SHORT_PAUSES=20"});
}

// The exit status, waiting within the guard in real time; a process still
// running then is killed and reported as kTimedOut.
int exitStatus(pid_t pid) {
    int status = 0;
    if (testing_support::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }))
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return kTimedOut;
}

// A started process, killed at the end of the test if it still runs.
class Running {
public:
    explicit Running(pid_t pid) : pid_(pid) {}
    ~Running() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    void signal(int number) const { kill(pid_, number); }
    int exitStatus() {
        const int status = ::exitStatus(pid_);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

bool waitFor(const std::function<bool()>& found) { return testing_support::eventually(found); }

bool waitForLog(const WorkerPort& port, const std::string& text) {
    return waitFor([&] { return port.logged(text); });
}

// A port of the real program, on the real clock.
class RealPort : public WorkerPort {
public:
    int run(const std::vector<std::string>& args) { return exitStatus(startWorker(args, dir.file("out"))); }
    std::string out() const { return readFile(dir.file("out")); }

    PinnedTimeZone zone{"MSK-3"};
};

TEST(Pollworker, PrintsItsVersionForMinusV) {
    RealPort port;
    EXPECT_EQ(port.run({"-v"}), 0);
    EXPECT_EQ(port.out(), "1.0.8\n");
}

TEST(Pollworker, EndsWithoutALogOnABadCommandLineOrConfiguration) {
    struct {
        const char* what;
        std::map<std::string, std::string> config;
        std::vector<std::string> args;  // "CONFIG" stands for the configuration file
        int status;
    } cases[] = {
        {"no argument", {}, {}, 255},
        {"one argument", {}, {"7"}, 255},
        {"no configuration file", {}, {"7", "/nonexistent/Pollmaster.conf"}, 254},
        {"no paths, no depth", {{"pathtocon", ""}, {"pathtopr", ""}, {"pathtologdir", ""}, {"rdepth", ""}},
         {"7", "CONFIG"}, 253},
        // Past the check, the empty data-base path ends the polling cycle.
        {"only a depth", {{"pathtocon", ""}, {"pathtopr", ""}, {"pathtologdir", ""}, {"rdepth", "5"},
          {"pathtodb", ""}}, {"7", "CONFIG"}, 252},
    };
    for (auto& c : cases) {
        RealPort port;
        port.writeConfig(c.config);
        for (std::string& arg : c.args) {
            if (arg == "CONFIG") arg = port.config;
        }
        EXPECT_EQ(port.run(c.args), c.status) << c.what;
        EXPECT_EQ(port.logText(), "") << c.what;
        EXPECT_EQ(port.out(), "") << c.what;
    }
}

TEST(Pollworker, NamesItsLogByThePortNumberAndEndsWhenThePortHasNoMeter) {
    for (const auto& [id, number] : {std::pair{"7", "07"}, std::pair{"12", "12"}}) {
        RealPort port;
        port.sql("insert into t_Ports (idPorts, idTypePort, active, Period, PortMode) values (12, 2, 1, 15, 0);");
        EXPECT_EQ(port.run({id, port.config}), 0) << id;
        EXPECT_EQ(port.logFiles(), std::set<std::string>{"Pollworker_id" + std::string(number) + ".log"});
        const std::string log = port.logText();
        EXPECT_NE(log.find(" : [info]: Poller    \r\n"), std::string::npos) << log;
        EXPECT_NE(log.find(" : [info]: Poller   ********** STARTING KESTROVA v1.0.24 - CORVAN **********\r\n"),
                  std::string::npos);
        EXPECT_NE(log.find(" : [info]: Poller   Pollworker " + std::string(number) + " has been started\r\n"),
                  std::string::npos);
        EXPECT_NE(log.find(" : [info]:    There are no meters on port. Terminated\r\n"), std::string::npos);
    }
}

TEST(Pollworker, SaysOnceOnStandardErrorThatItsLogRootCannotBeUsed) {
    RealPort port;
    const std::string missing = port.dir.file("missing") + "/";
    port.writeConfig({{"pathtologdir", missing}});
    const std::string errFile = port.dir.file("err");
    EXPECT_EQ(exitStatus(startProgram(kProgram, {"7", port.config}, port.dir.file("out"), errFile)), 0);
    const std::string err = readFile(errFile);
    EXPECT_EQ(testing_support::countOf(err, "Log directory "), 1u) << err;
    EXPECT_EQ(err.rfind("Log directory " + missing, 0), 0u) << err;
    EXPECT_NE(err.find("(No such file or directory): nothing is logged there\n"), std::string::npos) << err;
}

TEST(Pollworker, LogsWhyItsSqliteLibraryDidNotLoad) {
    RealPort port;
    const std::string library = port.dir.file("missing/libsqlite3.so.0");
    port.writeConfig({{"pathtos3", library}});
    EXPECT_EQ(port.run({"7", port.config}), 0);
    const std::string log = port.logText();
    EXPECT_NE(log.find("[error]:    SQLite library not loaded: " + library + ": cannot open shared object file"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[fatal error]:    Can't open DataBase file. Requesting procedure will be terminated"),
              std::string::npos);
}

TEST(Pollworker, StoresOnePassOfItsMetersAndStopsOnSigterm) {
    RealPort port;
    const long now = tools::now();
    const long slot = now / 1800 * 1800;
    const auto text = [](long value) { return std::to_string(value); };

    port.addMeter(worker_test::meter(1, 2001, 1));
    port.addMeter(worker_test::meter(2, 2002, 2));
    port.addMeter(worker_test::meter(3, 2003, 3));
    for (int table : {0, 1, 2, 3}) port.addExt(2, Ext{table});
    port.script(2001, "handshake fail\ngr " + text(slot) + " 1 1 9\n");
    port.script(2002, "gr " + text(slot - 3600) + " 1 1 1.5\ngr " + text(slot - 1800) + " 2 1 2.5\nau " +
                          text(slot - 3600) + " 1 10 5 5 0 0\nau " + text(now) + " 1 11 6 5 0 1\nmultim " +
                          text(now) + " 1 230\nnull journal\n");
    port.script(2003, "clock -400\njournal " + text(slot) + " 5\n");

    Running worker(startWorker({"7", port.config}, port.dir.file("out")));
    ASSERT_TRUE(waitForLog(port, "Initiate sleep")) << port.logText();

    EXPECT_EQ(port.sql("select idFiders, DT, Dr, VAL from d_GR order by DT;"),
              "2|" + text(slot - 3600) + "|1|1.5\n2|" + text(slot - 1800) + "|1|2.5");
    EXPECT_EQ(port.sql("select idFiders, DT, Zn1, tp from d_AUTOREAD order by tp;"),
              "2|" + text(slot - 3600) + "|10.0|0\n2|" + text(now) + "|11.0|1");
    EXPECT_EQ(port.sql("select idFiders, dt, WA from d_multim;"), "2|" + text(now) + "|230.0");
    EXPECT_EQ(port.sql("select count(*) from d_Jurnal;"), "0");
    for (int table : {0, 1, 2}) EXPECT_GE(port.lastconn(2, table), now) << table;
    EXPECT_EQ(port.lastconn(2, 3), 0);

    const std::string log = port.logText();
    EXPECT_NE(log.find("[error]:    Can't connect to meter. This meter will be skip."), std::string::npos);
    EXPECT_NE(log.find("[info]:    Begin requesting procedure with meter serial: 2002 lastAu = "), std::string::npos);
    EXPECT_NE(log.find("[info]:    Add data to Graph (count=2)"), std::string::npos);
    EXPECT_NE(log.find("[info]:    Nothing to add. No data from meter."), std::string::npos);
    EXPECT_NE(log.find("[error]:     Meter time and local time difference is too big. Meter time = "),
              std::string::npos);
    EXPECT_NE(log.find("[info]:    Requesting procedure has been finished with errors. Initiate sleep"),
              std::string::npos);

    worker.signal(SIGTERM);
    EXPECT_EQ(worker.exitStatus(), 1);
    EXPECT_TRUE(port.logged(" : [info]: Poller   Has been stop by Pollmaster\r\n"));
}

TEST(Pollworker, LogsACrashAndEndsWithStatusMinusOne) {
    RealPort port;
    port.addMeter(Meter{});
    Running worker(startWorker({"7", port.config}, port.dir.file("out")));
    ASSERT_TRUE(waitForLog(port, "Initiate sleep"));
    worker.signal(SIGSEGV);
    EXPECT_EQ(worker.exitStatus(), 255);
    EXPECT_TRUE(port.logged(" : [fatal error]: Poller   "
                            "Error while accessing memory. Program will be terminated and restart\r\n"));
}

// The loopback port the started meter-sim serves on, "" when it did not say.
std::string servedTcpPort(const RealPort& port) {
    std::string tcpPort;
    waitFor([&] {
        const std::string served = readFile(port.dir.file("meter.out"));
        if (served.rfind("tcp 127.0.0.1:", 0) == 0) tcpPort = served.substr(14, served.find('\n') - 14);
        return !tcpPort.empty();
    });
    return tcpPort;
}

// Waits until the meter-sim program started with its output in meter.out
// serves, then installs the TCP connection and the driver plug-in and points
// the port at the meter. False when it never served.
bool pollThroughMeterSim(const RealPort& port, const std::string& driverFile, const std::string& driverName) {
    const std::string tcpPort = servedTcpPort(port);
    if (tcpPort.empty()) return false;
    port.pollOverTcp(driverFile, driverName, tcpPort);
    return true;
}

// The worker with the real TCP connection and a driver plug-in, polling the
// meter-sim meter of simArgs: every table of the meter lands in the data base.
// Days deep is each table's depth (0: the worker's default).
void pollsEveryTableOf(const std::vector<std::string>& simArgs, const std::string& plugin, const std::string& typeName,
                       const Meter& meter, RealPort& port, int daysDeep = 0) {
    std::vector<std::string> args = simArgs;
    args.insert(args.end(), {"--tcp", "0"});
    Running sim(startProgram(kMeterSim, args, port.dir.file("meter.out")));
    ASSERT_TRUE(pollThroughMeterSim(port, plugin, typeName));
    port.addMeter(meter);
    for (int table : {0, 1, 2, 3}) port.addExt(1, Ext{table, 1, daysDeep});

    Running worker(startPollingWorker({"7", port.config}, port.dir.file("out")));
    EXPECT_TRUE(waitForLog(port, "All data has been requested. Initiate sleep")) << port.logText();
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.exitStatus(), 1);

    for (const char* table : {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"})
        EXPECT_NE(port.sql(std::string("select count(*) from ") + table + " where idFiders = 1;"), "0") << table;
    for (int table : {0, 1, 2, 3}) EXPECT_NE(port.lastconn(1, table), 0) << table;
}

TEST(Pollworker, ReadsASimulatedSl7000ThroughTheInstalledPlugins) {
    RealPort port;
    Meter sl7000;
    sl7000.callnum = 17;
    pollsEveryTableOf({"--meter", "sl7000", "--address", "17"}, "meter-sl.so", "SL7000", sl7000, port);
}

// The NIK meter keeps the default password, which no log shows.
TEST(Pollworker, ReadsASimulatedNikThroughTheInstalledPlugins) {
    RealPort port;
    Meter nik;
    nik.serial = 12345678;
    pollsEveryTableOf({"--meter", "nik"}, "meter-nik.so", "NIK", nik, port);
    EXPECT_EQ(port.logText().find("6085137490316857"), std::string::npos);
}

// The Energo9 and Mercury meters the meter-sim program serves by name.
TEST(Pollworker, ReadsTheEnergo9AndMercuryMetersOfTheMeterSimProgram) {
    {
        RealPort port;
        Meter energo9;
        energo9.serial = 31000042;
        pollsEveryTableOf({"--meter", "energo9-newer"}, "meter-energo9.so", "Energo9", energo9, port, 1);
    }
    RealPort port;
    Meter mercury;
    mercury.callnum = 45;
    mercury.passw = "123456";
    pollsEveryTableOf({"--meter", "mercury-230", "--address", "45"}, "meter-mercury.so", "Mercury", mercury, port, 1);
}

constexpr long kSlot = 1800;
constexpr long kPass = 60;

long secondsIntoTheSlot(long now) {
    const time_t value = static_cast<time_t>(now);
    std::tm wall{};
    localtime_r(&value, &wall);
    return (wall.tm_min * 60L + wall.tm_sec) % kSlot;
}

// The time for a test that sets a meter clock off: a pass begun in a slot's
// last minute can meet the host's clock in the next slot while the meter's is
// still in this one, so such a test waits for the next slot to begin.
long nowWithRoomInTheSlot() {
    const long intoSlot = secondsIntoTheSlot(tools::now());
    if (intoSlot + kPass >= kSlot) std::this_thread::sleep_for(std::chrono::seconds(kSlot - intoSlot + 1));
    return tools::now();
}

// A meter clock is set only while it and ours share a half-hour profile slot;
// a clock `seconds` off to the side that keeps them together through a pass
// begun at `now` (from nowWithRoomInTheSlot).
long offsetWithinTheSlot(long now, long seconds) {
    return secondsIntoTheSlot(now) + seconds + kPass < kSlot ? seconds : -seconds;
}

// The worker with the ZMD_IEC driver polling the simulated ZMD in IEC mode,
// over loopback TCP and over a pseudo-terminal as the serial port: the four
// tables land, the clock is set with the default password, and that password
// shows nowhere, in text or in hex.
TEST(Pollworker, ReadsASimulatedZmdIecOverTcpAndSerialLine) {
    const std::string password = "73915482";
    for (bool serial : {false, true}) {
        RealPort port;
        testing_support::TempRoot root;
        const std::string offset = std::to_string(offsetWithinTheSlot(nowWithRoomInTheSlot(), 3));
        std::vector<std::string> args{"--meter", "zmd-iec", "--clock-offset", offset};
        if (serial) {
            root.makeDir("/dev");
            args.insert(args.end(), {"--pty", "--link", "/dev/ttyM0"});
        } else {
            args.insert(args.end(), {"--tcp", "0"});
        }
        Running meter(startProgram(kMeterSim, args, port.dir.file("meter.out")));
        std::string served;
        ASSERT_TRUE(waitFor([&] {
            served = readFile(port.dir.file("meter.out"));
            return served.find('\n') != std::string::npos;
        }));
        const std::string link = serial ? "link-com.so" : "link-net.so";
        std::filesystem::copy_file(kPlugins + "connections/" + link, port.dir.file("con/" + link));
        std::filesystem::copy_file(kPlugins + "drivers/meter-zmd-iec.so", port.dir.file("pr/meter-zmd-iec.so"));
        port.sql(std::string("update sp_TypePort set NameTypePort = '") + (serial ? "RS" : "Ethernet") +
                 "' where idTypePort = 2;"
                 "update sp_TypeSchet set NameTypeSchet = 'ZMD_IEC' where idTypeSchet = 1;"
                 "update t_Ports set RSPort = 1, RSSpeed = 9600, ReadTm = " +
                 std::to_string(worker_test::kAnsweringMeterReadTm) + ", IPPort = " +
                 (serial ? std::string("0") : served.substr(14, served.find('\n') - 14)) + ";");
        Meter zmd;
        zmd.needsync = 1;
        zmd.minsync = 1;
        zmd.maxsync = 600;
        port.addMeter(zmd);
        for (int table : {0, 1, 2, 3}) port.addExt(1, Ext{table, 1, 2});

        Running worker(startPollingWorker({"7", port.config}, port.dir.file("out")));
        EXPECT_TRUE(waitForLog(port, "Initiate sleep")) << port.logText();
        worker.signal(SIGTERM);
        EXPECT_EQ(worker.exitStatus(), 1);

        for (const char* table : {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"}) {
            EXPECT_NE(port.sql(std::string("select count(*) from ") + table + " where idFiders = 1;"), "0")
                << table << (serial ? " serial" : " tcp") << port.logText();
        }
        EXPECT_EQ(port.sql("select count(*) from d_AUTOREAD where tp = 1;"), "4");
        EXPECT_EQ(port.sql("select count(distinct Dr) from d_GR;"), "4");
        const std::string log = port.logText();
        EXPECT_NE(log.find("P1<STX>(***)"), std::string::npos) << log;
        for (const std::string& text : {log, port.out(), readFile(port.dir.file("meter.out"))}) {
            for (const char* form : {"73915482", "3733393135343832", "37 33 39 31 35 34 38 32"}) {
                EXPECT_EQ(text.find(form), std::string::npos) << form;
            }
        }
    }
}

// The worker with the Alpha class plug-ins polling a simulated EA or Alpha
// meter: the driver's tables land, and neither the password nor the meter's
// key reaches the log, as text or in a frame dump.
struct AlphaClassMeter {
    const char* simulated;
    const char* plugin;
    const char* typeName;
    int node;
    std::vector<int> tables;
};

class PollworkerAlphaClass : public ::testing::TestWithParam<AlphaClassMeter> {};

TEST_P(PollworkerAlphaClass, ReadsTheSimulatedMeterWithoutShowingItsSecrets) {
    const AlphaClassMeter& m = GetParam();
    RealPort port;
    Running meter(startProgram(kMeterSim, {"--meter", m.simulated, "--tcp", "0"}, port.dir.file("meter.out")));
    const std::string tcpPort = servedTcpPort(port);
    ASSERT_FALSE(tcpPort.empty());
    port.pollOverTcp(m.plugin, m.typeName, tcpPort);
    Meter alpha;
    alpha.callnum = m.node;
    port.addMeter(alpha);
    for (int table : m.tables) port.addExt(1, Ext{table});

    Running worker(startPollingWorker({"7", port.config}, port.dir.file("out")));
    EXPECT_TRUE(waitForLog(port, "All data has been requested. Initiate sleep")) << port.logText();
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.exitStatus(), 1);

    const char* names[] = {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"};
    for (int table : m.tables) {
        EXPECT_NE(port.sql(std::string("select count(*) from ") + names[table] + " where idFiders = 1;"), "0")
            << names[table];
        EXPECT_NE(port.lastconn(1, table), 0) << table;
    }
    const std::string output = port.logText() + port.out();
    EXPECT_NE(output.find(">> 02 18 01 00 04 ** ** ** ** "), std::string::npos);  // the dumps were written
    EXPECT_EQ(output.find("5173"), std::string::npos);
    EXPECT_EQ(output.find("12 34 56 78"), std::string::npos);
    EXPECT_EQ(output.find("73 51"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Drivers, PollworkerAlphaClass,
                         ::testing::Values(AlphaClassMeter{"ea", "meter-ea.so", "ABBEAlpha1_1", 23, {0, 1, 2, 3}},
                                           AlphaClassMeter{"alpha", "meter-alpha.so", "ALPHA", 45, {0, 1, 3}}),
                         [](const ::testing::TestParamInfo<AlphaClassMeter>& info) {
                             return std::string(info.param.simulated);
                         });

// ---- an SL7000 served by the test, polled by the real program ------------------

// The rows of a query, each split at '|' into numbers.
std::vector<std::vector<double>> rowsOf(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<double> row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) row.push_back(std::stod(field));
        rows.push_back(row);
    }
    return rows;
}

// A port whose one meter is a DLMS meter (an SL7000 unless told otherwise)
// simulated by the test on loopback TCP, polled by the installed plug-ins.
class Sl7000Port : public RealPort {
public:
    explicit Sl7000Port(const metersim::MeterDescription& meter, const std::string& driverFile = "meter-sl.so",
                        const std::string& typeName = "SL7000")
        : engine(meter), line(engine), server(metersim::MeterServer::tcp(line)) {
        pollOverTcp(driverFile, typeName, std::to_string(server->port()));
    }

    // One pass of the worker, ended by SIGTERM once it sleeps.
    void pollOnce() {
        Running worker(startPollingWorker({"7", config}, dir.file("out")));
        EXPECT_TRUE(waitForLog(*this, "Initiate sleep")) << logText();
        worker.signal(SIGTERM);
        EXPECT_EQ(worker.exitStatus(), 1);
    }

    // One pass over the meter's four tables, the profile two days deep, its
    // clock corrected from 5 s to 10 minutes off.
    void pollCorrecting(Meter meter) {
        meter.needsync = 1;
        meter.minsync = 5;
        meter.maxsync = 600;
        addMeter(meter);
        addExt(1, Ext{0, 1, 2});
        for (int table : {1, 2, 3}) addExt(1, Ext{table});
        pollOnce();
    }

    metersim::MeterEngine engine;
    // Freezes on the first frame holding some bytes, as a meter paused and
    // resumed: what the driver sends meanwhile waits on the line, and the
    // meter answers all of it, late, once it resumes.
    worker_test::MeterActingOnBytes line;
    std::unique_ptr<metersim::MeterServer> server;
};

float energy(std::uint32_t raw) { return static_cast<float>(raw / 1000.0); }

// Blocks cut so that the twelve-period billing read ends in a block shorter
// than 128 bytes, whose length takes the one-byte form.
TEST(PollworkerWithSl7000, StoresAProfileEndingInAShortBlockAndTwelveBillingPeriodsAsTheMeterHoldsThem) {
    const long now = nowWithRoomInTheSlot();
    metersim::Sl7000Data data = metersim::demoSl7000(now, 3);
    metersim::MeterDescription meter = metersim::sl7000Meter(data);
    const metersim::GetRequest twelve{metersim::CosemAttribute::of(7, "0.1.98.1.0.112", 2), {}};
    std::optional<metersim::Bytes> billingData = meter.objects.at(twelve.target)(twelve);
    ASSERT_TRUE(billingData);
    meter.blockSize = 300;
    while (billingData->size() % meter.blockSize == 0 || billingData->size() % meter.blockSize >= 128) ++meter.blockSize;
    Sl7000Port port(meter);
    port.engine.setClockOffset(offsetWithinTheSlot(now, 120));
    Meter sl7000;
    sl7000.callnum = data.lowerAddress;
    sl7000.passw = data.password;
    sl7000.needsync = 1;
    sl7000.minsync = 5;
    sl7000.maxsync = 600;
    port.addMeter(sl7000);
    port.addExt(1, Ext{0, 1, 2});     // profile two days deep
    port.addExt(1, Ext{1, 1, 400});   // billing: every stored period
    port.pollOnce();

    // Profile: every value from the depth's midnight on, exactly.
    const long from = tools::Converter::EmptyTime(now - 2 * 86400);
    std::vector<std::vector<double>> expected;
    for (const metersim::Sl7000Data::ProfileRecord& r : data.profile) {
        if (r.time < from) continue;
        for (int c = 0; c < 4; ++c) {
            expected.push_back({static_cast<double>(r.time), static_cast<double>(c + 1),
                                static_cast<double>(static_cast<float>(*r.values[c] * 0.001))});
        }
    }
    std::vector<std::vector<double>> profile = rowsOf(port.sql("select DT, Dr, VAL from d_GR order by DT, Dr;"));
    ASSERT_EQ(expected.size(), profile.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i][0], profile[i][0]) << i;
        EXPECT_EQ(expected[i][1], profile[i][1]) << i;
        EXPECT_FLOAT_EQ(static_cast<float>(expected[i][2]), static_cast<float>(profile[i][2])) << i;
    }

    // Billing: the twelve stored periods, four directions each.
    std::vector<std::vector<double>> billing =
        rowsOf(port.sql("select DT, Dr, Zn1, Zn2, Zn3, Zn4 from d_AUTOREAD where tp = 0 order by DT, Dr;"));
    ASSERT_EQ(12u * 4, billing.size());
    for (std::size_t p = 0; p < 12; ++p) {
        for (int c = 0; c < 4; ++c) {
            const std::vector<double>& row = billing[p * 4 + c];
            EXPECT_EQ(static_cast<double>(data.billing[p].date), row[0]);
            for (int e = 0; e < 4; ++e) EXPECT_FLOAT_EQ(energy(data.billing[p].registers[c][e]), row[2 + e]) << p;
        }
    }
    EXPECT_EQ("4", port.sql("select count(*) from d_AUTOREAD where tp = 1;"));

    // The clock, 120 s off before, lands on the concentrator's second.
    EXPECT_LE(std::abs(port.engine.clockOffset()), 1);
}

TEST(PollworkerWithSl7000, ARefusedAssociationStoresNothingAndLogsTheReason) {
    metersim::Sl7000Data data = metersim::demoSl7000(tools::now(), 2);
    Sl7000Port port(metersim::sl7000Meter(data));
    Meter sl7000;
    sl7000.callnum = data.lowerAddress;
    sl7000.passw = "WRONGPWD";
    port.addMeter(sl7000);
    for (int table : {0, 1, 2, 3}) port.addExt(1, Ext{table});
    port.pollOnce();
    EXPECT_TRUE(port.logged(
        "Association refused by meter: result 1 (rejected-permanent), diagnostic 13 (authentication-failure)"))
        << port.logText();
    EXPECT_TRUE(port.logged("Can't connect to meter. This meter will be skip."));
    for (const char* table : {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"})
        EXPECT_EQ("0", port.sql(std::string("select count(*) from ") + table + ";")) << table;
    for (int table : {0, 1, 2, 3}) EXPECT_EQ(0, port.lastconn(1, table)) << table;
}

// A NIK meter that freezes on today's first profile register until the
// driver has given its reply up (the port's read time-out is 1 s, a read
// gives up after two such silences) and answers late, while the driver
// waits for what comes late before its next request: in one frame, or in short segments that the meter sends one by
// one as each is acknowledged. The meter checks N(R) and N(S) as a standard
// one does, so a late reply the driver failed to count or left unfinished
// would cost the next request its answer. Here the profile keeps the two
// days read before it, but its read failed on today (said, and lastconn
// kept, so today is asked for next pass), every later table lands, and the
// clock, two minutes off, is set to the second.
TEST(PollworkerWithNik, AReplyFrozenPastTheReadTimeOutCostsNoTableAndTheClockIsSetToTheSecond) {
    struct Case {
        const char* what;
        std::size_t segments;  // information bytes per frame; 0 keeps the meter's
    };
    for (const Case& c : {Case{"in one frame", 0}, Case{"in segments", 32}}) {
        const long now = nowWithRoomInTheSlot();
        metersim::NikData data = metersim::demoNik(now);
        metersim::MeterDescription meter = metersim::nikMeter(data);
        if (c.segments) meter.maxInformation = c.segments;
        Sl7000Port port(meter, "meter-nik.so", "NIK");
        // A second for each reply.
        port.sql("update t_Ports set ReadTm = 1000;");
        port.engine.setClockOffset(offsetWithinTheSlot(now, 120));
        // Class 3, 1.0.1.29.0.1, attribute 2.
        // The meter answers once the driver has given the reply up, late whatever the load.
        port.line.onBytes({0x03, 0x01, 0x00, 0x01, 0x1D, 0x00, 0x01, 0x02}, [&port] {
            testing_support::eventually([&port] { return port.logged("Error reading data: no data!"); });
        });
        Meter nik;
        nik.serial = 12345678;
        port.pollCorrecting(nik);

        EXPECT_TRUE(port.logged("Error reading data: no data!")) << c.what << "\n" << port.logText();
        for (const char* table : {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"}) {
            EXPECT_NE("0", port.sql(std::string("select count(*) from ") + table + ";"))
                << table << ", " << c.what << "\n" << port.logText();
        }
        EXPECT_TRUE(port.logged("Reading Graph of meter serial 12345678 failed on " +
                                tools::dayText(tools::localMidnightAfter(now, 0)) +
                                ": the whole days before it are read, the rest is asked for next pass"))
            << c.what << "\n" << port.logText();
        EXPECT_EQ(0, port.lastconn(1, 0)) << c.what;
        for (int table : {1, 2, 3}) EXPECT_NE(0, port.lastconn(1, table)) << table << ", " << c.what;
        EXPECT_LE(std::abs(port.engine.clockOffset()), 1) << c.what;
        EXPECT_EQ(0, port.engine.aarqsInOpenAssociation()) << c.what;
    }
}

// The SET-Requests of the clock the meter took, each with its date-time.
std::vector<metersim::Bytes> clockWrites(const metersim::MeterEngine& engine) {
    const metersim::Bytes set{0xC1, 0x01, 0x81, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x02, 0x00, 0x09, 0x0C};
    std::vector<metersim::Bytes> writes;
    for (const metersim::Bytes& frame : engine.received()) {
        auto at = std::search(frame.begin(), frame.end(), set.begin(), set.end());
        if (at != frame.end() && frame.end() - at >= static_cast<long>(set.size() + 12))
            writes.emplace_back(at + static_cast<long>(set.size()), at + static_cast<long>(set.size() + 12));
    }
    return writes;
}

// An SL7000 whose clock runs on UTC and says so (deviation 0), polled from
// Moscow time: its time is the absolute time it states, so a right clock is
// left alone and every profile record lands at its own time; a clock five
// minutes off is set right once, in the meter's own zone (deviation 00 00).
TEST(PollworkerWithSl7000, AClockOnUtcThatSaysSoIsReadAndSetInItsOwnZone) {
    for (long off : {0L, 300L}) {
        const long now = nowWithRoomInTheSlot();
        metersim::Sl7000Data data = metersim::demoSl7000(now, 3);
        data.clockZone.deviation = 0;
        Sl7000Port port(metersim::sl7000Meter(data));
        port.engine.setClockOffset(off == 0 ? 0 : offsetWithinTheSlot(now, off));
        Meter sl7000;
        sl7000.callnum = data.lowerAddress;
        sl7000.passw = data.password;
        port.pollCorrecting(sl7000);

        const long from = tools::Converter::EmptyTime(now - 2 * 86400);
        long first = 0;
        int records = 0;
        for (const metersim::Sl7000Data::ProfileRecord& r : data.profile) {
            if (r.time < from) continue;
            if (first == 0) first = r.time;
            ++records;
        }
        EXPECT_EQ(std::to_string(records) + "|" + std::to_string(first),
                  port.sql("select count(distinct DT), min(DT) from d_GR;"))
            << off << "\n" << port.logText();
        std::vector<metersim::Bytes> writes = clockWrites(port.engine);
        ASSERT_EQ(off == 0 ? 0u : 1u, writes.size()) << off;
        if (off != 0) {
            EXPECT_EQ((metersim::Bytes{0x00, 0x00, 0x00}), metersim::Bytes(writes[0].begin() + 9, writes[0].end()));
        }
        EXPECT_LE(std::abs(port.engine.clockOffset()), 1) << off;
    }
}

// A record of the date ahead of the box's clock and the meter's, which agree
// on today: copied from another box or a test bench, a backup put back. The
// meter is asked from the depth's midnight (the driver gets the moment before
// it), not from the record's date; its profile lands; the record is written
// back to what the two clocks agree on and said once to be damaged; and no
// line calls the right clock wrong. Once each pass asked the meter from the
// record's date and stored nothing, the clock was said to be wrong, and the
// record never went back.
TEST(PollworkerWithSl7000, ARecordOfTheDateAheadIsWrittenBackAndTheMeterIsReadUpToToday) {
    for (const long ahead : {3720L, 86400L, 366 * 86400L}) {
        SCOPED_TRACE(ahead);
        const long now = nowWithRoomInTheSlot();
        metersim::Sl7000Data data = metersim::demoSl7000(now, 3);
        Sl7000Port port(metersim::sl7000Meter(data));
        const std::string record = tools::TrustedDate::recordPathFor(port.db);
        testing_support::writeDateRecord(record, now + ahead, false);
        Meter sl7000;
        sl7000.callnum = data.lowerAddress;
        sl7000.passw = data.password;
        port.addMeter(sl7000);
        port.addExt(1, Ext{0, 1, 2});
        port.pollOnce();

        const std::string log = port.logText();
        const long from = tools::Converter::EmptyTime(now - 2 * 86400);
        EXPECT_EQ(testing_support::countOf(log, "Get profile data, LastCon = "), 1u) << log;
        EXPECT_TRUE(port.logged("Get profile data, LastCon = " + tools::Converter::getDateTimeShortStr(from - 1)))
            << log;
        long records = 0;
        for (const metersim::Sl7000Data::ProfileRecord& r : data.profile)
            if (r.time >= from && r.time <= tools::now()) ++records;
        EXPECT_GT(records, 48);
        EXPECT_EQ(port.sql("select count(distinct DT), min(DT) from d_GR;"),
                  std::to_string(records) + "|" + std::to_string(from))
            << log;
        EXPECT_GE(testing_support::dateRecordMoment(record), now);
        EXPECT_LE(testing_support::dateRecordMoment(record), tools::now());
        EXPECT_EQ(testing_support::countOf(log, "[error]:    The record of the date in " + record +
                                                    " is damaged: it shows " +
                                                    tools::Converter::getDateTimeShortStr(now + ahead) +
                                                    ", ahead of what the box's clock and meter serial 1001 agree on ("),
                  1u)
            << log;
        EXPECT_EQ(testing_support::countOf(log, "damaged"), 1u) << log;
        EXPECT_EQ(testing_support::countOf(log, "it is wrong"), 0u) << log;
    }
}

// The worker with the real TCP connection and A1800 driver plug-ins against
// the simulated A1800 program: the logon passes the meter's DES check, the
// configuration and the meter clock are read, and the four tables land.
TEST(Pollworker, LogsOnToASimulatedA1800AndReadsItsClock) {
    RealPort port;
    constexpr long kOffset = -95;
    Running meter(startProgram(kMeterSim, {"--meter", "a1800", "--tcp", "0", "--address", "261",
                                           "--clock-offset", std::to_string(kOffset)},
                               port.dir.file("meter.out")));
    ASSERT_TRUE(pollThroughMeterSim(port, "meter-a1800.so", "A1800"));
    Meter a1800;
    a1800.callnum = 261;
    port.addMeter(a1800);
    // Three days deep: the simulated profile begins two midnights back.
    for (int table : {0, 1, 2, 3}) port.addExt(1, Ext{table, 1, 3});

    const long before = tools::now() + kOffset;
    Running worker(startPollingWorker({"7", port.config}, port.dir.file("out")));
    // A dozen tables, each packet behind the link's fixed pauses: up to two minutes.
    bool slept = false;
    for (int wait = 0; wait < 6 && !slept; ++wait) slept = waitForLog(port, "Initiate sleep");
    ASSERT_TRUE(slept) << port.logText();
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.exitStatus(), 1);

    const std::string log = port.logText();
    EXPECT_EQ(std::string::npos, log.find("Handshake error")) << log;
    EXPECT_NE(std::string::npos, log.find("Read config tables")) << log;
    const std::string day = tools::Converter::getDateTimeShortStr(before).substr(0, 10);
    const std::string nextDay = tools::Converter::getDateTimeShortStr(before + 86400).substr(0, 10);
    EXPECT_TRUE(log.find("Meter time is: " + day) != std::string::npos ||
                log.find("Meter time is: " + nextDay) != std::string::npos)
        << log;
    for (const char* table : {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"})
        EXPECT_NE(port.sql(std::string("select count(*) from ") + table + " where idFiders = 1;"), "0") << table << log;
    for (int table : {0, 1, 2, 3}) EXPECT_NE(port.lastconn(1, table), 0) << table;
    // The authentication's cipher and the meter's answer stay hidden in the dumps.
    EXPECT_NE(std::string::npos, log.find(">> EE 05 00 00 00 0B 53 09 01 ** ** ** ** ** ** ** ** ")) << log;
    for (const std::string& output : {log, port.out()}) {
        EXPECT_EQ(std::string::npos, output.find("Ошибка")) << output;
        EXPECT_EQ(std::string::npos, output.find("Error reading")) << output;
    }
}

// The worker with the real TCP connection and one of the Energo9 or Mercury
// plug-ins, polling a simulated meter served from this process: every table
// lands in the data base, and the meter's password shows in no output.
struct SimulatedPoll {
    const char* typeName;
    const char* plugin;
    metersim::Engine& engine;
    Meter meter;
};

void pollSimulated(const SimulatedPoll& poll, const std::string& secret, const std::string& secretHex) {
    RealPort port;
    std::unique_ptr<metersim::MeterServer> server = metersim::MeterServer::tcp(poll.engine);
    port.pollOverTcp(poll.plugin, poll.typeName, std::to_string(server->port()));
    port.addMeter(poll.meter);
    // One day deep: the profile walk starts at yesterday's midnight.
    for (int table : {0, 1, 2, 3}) port.addExt(1, Ext{table, 1, 1});

    Running worker(startPollingWorker({"7", port.config}, port.dir.file("out")));
    EXPECT_TRUE(waitForLog(port, "All data has been requested. Initiate sleep")) << port.logText();
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.exitStatus(), 1);

    for (const char* table : {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"})
        EXPECT_NE(port.sql(std::string("select count(*) from ") + table + " where idFiders = 1;"), "0") << table;
    if (secret.empty()) return;
    for (const std::string& output : {port.logText(), port.out()}) {
        EXPECT_EQ(std::string::npos, output.find(secret));
        EXPECT_EQ(std::string::npos, output.find(secretHex));
    }
}

TEST(Pollworker, ReadsASimulatedEnergo9ThroughTheInstalledPlugins) {
    metersim::Energo9Data data = metersim::energo9Meter("energo9-newer", std::time(nullptr)).value();
    metersim::Energo9Engine engine(data);
    Meter energo9;
    energo9.serial = static_cast<int>(data.serial);
    pollSimulated({"Energo9", "meter-energo9.so", engine, energo9}, "", "");
}

TEST(Pollworker, ReadsASimulatedMercuryThroughTheInstalledPlugins) {
    metersim::MercuryData data = metersim::mercuryMeter("mercury-230", std::time(nullptr)).value();
    data.level1 = {9, 3, 7, 2, 8, 4};
    metersim::MercuryEngine engine(data);
    Meter mercury;
    mercury.callnum = data.address;
    mercury.passw = "937284";
    pollSimulated({"Mercury", "meter-mercury.so", engine, mercury}, "937284", "09 03 07 02 08 04");
}

// ---- EPQS and LZQM --------------------------------------------------------------
// The worker with the EPQS or LZQM plug-in, the correction's key and constant
// in Plugins.conf: the four tables land, the meter clock is corrected with an
// answer the meter checks, and the secret shows in no output.
void pollsAndCorrectsAnEpqsFamilyMeter(metersim::EpqsDialect dialect, const char* plugin, const char* typeName,
                                       const testing_support::Block& secret, const std::string& secretText) {
    testing_support::TempRoot root;
    testing_support::writePluginSettings(root, testing_support::bothSecrets());
    metersim::EpqsEngine engine(testing_support::epqsTestMeter(dialect));
    engine.setClockOffset(offsetWithinTheSlot(nowWithRoomInTheSlot(), 20));
    Meter meter;
    meter.serial = 123456789;  // the simulator's 0123456789
    meter.needsync = 1;
    meter.minsync = 5;
    meter.maxsync = 600;
    pollSimulated({typeName, plugin, engine, meter}, secretText, testing_support::hexOf(secret.data(), secret.size()));
    EXPECT_EQ(engine.corrections().size(), 1u);
}

TEST(Pollworker, ReadsAndCorrectsASimulatedEpqsThroughTheInstalledPlugins) {
    pollsAndCorrectsAnEpqsFamilyMeter(metersim::EpqsDialect::Epqs, "meter-epqs.so", "EPQS",
                                      testing_support::kDefaultKey, testing_support::kDefaultKeyText);
}

TEST(Pollworker, ReadsAndCorrectsASimulatedLzqmThroughTheInstalledPlugins) {
    pollsAndCorrectsAnEpqsFamilyMeter(metersim::EpqsDialect::Lzqm, "meter-lzqm.so", "LZQM",
                                      testing_support::kConstant, testing_support::kConstantText);
}
// ---- end of EPQS and LZQM -------------------------------------------------------

// The worker with the Elvin plug-in polling the simulated MP14T and MT16U
// over loopback TCP: the four tables land with the model's channels, the
// clock is set with the default password, and that password shows nowhere,
// in text or in hex.
TEST(Pollworker, ReadsSimulatedElvinMetersWithoutShowingThePassword) {
    struct Model {
        const char* name;
        const char* channels;
    };
    for (const Model& model : {Model{"mp14t", "1"}, Model{"mt16u", "4"}}) {
        RealPort port;
        const long offset = offsetWithinTheSlot(nowWithRoomInTheSlot(), 6);
        Running sim(startProgram(kMeterSim,
                                 {"--meter", model.name, "--address", "42", "--clock-offset", std::to_string(offset),
                                  "--tcp", "0"},
                                 port.dir.file("meter.out")));
        ASSERT_TRUE(pollThroughMeterSim(port, "meter-elvin.so", "Elvin"));
        Meter elvin;
        elvin.callnum = 42;
        elvin.needsync = 1;
        elvin.minsync = 1;
        elvin.maxsync = 600;
        port.addMeter(elvin);
        for (int table : {0, 1, 2, 3}) port.addExt(1, Ext{table, 1, 2});

        Running worker(startPollingWorker({"7", port.config}, port.dir.file("out")));
        EXPECT_TRUE(waitForLog(port, "All data has been requested. Initiate sleep")) << port.logText();
        worker.signal(SIGTERM);
        EXPECT_EQ(worker.exitStatus(), 1);

        for (const char* table : {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"}) {
            EXPECT_NE(port.sql(std::string("select count(*) from ") + table + " where idFiders = 1;"), "0")
                << table << " " << model.name << port.logText();
        }
        EXPECT_EQ(port.sql("select count(distinct Dr) from d_GR;"), model.channels);
        EXPECT_EQ(port.sql("select count(*) from d_AUTOREAD where tp = 1;"), model.channels);
        const std::string log = port.logText();
        EXPECT_NE(log.find("Новое время - "), std::string::npos) << log;
        EXPECT_NE(log.find(">>01 50 31 02 28 ** ** ** ** 29 03 "), std::string::npos) << log;
        for (const std::string& text : {log, port.out(), readFile(port.dir.file("meter.out"))}) {
            for (const char* form : {"5173", "35313733", "35 31 37 33"}) {
                EXPECT_EQ(text.find(form), std::string::npos) << form;
            }
        }
    }
}

// The worker with the LZQJ plug-in polling an LZQJ (address 7) and an ED2500
// (address 8) on one line, served by the test, over loopback TCP and over a
// pseudo-terminal as the serial port: each meter's tables land with its own
// values, both clocks are set, and the default password shows nowhere, in
// text or in hex.
TEST(Pollworker, ReadsASimulatedLzqjAndEd2500OnOneLineOverTcpAndSerialLine) {
    const std::string password = "73915482";
    for (bool serial : {false, true}) {
        RealPort port;
        testing_support::TempRoot root;
        const long now = nowWithRoomInTheSlot();
        const long offset = offsetWithinTheSlot(now, 3);
        metersim::IecMeterDescription lzqj = metersim::lzqjMeter(now);
        metersim::IecMeterDescription ed2500 = metersim::ed2500Meter(now);
        lzqj.clockOffset = ed2500.clockOffset = offset;
        metersim::IecBusEngine bus({lzqj, ed2500});
        std::unique_ptr<metersim::MeterServer> server =
            serial ? metersim::MeterServer::pty(bus) : metersim::MeterServer::tcp(bus);
        if (serial) std::filesystem::create_symlink(server->device(), root.makeDir("/dev") + "/ttyM0");
        const std::string link = serial ? "link-com.so" : "link-net.so";
        std::filesystem::copy_file(kPlugins + "connections/" + link, port.dir.file("con/" + link));
        std::filesystem::copy_file(kPlugins + "drivers/meter-lzqj.so", port.dir.file("pr/meter-lzqj.so"));
        port.sql(std::string("update sp_TypePort set NameTypePort = '") + (serial ? "RS" : "Ethernet") +
                 "' where idTypePort = 2;"
                 "update sp_TypeSchet set NameTypeSchet = 'LZQJ' where idTypeSchet = 1;"
                 "update t_Ports set RSPort = 1, RSSpeed = 9600, ReadTm = " +
                 std::to_string(worker_test::kAnsweringMeterReadTm) + ", IPPort = " +
                 (serial ? std::string("0") : std::to_string(server->port())) + ";");
        for (int id : {1, 2}) {
            Meter m = worker_test::meter(id, 1000 + id, id);
            m.callnum = 6 + id;
            m.needsync = 1;
            m.minsync = 1;
            m.maxsync = 600;
            port.addMeter(m);
            for (int table : {0, 1, 2, 3}) port.addExt(id, Ext{table, 1, 1});
        }

        // Each session ends with a second's pause and an ED2500 wants two
        // more before the next: a pass takes longer than one wait.
        Running worker(startPollingWorker({"7", port.config}, port.dir.file("out")));
        bool slept = false;
        for (int wait = 0; wait < 8 && !slept; ++wait) slept = waitForLog(port, "Initiate sleep");
        EXPECT_TRUE(slept) << port.logText();
        worker.signal(SIGTERM);
        EXPECT_EQ(worker.exitStatus(), 1);

        const std::string where = serial ? " serial" : " tcp";
        for (const char* table : {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"}) {
            EXPECT_NE(port.sql(std::string("select count(*) from ") + table + " where idFiders = 1;"), "0")
                << table << where << port.logText();
        }
        // The LZQJ: its resets and current values on eight rows, its channels.
        EXPECT_EQ(port.sql("select count(*) from d_AUTOREAD where idFiders = 1 and tp = 1;"), "8") << where;
        EXPECT_EQ(port.sql("select count(distinct Dr) from d_GR where idFiders = 1;"), "4") << where;
        // Power down and its return, a second event from one log line.
        EXPECT_EQ(port.sql("select count(*) from d_Jurnal where idFiders = 1 and IDSOB in (19, 20);"), "2") << where;
        // The ED2500: one current total, its register profile's increases on
        // one channel, its own events, and no instantaneous values.
        EXPECT_EQ(port.sql("select Dr, tp, Zn1 = Zn2 from d_AUTOREAD where idFiders = 2;"), "1|1|1") << where;
        EXPECT_EQ(port.sql("select count(distinct Dr), max(VAL) < 0.5 from d_GR where idFiders = 2;"), "1|1") << where;
        EXPECT_EQ(port.sql("select count(*) from d_Jurnal where idFiders = 2 and IDSOB in (19, 22);"), "2") << where;
        EXPECT_EQ(port.sql("select count(*) from d_multim where idFiders = 2;"), "0") << where;
        // The clock is written two seconds ahead; on a loaded machine the
        // write may reach the meter a second after it was made.
        for (std::size_t m : {0u, 1u}) {
            EXPECT_GE(bus.meter(m).clockOffset(), 1) << where;
            EXPECT_LE(bus.meter(m).clockOffset(), 2) << where;
        }
        const std::string log = port.logText();
        EXPECT_NE(log.find("P1<STX>(***)"), std::string::npos) << log;
        for (const std::string& text : {log, port.out()}) {
            for (const char* form : {"73915482", "3733393135343832", "37 33 39 31 35 34 38 32"}) {
                EXPECT_EQ(text.find(form), std::string::npos) << form << where;
            }
        }
    }
}

// The worker with the A1140 plug-in polling the simulated A1140 program over
// loopback TCP: the four tables land, and the identity that opens the
// profile area shows in no output, as text, as its hexadecimal line form or
// in a frame dump.
TEST(Pollworker, ReadsASimulatedA1140ThroughTheInstalledPlugins) {
    RealPort port;
    // The driver takes a second of silence for the end of a reply.
    port.replyWaitMs = 1000;
    Meter a1140;
    a1140.callnum = 7;
    pollsEveryTableOf({"--meter", "a1140", "--address", "7"}, "meter-a1140.so", "A1140", a1140, port);
    EXPECT_EQ(port.sql("select count(*) from d_AUTOREAD where tp = 1;"), "4");
    EXPECT_EQ(port.sql("select count(distinct Dr) from d_GR;"), "4");
    const std::string log = port.logText();
    EXPECT_NE(log.find("** ** ** **"), std::string::npos) << log;
    for (const std::string& text : {log, port.out()}) {
        for (const char* form : {"ZqbxnM?k-I<x", "5A7162786E4D3F6B2D493C78", "35 41 37 31 36 32"}) {
            EXPECT_EQ(text.find(form), std::string::npos) << form;
        }
    }
}

// The worker with the ZMD plug-in polling the simulated "P06" ZMD over
// loopback TCP: the four tables land. The driver holds the session 30 s after
// its disconnect, so the pass ends later than the others.
TEST(Pollworker, ReadsASimulatedZmdThroughTheInstalledPlugins) {
    RealPort port;
    Running sim(startProgram(kMeterSim, {"--meter", "zmd-p06", "--tcp", "0"}, port.dir.file("meter.out")));
    ASSERT_TRUE(pollThroughMeterSim(port, "meter-zmd.so", "ZMD"));
    port.sql("update t_Ports set WriteTm = 1;");
    Meter zmd;
    zmd.callnum = 17;
    port.addMeter(zmd);
    for (int table : {0, 1, 2, 3}) port.addExt(1, Ext{table, 1, 1});

    Running worker(startPollingWorker({"7", port.config}, port.dir.file("out")));
    bool ended = false;
    for (int wait = 0; wait < 4 && !ended; ++wait) ended = waitForLog(port, "All data has been requested. Initiate sleep");
    EXPECT_TRUE(ended) << port.logText();
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.exitStatus(), 1);
    for (const char* table : {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"})
        EXPECT_NE(port.sql(std::string("select count(*) from ") + table + " where idFiders = 1;"), "0") << table;
    EXPECT_EQ(port.sql("select min(Dr), max(Dr) from d_GR;"), "5|8");
    for (int table : {0, 1, 2, 3}) EXPECT_NE(port.lastconn(1, table), 0) << table;
}

// The worker with the NIK plug-in over a pseudo-terminal as the serial port:
// the four tables land, and the default password shows in no output, in text
// or in hex.
TEST(Pollworker, ReadsASimulatedNikOverASerialLine) {
    RealPort port;
    testing_support::TempRoot root;
    root.makeDir("/dev");
    Running meter(startProgram(kMeterSim, {"--meter", "nik", "--pty", "--link", "/dev/ttyM0"},
                               port.dir.file("meter.out")));
    ASSERT_TRUE(waitFor([&] { return readFile(port.dir.file("meter.out")).find('\n') != std::string::npos; }));
    std::filesystem::copy_file(kPlugins + "connections/link-com.so", port.dir.file("con/link-com.so"));
    std::filesystem::copy_file(kPlugins + "drivers/meter-nik.so", port.dir.file("pr/meter-nik.so"));
    port.sql("update sp_TypePort set NameTypePort = 'RS' where idTypePort = 2;"
             "update sp_TypeSchet set NameTypeSchet = 'NIK' where idTypeSchet = 1;"
             "update t_Ports set RSPort = 1, RSSpeed = 9600, WriteTm = 1, ReadTm = " +
             std::to_string(worker_test::kAnsweringMeterReadTm) + ";");
    Meter nik;
    nik.serial = 12345678;
    port.addMeter(nik);
    for (int table : {0, 1, 2, 3}) port.addExt(1, Ext{table, 1, 2});

    Running worker(startPollingWorker({"7", port.config}, port.dir.file("out")));
    EXPECT_TRUE(waitForLog(port, "All data has been requested. Initiate sleep")) << port.logText();
    worker.signal(SIGTERM);
    EXPECT_EQ(worker.exitStatus(), 1);
    for (const char* table : {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"})
        EXPECT_NE(port.sql(std::string("select count(*) from ") + table + " where idFiders = 1;"), "0") << table;
    for (const std::string& text : {port.logText(), port.out(), readFile(port.dir.file("meter.out"))}) {
        for (const char* form : {"6085137490316857", "36303835313337343930333136383537",
                                 "36 30 38 35 31 33 37 34 39 30 33 31 36 38 35 37"}) {
            EXPECT_EQ(text.find(form), std::string::npos) << form;
        }
    }
}

}  // namespace
