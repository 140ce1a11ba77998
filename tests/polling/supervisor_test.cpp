// What Pollmaster and Relaymaster share: the command line, the configuration
// path handed to the children, and ending what an earlier copy left running.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbman_fixture.h"
#include "supervisor_rig.h"

using testing_support::countOf;
using testing_support::howItEnded;
using testing_support::processesOf;
using testing_support::runCaptured;
using testing_support::spawnProgram;
using testing_support::SupervisorRig;
using testing_support::TempRoot;
using testing_support::waitUntilNotRunning;
using testing_support::waitUntilRunning;

namespace {

namespace fs = std::filesystem;

const std::string kBuiltPrograms = KESTROVA_BINARY_DIR "/bin/";
const std::string kHelpers = KESTROVA_BINARY_DIR "/tests/helpers/";

struct Program {
    SupervisorRig::Kind kind;
    std::string build;
    std::string worker;
    std::string terminating;  // how its log names a stopped worker
};

const Program kPollSupervisor{SupervisorRig::Poll, kHelpers + "pollmaster_hurried", kHelpers + "standin_pollworker",
                          "Terminating Pollworker process: "};
const Program kRelaySupervisor{SupervisorRig::Relay, kHelpers + "relaymaster_hurried",
                           kHelpers + "standin_relayworker", "Terminating process: "};

// Time passes five times faster: a child told to stop is given 2 s to end.
// Where nothing has to end by itself in time, it passes fifty times faster.
// Pollmaster's start delay passes at once (SupervisorRig::start).
constexpr long kEndingSpeedup = 5;
constexpr long kWaitingSpeedup = 50;

struct Rig : SupervisorRig {
    explicit Rig(const Program& program, long speedup = kEndingSpeedup)
        : SupervisorRig(program.kind, program.build, program.worker, kHelpers + "standin_webpanel", speedup) {}
    std::vector<std::string> args(int port, const std::string& config) const { return {std::to_string(port), config}; }
    std::vector<std::string> args(int port) const { return args(port, configPath); }
    int outputMode() const { return supervisorName == "Pollmaster" ? 0 : 1; }
};

}  // namespace

TEST(Supervisors, PrintTheirVersionForMinusV) {
    for (const auto& [program, version] : {std::pair{"Pollmaster", "1.0.2\n"}, std::pair{"Relaymaster", "1.0.4\n"}}) {
        testing_support::RunResult run = runCaptured(kBuiltPrograms + program, {"-v"});
        EXPECT_EQ(run.status, 0) << program;
        EXPECT_EQ(run.output, version) << program;
    }
}

// The hint names the default path, whichever path was given.
TEST(Supervisors, WithoutTheirConfigurationFilePrintTheDefaultPathAndEndWithMinusOne) {
    TempRoot root;
    for (const auto& [build, name] :
         {std::pair{kPollSupervisor.build, "Pollmaster"}, std::pair{kRelaySupervisor.build, "Relaymaster"}}) {
        testing_support::RunResult run =
            runCaptured(build, {root.file("missing.conf")},
                        {{"KESTROVA_TEST_SPEEDUP", std::to_string(kWaitingSpeedup)}});
        EXPECT_EQ(run.status, 255) << name;
        EXPECT_EQ(run.output, "Can not find the configuration file " + root.path() + "/etc/Kestrova/" + name +
                                  ".conf. \nIf the file is located in another directory submit the path as the "
                                  "first parameter when you start.\n");
    }
}

// The earlier copy stops its own workers (it logs them) before the new copy
// starts its own, so a port never has two workers. The earlier copy's start
// is hurried more.
TEST(Supervisors, EndAnEarlierCopyWithSigtermSoThatItStopsItsWorkers) {
    for (const Program& program : {kPollSupervisor, kRelaySupervisor}) {
        Rig rig(program, kWaitingSpeedup);
        SCOPED_TRACE(rig.supervisorName);
        rig.addPort(4, rig.outputMode(), 1);
        rig.start();
        ASSERT_TRUE(rig.waitForWorkers({rig.args(4)}));
        ASSERT_TRUE(rig.waitForLog("Verification cycle starting"));
        ASSERT_TRUE(rig.waitForWorkerLog(4, "has been started"));
        int earlier = rig.daemonPid();
        int earlierWorker = rig.workers().begin()->first;

        rig.setSpeedup(kEndingSpeedup);
        rig.start();
        ASSERT_TRUE(waitUntilNotRunning(earlier, rig.supervisor));
        ASSERT_TRUE(rig.waitForLog("Verification cycle starting", 2)) << rig.log();
        ASSERT_TRUE(rig.waitForWorkers({rig.args(4)}));
        EXPECT_NE(rig.workers().begin()->first, earlierWorker);
        std::string log = rig.log();
        EXPECT_EQ(countOf(log, program.terminating + rig.worker + " 4 " + rig.configPath + " "), 1u) << log;
        EXPECT_EQ(countOf(log, rig.supervisorName + " exit successfully"), 1u);
        EXPECT_TRUE(rig.waitForWorkerLog(4, "Has been stop by " + rig.supervisorName));
        EXPECT_EQ(processesOf(rig.supervisor).size(), 1u);
    }
}

// A copy that does not end on SIGTERM is killed after a grace period. It is
// played by a program that ignores SIGTERM, run under the supervisor's path
// before the supervisor was put there.
TEST(Supervisors, KillAnEarlierCopyThatIgnoresSigtermAfterAGracePeriod) {
    Rig rig(kPollSupervisor, kWaitingSpeedup);
    rig.addPort(1, 0, 1);
    std::string supervisor = rig.supervisor + ".build";
    fs::rename(rig.supervisor, supervisor);
    fs::copy_file(kHelpers + "ptools_child", rig.supervisor);
    int stubborn = spawnProgram(rig.supervisor, {"ignore-term"});
    ASSERT_TRUE(waitUntilRunning(stubborn, rig.supervisor));
    fs::remove(rig.supervisor);
    fs::copy_file(supervisor, rig.supervisor);

    rig.start();
    EXPECT_EQ(howItEnded(stubborn), "signal 9");
    EXPECT_TRUE(rig.waitForWorkers({rig.args(1)}));
}

// Workers of the same program and the same arguments, left by a copy that
// crashed, are ended; SIGKILL follows for one that ignores SIGTERM. Workers
// with other arguments are none of its business. Once the polite one has
// ended, the rest of the grace period passes fast.
TEST(Supervisors, EndLeftoverWorkersWithTheirOwnArgumentsBeforeStartingWorkers) {
    Rig rig(kPollSupervisor);
    rig.addPort(1, 0, 1);
    rig.addPort(2, 0, 0);
    rig.addPort(3, 0, 1);
    std::string otherConfig = rig.configPath + ".other";
    rig.writeConfig(rig.configPath);
    rig.writeConfig(otherConfig);
    int polite = spawnProgram(rig.worker, rig.args(1));
    int stubborn = spawnProgram(rig.worker, rig.args(3), {{"STANDIN_IGNORE_TERM", "1"}});
    int inactivePort = spawnProgram(rig.worker, rig.args(2));
    int elsewhere = spawnProgram(rig.worker, rig.args(1, otherConfig));
    // Each has its handlers once it has logged its start.
    ASSERT_TRUE(rig.waitForWorkerLog(1, "has been started", 2));
    ASSERT_TRUE(rig.waitForWorkerLog(2, "has been started"));
    ASSERT_TRUE(rig.waitForWorkerLog(3, "has been started"));

    rig.start();
    EXPECT_EQ(howItEnded(polite), "exit 1");
    rig.setSpeedup(kWaitingSpeedup);
    EXPECT_EQ(howItEnded(stubborn), "signal 9");
    ASSERT_TRUE(rig.waitForWorkers({rig.args(1), rig.args(3), rig.args(2), rig.args(1, otherConfig)}));
    auto workers = rig.workers();
    EXPECT_TRUE(workers.count(inactivePort) && workers.count(elsewhere));
}

// The workers run in "/", so a relative path would not reach the file.
TEST(Supervisors, GiveTheWorkersTheConfigurationPathMadeAbsolute) {
    Rig rig(kPollSupervisor, kWaitingSpeedup);
    rig.addPort(1, 0, 1);
    rig.startWith({"Kestrova/Pollmaster.conf"}, {}, rig.root.path() + "/etc");
    EXPECT_TRUE(rig.waitForWorkers({rig.args(1)}));
}

// The toolkit splits the workers' argument text at blanks.
TEST(Supervisors, RefuseAConfigurationPathWithBlanks) {
    Rig rig(kPollSupervisor, kWaitingSpeedup);
    rig.addPort(1, 0, 1);
    std::string spaced = rig.root.makeDir("/etc/Kes trova") + "/Pollmaster.conf";
    rig.writeConfig(spaced);
    EXPECT_EQ(howItEnded(rig.startWith({spaced})), "exit 255");
    EXPECT_NE(rig.log().find("[error]: Pollmaster   A path with blanks cannot be passed to a child: " + spaced),
              std::string::npos)
        << rig.log();
    EXPECT_TRUE(processesOf(rig.worker).empty());
}

// Another program holding the data base while a supervisor starts: both say
// so in one wording, after the waits of one read of the port lists, and read
// again at the next check; no line passes the failure off as no ports. Time
// passes a thousand times faster; the next check, a day on, is 86 s away.
TEST(Supervisors, SayAPortListLockedAtStartInOneWordingAfterTheWaitsOfOneRead) {
    for (const Program& program : {kPollSupervisor, kRelaySupervisor}) {
        Rig rig(program, 1000);
        SCOPED_TRACE(rig.supervisorName);
        rig.addPort(1, rig.outputMode(), 1);
        rig.set("interval", "86400");
        testing_support::ShellLock lock(rig.dbPath, "BEGIN EXCLUSIVE;");
        rig.start();
        const std::string sender = "[error]: " + rig.supervisorName + "   ";
        ASSERT_TRUE(rig.waitForLog(sender + "The ports could not be read from the data base (")) << rig.log();
        const std::string log = rig.log();
        EXPECT_EQ(countOf(log, sender + "Getting ports ID failed"), 1u) << log;
        EXPECT_NE(log.find("database is locked. Initiate wait (7 sec)); trying again in 86400 s\r\n"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("ports=null"), std::string::npos) << log;
        EXPECT_EQ(countOf(rig.dataBaseLog(), "Initiate wait (7 sec)"), 20u) << "the waits of one read";
    }
}
