// Relaymaster run as a program, with stand-ins for Relayworker and the web
// server and a data base of its own.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbman_fixture.h"
#include "log_order.h"
#include "supervisor_rig.h"

using testing_support::countOf;
using testing_support::inLogOrder;
using testing_support::processesOf;
using testing_support::spawnProgram;
using testing_support::SupervisorRig;
using testing_support::waitUntilNoneRuns;
using testing_support::waitUntilNotRunning;
using testing_support::waitUntilRunning;

namespace {

namespace fs = std::filesystem;

const char* const kProductRelaymaster = KESTROVA_BINARY_DIR "/bin/Relaymaster";
const char* const kRelaymaster = KESTROVA_BINARY_DIR "/tests/helpers/relaymaster_hurried";
const char* const kRelayStandin = KESTROVA_BINARY_DIR "/tests/helpers/standin_relayworker";
const char* const kRelayWebStandin = KESTROVA_BINARY_DIR "/tests/helpers/standin_webpanel";

struct RelayRig : SupervisorRig {
    explicit RelayRig(const char* build = kRelaymaster, long speedup = 10)
        : SupervisorRig(Relay, build, kRelayStandin, kRelayWebStandin, speedup) {}

    std::vector<std::string> args(int port) const { return {std::to_string(port), configPath}; }
    std::string webArgs() const { return "-conf " + webConfig; }
    std::string info(const std::string& text) const { return "[info]: Relaymaster   " + text; }
    std::string restarted(const std::string& process, int attempt) const {
        return "[warning]: Relaymaster   Restarting " + process + ". Try #" + std::to_string(attempt) +
               " successfully";
    }
    std::string workerText(int port) const { return worker + " " + std::to_string(port) + " " + configPath; }
};

}  // namespace

TEST(Relaymaster, StartsTheWebServerThenOneWorkerPerActiveOutputPort) {
    RelayRig rig;
    rig.addPort(1, 0, 1);   // polling: counted, not started
    rig.addPort(2, 1, 1);
    rig.addPort(3, 10, 1);
    rig.addPort(4, 2, 0);   // not active
    rig.addPort(5, 11, 1);  // no output mode
    rig.start();
    ASSERT_TRUE(rig.waitForWorkers({rig.args(2), rig.args(3)}));
    ASSERT_TRUE(rig.waitForLog("Verification cycle starting"));
    std::vector<int> web = rig.webServers();
    ASSERT_EQ(web.size(), 1u);
    EXPECT_EQ(testing_support::argumentsOf(web[0]), (std::vector<std::string>{"-conf", rig.webConfig}));

    std::string log = rig.log();
    for (const std::string& line : {rig.info("Get id ports"), rig.info("ports pol =1"),
                                    rig.info("Getting ports ID successfully"),
                                    rig.info("Attempting to go to the demon mode successfully")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_TRUE(inLogOrder(log, {rig.info("Starting " + rig.webpanel + " successfully"),
                                 rig.info("Starting " + rig.worker + " successfully")}));
    EXPECT_EQ(countOf(log, rig.info("Starting " + rig.worker + " successfully")), 2u);
    EXPECT_EQ(countOf(log, "verificationCycle"), 0u);
    EXPECT_TRUE(rig.waitForWorkerLog(2, "Relayworker 02 has been started"));
}

// webpanel_args follows the configuration path, split at blanks, a run of
// them making no empty argument. The web server takes the four arguments
// and runs on (six it refuses, ending at once, and a look had to catch it in
// its moment), so it is found however loaded the machine.
TEST(Relaymaster, AppendsTheWebServerArgumentsOfItsConfiguration) {
    RelayRig rig;
    rig.set("webpanel_args", "-p  8080");
    rig.start();
    ASSERT_TRUE(rig.waitForLog("Verification cycle starting"));
    // Read until one web server runs: a loaded machine may show it while
    // it is being started, with no command line yet.
    const std::vector<std::string> expected{"-conf", rig.webConfig, "-p", "8080"};
    std::vector<std::string> seen;
    EXPECT_TRUE(testing_support::eventually([&] {
        const std::vector<int> web = rig.webServers();
        seen = web.size() == 1 ? testing_support::argumentsOf(web[0]) : std::vector<std::string>{};
        return seen == expected;
    })) << testing::PrintToString(seen);
}

// A program whose path merely contains the web server's path is not it.
TEST(Relaymaster, AdoptsTheRunningWebServerOfExactlyItsProgram) {
    RelayRig rig;
    rig.addPort(2, 1, 1);
    std::string similar = rig.webpanel + ".old";
    fs::copy_file(rig.webpanel, similar);
    int lookalike = spawnProgram(similar, {});
    ASSERT_TRUE(waitUntilRunning(lookalike, similar));
    int running = spawnProgram(rig.webpanel, {});
    ASSERT_TRUE(waitUntilRunning(running, rig.webpanel));

    rig.start();
    ASSERT_TRUE(rig.waitForLog("Verification cycle starting"));
    EXPECT_NE(rig.log().find(rig.info("Add " + rig.webpanel + " successfully")), std::string::npos) << rig.log();
    EXPECT_EQ(rig.webServers(), std::vector<int>{running});

    // The adopted one is a child like the others: SIGTERM stops it.
    ASSERT_EQ(kill(rig.daemonPid(), SIGTERM), 0);
    ASSERT_TRUE(waitUntilNoneRuns(rig.supervisor));
    EXPECT_EQ(testing_support::howItEnded(running), "signal 15");
    EXPECT_EQ(processesOf(similar), std::vector<int>{lookalike});
}

TEST(Relaymaster, WithAnEmptyWebServerKeyStartsAndAdoptsNoWebServer) {
    RelayRig rig;
    rig.addPort(2, 1, 1);
    rig.set("webpanel", "");
    rig.start();
    ASSERT_TRUE(rig.waitForWorkers({rig.args(2)}));
    ASSERT_TRUE(rig.waitForLog("Verification cycle starting"));
    ASSERT_EQ(kill(rig.daemonPid(), SIGTERM), 0);
    ASSERT_TRUE(waitUntilNoneRuns(rig.supervisor));

    std::string log = rig.log();
    EXPECT_EQ(countOf(log, "Starting "), 1u) << log;
    EXPECT_EQ(countOf(log, "Add "), 0u);
    EXPECT_EQ(countOf(log, "Terminating process: "), 1u);
    EXPECT_TRUE(rig.webServers().empty());
}

// Started with a configuration path the limit is five restarts in a row,
// started without it three: the restarts up to one beyond the limit come at
// once, then the next one is put off, and the worker is still restarted
// after that.
TEST(Relaymaster, RestartLimitDependsOnWhetherAConfigurationPathWasGiven) {
    struct Case {
        const char* name;
        bool withPath;
        int restarts;
    };
    for (const Case& c : {Case{"with a path", true, 6}, Case{"without argument", false, 4}}) {
        SCOPED_TRACE(c.name);
        RelayRig rig;
        rig.addPort(2, 1, 1);
        rig.startWith(c.withPath ? std::vector<std::string>{rig.configPath} : std::vector<std::string>{},
                      {{"STANDIN_SERVE_MS", "0"}});
        const std::string putOff = "[error]: Relaymaster   " + rig.workerText(2) +
                                   " ended (exit status 0) and keeps ending: it is restarted in 2 s";
        ASSERT_TRUE(rig.waitForLog(putOff)) << rig.log();
        ASSERT_TRUE(rig.waitForLog(rig.restarted(rig.workerText(2), c.restarts + 1))) << rig.log();
        std::string log = rig.log();
        const std::string before = log.substr(0, log.find(putOff));
        EXPECT_EQ(countOf(before, "Restarting " + rig.workerText(2)), static_cast<size_t>(c.restarts)) << log;
        EXPECT_NE(before.find(rig.restarted(rig.workerText(2), c.restarts)), std::string::npos) << log;

        // The web server is watched all the while.
        ASSERT_EQ(rig.webServers().size(), 1u);
        ASSERT_EQ(kill(rig.webServers()[0], SIGKILL), 0);
        ASSERT_TRUE(rig.waitForLog(rig.restarted(rig.webpanel + " " + rig.webArgs(), 1))) << rig.log();
        EXPECT_EQ(countOf(rig.log(), "Verification cycle down"), 0u);
    }
}

TEST(Relaymaster, LogsASegmentationFaultAsFatalOnlyWhenStartedWithoutArgument) {
    const std::string fatal =
        "[fatal error]: Relayer   Error while accessing memory. Program will be terminated and restart";
    for (bool withPath : {false, true}) {
        SCOPED_TRACE(withPath ? "with a path" : "without argument");
        RelayRig rig;
        rig.addPort(2, 1, 1);
        rig.startWith(withPath ? std::vector<std::string>{rig.configPath} : std::vector<std::string>{});
        ASSERT_TRUE(rig.waitForLog("Verification cycle starting"));
        int daemon = rig.daemonPid();
        ASSERT_EQ(kill(daemon, SIGSEGV), 0);
        ASSERT_TRUE(waitUntilNotRunning(daemon, rig.supervisor));
        EXPECT_EQ(countOf(rig.log(), fatal), withPath ? 0u : 1u) << rig.log();
        EXPECT_EQ(countOf(rig.log(), "Relaymaster exit"), 0u);
    }
}

// The product build, in real time: each child is given a second to end.
TEST(Relaymaster, SigtermStopsTheWebServerAndEveryWorkerWithOneLineEach) {
    RelayRig rig(kProductRelaymaster, 1);
    rig.addPort(2, 1, 1);
    rig.addPort(3, 2, 1);
    rig.start();
    ASSERT_TRUE(rig.waitForWorkers({rig.args(2), rig.args(3)}));
    ASSERT_TRUE(rig.waitForLog("Verification cycle starting"));
    // Until then a worker has no handler of its own that could log the stop.
    for (int port : {2, 3}) ASSERT_TRUE(rig.waitForWorkerLog(port, "has been started"));

    ASSERT_EQ(kill(rig.daemonPid(), SIGTERM), 0);
    ASSERT_TRUE(waitUntilNoneRuns(rig.supervisor));
    EXPECT_TRUE(waitUntilNoneRuns(rig.worker));
    EXPECT_TRUE(waitUntilNoneRuns(rig.webpanel));
    // Whether a child had gone within the second the toolkit waits (the
    // line's last word) depends on the machine's load.
    std::string log = rig.log();
    for (const std::string& process : {rig.webpanel + " " + rig.webArgs(), rig.workerText(2), rig.workerText(3)})
        EXPECT_EQ(countOf(log, "Relaymaster   Terminating process: " + process + " "), 1u) << log;
    EXPECT_EQ(countOf(log, "Terminating"), 3u);
    EXPECT_EQ(countOf(log, rig.info("Relaymaster exit successfully")), 1u);
    for (int port : {2, 3}) EXPECT_TRUE(rig.waitForWorkerLog(port, "Has been stop by Relaymaster"));
}

// Without output ports, or without a readable port list, the web server is
// still started and watched.
TEST(Relaymaster, WithoutOutputPortsStillSupervisesTheWebServer) {
    struct Case {
        const char* sql;
        const char* line;
    };
    for (const Case& c : {Case{"", "[info]: Relaymaster   No ports found successfully"},
                          Case{"DROP TABLE t_Ports;", "[error]: Relaymaster   Getting ports ID failed"}}) {
        SCOPED_TRACE(c.line);
        RelayRig rig;
        if (*c.sql) rig.sql(c.sql);
        rig.start();
        ASSERT_TRUE(rig.waitForLog("Verification cycle starting")) << rig.log();
        EXPECT_NE(rig.log().find(c.line), std::string::npos) << rig.log();
        ASSERT_EQ(rig.webServers().size(), 1u);
        int first = rig.webServers()[0];
        ASSERT_EQ(kill(first, SIGKILL), 0);
        ASSERT_TRUE(rig.waitForLog(rig.restarted(rig.webpanel + " " + rig.webArgs(), 1))) << rig.log();
        EXPECT_TRUE(processesOf(rig.worker).empty());
    }
}
