// Pollmaster run as a program: a test build whose time may pass faster, with
// stand-in Pollworkers and a data base of its own.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "clock/dayoftries.h"
#include "clock/trusteddate.h"
#include "date_witnesses.h"
#include "dbman_fixture.h"
#include "fixture_db.h"
#include "log_order.h"
#include "sqlite_lock.h"
#include "supervisor_rig.h"
#include "utils.h"

using testing_support::countOf;
using testing_support::createOldTimeIndexes;
using testing_support::howItEnded;
using testing_support::oldTimeIndexNames;
using testing_support::processesOf;
using testing_support::SupervisorRig;
using testing_support::waitUntilNoneRuns;

namespace {

namespace fs = std::filesystem;

const char* const kPollmaster = KESTROVA_BINARY_DIR "/tests/helpers/pollmaster_hurried";
const char* const kWorker = KESTROVA_BINARY_DIR "/tests/helpers/standin_pollworker";
const char* const kWebpanel = KESTROVA_BINARY_DIR "/tests/helpers/standin_webpanel";
const long kDay = 86400;

// A check of interval 1 takes a tenth of a second here.
struct PollRig : SupervisorRig {
    explicit PollRig(long speedup = 10) : SupervisorRig(Poll, kPollmaster, kWorker, kWebpanel, speedup) {}

    std::vector<std::string> args(int port) const { return {std::to_string(port), configPath}; }
    std::string info(const std::string& text) const { return "[info]: Pollmaster   " + text; }
    // Starts supervising these active polling ports; true once every worker
    // runs with its own handlers (until then none could log a stop).
    bool superviseUntilWorkersRun(const std::vector<int>& ids) {
        std::vector<std::vector<std::string>> expected;
        for (int id : ids) {
            addPort(id, 0, 1);
            expected.push_back(args(id));
        }
        start();
        if (!waitForWorkers(expected) || !waitForLog("Verification cycle starting")) return false;
        for (int id : ids)
            if (!waitForWorkerLog(id, "has been started")) return false;
        return true;
    }
    // The hour into supervision before the log clean-up passes at once once
    // the cycle has begun; true once the clean-up has begun.
    bool skipToTheLogCleanUp() const {
        if (!waitForLog("Verification cycle starting")) return false;
        skip(std::chrono::hours(1));
        return waitForLog(info("Clear old logs file"));
    }
    std::string restarted(int port, int attempt) const {
        return "[warning]: Pollmaster   Restarting " + worker + " " + std::to_string(port) + " " + configPath +
               ". Try #" + std::to_string(attempt) + " successfully";
    }
};

// The moment the log line holding text was written, by the line's own time.
long loggedAt(const std::string& log, const std::string& text) {
    const size_t at = log.find(text);
    if (at == std::string::npos) return 0;
    const size_t lineStart = log.rfind('\n', at) + 1;
    return tools::Converter::dateStrToInt(log.substr(lineStart, 19), true);
}

}  // namespace

TEST(Pollmaster, StartsOneWorkerPerActivePollingPortWithItsIdAndTheConfigurationPath) {
    PollRig rig;
    rig.addPort(1, 0, 1);
    rig.addPort(2, 0, 0);   // not active
    rig.addPort(3, 2, 1);   // an output port
    rig.addPort(12, 0, 1);
    int starter = rig.start();
    EXPECT_EQ(howItEnded(starter), "exit 0");  // it became a daemon
    ASSERT_TRUE(rig.waitForWorkers({rig.args(1), rig.args(12)}));
    ASSERT_TRUE(rig.waitForLog("Verification cycle starting"));

    std::string log = rig.log();
    for (const std::string& line :
         {rig.info("********** STARTING KESTROVA v1.0.24 - CORVAN **********successfully"),
          "[warning]: Pollmaster   Try load SQLite3 libs.. " + testing_support::sqliteLibraryPath() + " \r\n",
          rig.info("Connect to DataBase " + rig.dbPath + " successfully"), rig.info("Getting ports ID successfully"),
          rig.info("Clear old data"), rig.info("Attempting to go to the demon mode successfully"),
          rig.info("verificationCycle"), rig.info("Verification cycle starting with interval 1 secsuccessfully")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(countOf(log, rig.info("Starting " + rig.worker + " successfully")), 2u) << log;
    EXPECT_TRUE(rig.waitForWorkerLog(1, "Pollworker 01 has been started"));
    EXPECT_TRUE(rig.waitForWorkerLog(12, "Pollworker 12 has been started"));
}

TEST(Pollmaster, RestartsAKilledWorkerAtTheNextCheckAndLogsTheTry) {
    PollRig rig;
    rig.addPort(5, 0, 1);
    rig.start();
    ASSERT_TRUE(rig.waitForWorkers({rig.args(5)}));
    int first = rig.workers().begin()->first;

    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(rig.waitForLog(rig.restarted(5, 1))) << rig.log();
    ASSERT_TRUE(rig.waitForWorkers({rig.args(5)}));
    EXPECT_NE(rig.workers().begin()->first, first);
}

// Each restart comes an interval after the previous one, well within
// cleartime: four are made at once, then each further one is put off, twice
// as long as the one before, with an error line naming the worker and how it
// ended; the supervisor never stops watching it.
TEST(Pollmaster, BacksOffFromAWorkerThatKeepsDyingPastItsFourthRestartAndNeverEnds) {
    PollRig rig(20);
    rig.addPort(1, 0, 1);
    rig.start({{"STANDIN_SERVE_MS", "0"}});
    const std::string putOff = "[error]: Pollmaster   " + rig.worker + " 1 " + rig.configPath +
                               " ended (exit status 0) and keeps ending: it is restarted in ";
    ASSERT_TRUE(rig.waitForLog(putOff + "8 s")) << rig.log();
    ASSERT_TRUE(rig.waitForLog(rig.restarted(1, 7))) << rig.log();

    std::string log = rig.log();
    EXPECT_TRUE(testing_support::inLogOrder(log, {rig.restarted(1, 4), putOff + "2 s", rig.restarted(1, 5),
                                                  putOff + "4 s", rig.restarted(1, 6), putOff + "8 s"}))
        << log;
    EXPECT_EQ(countOf(log.substr(0, log.find(putOff + "2 s")), "Restarting "), 4u) << log;
    EXPECT_EQ(countOf(log, "Verification cycle down"), 0u);
    EXPECT_EQ(countOf(log, "Pollmaster exit"), 0u);
    EXPECT_EQ(processesOf(rig.supervisor).size(), 1u);
}

// A restart more than cleartime after the previous one clears the count, so
// a worker that dies slowly is restarted for ever. The checks are three
// seconds of the program's time apart however slow the machine: time passes
// a hundred times faster.
TEST(Pollmaster, KeepsRestartingAWorkerWhoseRestartsAreFurtherApartThanCleartime) {
    PollRig rig(100);
    rig.addPort(1, 0, 1);
    rig.set("interval", "3");
    rig.set("cleartime", "1");
    rig.start({{"STANDIN_SERVE_MS", "0"}});
    ASSERT_TRUE(rig.waitForLog("Restarting ", 6)) << rig.log();
    EXPECT_EQ(countOf(rig.log(), ". Try #2"), 0u) << rig.log();
    EXPECT_EQ(countOf(rig.log(), "Verification cycle down"), 0u);
    EXPECT_EQ(processesOf(rig.supervisor).size(), 1u);
}

TEST(Pollmaster, SigtermStopsEveryWorkerWithOneLineEachAndEnds) {
    PollRig rig(4);  // a worker is given a quarter second to end
    ASSERT_TRUE(rig.superviseUntilWorkersRun({1, 2}));

    ASSERT_EQ(kill(rig.daemonPid(), SIGTERM), 0);
    ASSERT_TRUE(waitUntilNoneRuns(rig.supervisor));
    EXPECT_TRUE(waitUntilNoneRuns(rig.worker));
    // Whether a worker had gone within the second the toolkit waits (the
    // line's last word) depends on the machine's load.
    std::string log = rig.log();
    for (int port : {1, 2}) {
        EXPECT_EQ(countOf(log, "Pollmaster   Terminating Pollworker process: " + rig.worker + " " +
                                   std::to_string(port) + " " + rig.configPath + " "),
                  1u)
            << log;
        EXPECT_TRUE(rig.waitForWorkerLog(port, "Has been stop by Pollmaster"));
    }
    EXPECT_EQ(countOf(log, "Terminating"), 2u);
    EXPECT_EQ(countOf(log, rig.info("Pollmaster exit successfully")), 1u);
    EXPECT_EQ(countOf(log, "Verification cycle down"), 0u);
}

// A stopped worker keeps SIGTERM pending and would outlive its supervisor
// as an orphan still holding the port.
// The workers are asked to end in the order of their ports. The second the
// supervisor gives the running one, of port 1, to end on its SIGTERM passes
// in real time, as a loaded machine may need it; once it has ended, the rest
// of that second, the stopped worker's second and its grace period are
// hurried.
TEST(Pollmaster, SigtermKillsAStoppedWorkerAfterTheGracePeriod) {
    PollRig rig;
    ASSERT_TRUE(rig.superviseUntilWorkersRun({1, 2}));
    int stopped = -1;
    for (const auto& [pid, args] : rig.workers())
        if (args == rig.args(2)) stopped = pid;
    ASSERT_EQ(kill(stopped, SIGSTOP), 0);

    rig.setSpeedup(1);
    ASSERT_EQ(kill(rig.daemonPid(), SIGTERM), 0);
    ASSERT_TRUE(testing_support::eventually([&] {
        for (const auto& [pid, args] : rig.workers())
            if (args == rig.args(1)) return false;
        return true;
    }));
    rig.setSpeedup(100);
    ASSERT_TRUE(rig.waitForLog("did not end on SIGTERM")) << rig.log();
    ASSERT_TRUE(waitUntilNoneRuns(rig.supervisor));
    EXPECT_TRUE(waitUntilNoneRuns(rig.worker));
    std::string log = rig.log();
    EXPECT_EQ(countOf(log, rig.worker + " 2 " + rig.configPath + " (pid " + std::to_string(stopped) +
                               ") did not end on SIGTERM"),
              1u)
        << log;
    EXPECT_EQ(countOf(log, "did not end on SIGTERM"), 1u) << log;
    EXPECT_TRUE(rig.waitForWorkerLog(1, "Has been stop by Pollmaster"));
}

TEST(Pollmaster, LogsASqliteLibraryThatDoesNotLoadAsFailedWithTheLoadersReason) {
    PollRig rig;
    rig.addPort(1, 0, 1);
    const std::string library = rig.root.file("missing/libsqlite3.so.0");
    rig.set("pathtos3", library);
    EXPECT_EQ(howItEnded(rig.start()), "exit 255");
    std::string log = rig.log();
    EXPECT_NE(log.find("[error]: Pollmaster   Try load SQLite3 libs.. " + library + " (" + library +
                       ": cannot open shared object file: No such file or directory) failed\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(countOf(log, "successfully\r\n"), countOf(log, "STARTING KESTROVA") + countOf(log, "exit successfully"))
        << "no step after the banner claims success\n"
        << log;
}

// Without a port to poll there is nothing to supervise: the program ends
// before it becomes a daemon, and old data stay.
TEST(Pollmaster, WithoutAPollingPortEndsWithMinusOneAndDeletesNothing) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> ports;  // id, mode, active
    };
    for (const Case& c : {Case{"no port", {}}, Case{"only other ports", {{1, 0, 0}, {2, 1, 1}}}}) {
        SCOPED_TRACE(c.name);
        PollRig rig;
        for (const auto& port : c.ports) rig.addPort(port[0], port[1], port[2]);
        rig.sql("INSERT INTO t_SysParam (ParamName, Val) VALUES ('DATABASE_DEEP', '30');"
                "INSERT INTO d_GR (idFiders, DT, Dr, VAL) VALUES (1, 1000, 1, 5);");

        EXPECT_EQ(howItEnded(rig.start()), "exit 255");
        EXPECT_EQ(rig.sql("SELECT count(*) FROM d_GR;"), "1");
        std::string log = rig.log();
        EXPECT_NE(log.find("[error]: Pollmaster   Getting ports ID failed"), std::string::npos) << log;
        EXPECT_EQ(log.find("Clear old data"), std::string::npos);
        EXPECT_EQ(log.find("demon mode"), std::string::npos);
        EXPECT_NE(log.find(rig.info("Pollmaster exit successfully")), std::string::npos);
        EXPECT_TRUE(processesOf(rig.worker).empty());
    }
}

// A port list that cannot be read is not a list of none: the supervisor
// becomes a daemon, says why at error level, reads the list again at every
// check and starts the workers once it can. Old data are cleared only then.
TEST(Pollmaster, ReadsAPortListThatCannotBeReadAgainUntilItCanAndThenStartsTheWorkers) {
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"held lock", "database is locked"}, Case{"damaged file", "file is not a database"}}) {
        SCOPED_TRACE(c.name);
        PollRig rig(1000);
        rig.addPort(1, 0, 1);
        rig.set("interval", "10");
        const std::string good = rig.dbPath + ".good";
        std::unique_ptr<testing_support::ShellLock> lock;
        if (std::string(c.name) == "held lock") {
            lock = std::make_unique<testing_support::ShellLock>(rig.dbPath, "BEGIN EXCLUSIVE;");
        } else {
            fs::rename(rig.dbPath, good);
            testing_support::writeFile(rig.dbPath, std::string(4096, 'x'));
        }

        EXPECT_EQ(howItEnded(rig.start()), "exit 0") << "it became a daemon";
        const std::string why = "[error]: Pollmaster   The ports could not be read from the data base (";
        ASSERT_TRUE(rig.waitForLog(why, 2)) << rig.log();
        std::string log = rig.log();
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("); trying again in 10 s\r\n"), std::string::npos) << log;
        EXPECT_GE(countOf(log, "[error]: Pollmaster   Getting ports ID failed"), 2u) << log;
        EXPECT_EQ(log.find("Clear old data"), std::string::npos);
        EXPECT_TRUE(processesOf(rig.worker).empty());

        if (lock) lock->release();
        else fs::rename(good, rig.dbPath);
        ASSERT_TRUE(rig.waitForWorkers({rig.args(1)})) << rig.log();
        // The worker runs before its start is logged.
        ASSERT_TRUE(rig.waitForLog(rig.info("Starting " + rig.worker + " successfully"))) << rig.log();
        EXPECT_TRUE(testing_support::inLogOrder(rig.log(), {why, rig.info("Getting ports ID successfully"),
                                                            rig.info("Clear old data"),
                                                            rig.info("Starting " + rig.worker + " successfully")}))
            << rig.log();
    }
}

// A file made with indexes on time alone loses them first (the clean-up walks
// the feeders and a list stored paid a page of one per time), and a file made
// without the channel keys, its profile keyed by time, gets them (the readers
// of the newest rows seek a channel by them); either file loses the same old
// rows of every feeder.
TEST(Pollmaster, DeletesCollectedDataOlderThanTheDatabaseDepthBeforeStartingWorkers) {
    const std::vector<std::string> channelKeys{"d_GR_channel", "d_AUTOREAD_channel"};
    for (bool withTimeIndexes : {false, true}) {
        SCOPED_TRACE(withTimeIndexes ? "with indexes on time alone, without the channel keys"
                                     : "as the schema makes it");
        PollRig rig;
        rig.addPort(1, 0, 1);
        long now = tools::now();
        std::string old = std::to_string(now - 40 * kDay);
        std::string recent = std::to_string(now - 1 * kDay);
        rig.sql("INSERT INTO t_SysParam (ParamName, Val) VALUES ('DATABASE_DEEP', '30');");
        if (withTimeIndexes)
            rig.sql(fixture::earlierProfileKeys(false) + "DROP INDEX d_AUTOREAD_channel;" + createOldTimeIndexes());
        for (const char* feeder : {"1", "2"})
            for (const std::string& dt : {old, recent})
                rig.sql(std::string("INSERT INTO d_GR (idFiders, DT, Dr, VAL) VALUES (") + feeder + ", " + dt +
                        ", 1, 5);INSERT INTO d_AUTOREAD (idFiders, DT, Dr, tp) VALUES (" + feeder + ", " + dt +
                        ", 1, 0);INSERT INTO d_Jurnal (idFiders, dt, IDSOB) VALUES (" + feeder + ", " + dt +
                        ", 7);INSERT INTO d_multim (idFiders, dt) VALUES (" + feeder + ", " + dt + ");");
        rig.start();
        ASSERT_TRUE(rig.waitForWorkers({rig.args(1)}));
        for (const char* table : {"d_GR", "d_AUTOREAD", "d_Jurnal", "d_multim"})
            EXPECT_EQ(rig.sql(std::string("SELECT group_concat(dt) FROM ") + table + ";"), recent + "," + recent)
                << table;
        const std::string dbLog = rig.dataBaseLog();
        for (const std::string& index : oldTimeIndexNames()) {
            EXPECT_EQ(rig.sql("SELECT count(*) FROM sqlite_master WHERE name = '" + index + "';"), "0") << index;
            EXPECT_EQ(dbLog.find("Dropped index " + index + ": the clean-up of old rows reaches them by feeder") !=
                          std::string::npos,
                      withTimeIndexes)
                << index << "\n" << dbLog;
        }
        for (const std::string& index : channelKeys) {
            // A file made now keys d_GR by channel itself and is given no second copy.
            const bool kept = withTimeIndexes || index != "d_GR_channel";
            EXPECT_EQ(rig.sql("SELECT count(*) FROM sqlite_master WHERE name = '" + index + "';"), kept ? "1" : "0")
                << index;
            EXPECT_EQ(dbLog.find("Made index " + index + ": the newest rows of a channel are sought without "
                                 "walking its history") != std::string::npos,
                      withTimeIndexes)
                << index << "\n" << dbLog;
        }
    }
}

// Another program reading the file when the supervisor starts holds off the
// channel keys' commit: the failure is said at error level with the wait
// before the next try, and the keys are made while supervising once the
// reader is gone, with no restart. Time passes a hundred times faster.
TEST(Pollmaster, ChannelKeysThatCouldNotBeMadeAtStartAreMadeWhileSupervising) {
    PollRig rig(100);
    rig.addPort(1, 0, 1);
    rig.set("interval", "10");
    rig.sql(fixture::earlierProfileKeys(false) + "DROP INDEX d_AUTOREAD_channel;");
    const std::string keys = "SELECT count(*) FROM sqlite_master WHERE name IN ('d_GR_channel', 'd_AUTOREAD_channel');";
    testing_support::ShellLock reader(rig.dbPath, "BEGIN; SELECT count(*) FROM t_Ports;");
    rig.start();
    ASSERT_TRUE(testing_support::eventually([&] {
        return rig.dataBaseLog().find("; next try in 60 s\r\n") != std::string::npos;
    })) << rig.dataBaseLog();
    EXPECT_NE(rig.dataBaseLog().find("[error]: DBMan.    Can't make index d_GR_channel: "), std::string::npos)
        << rig.dataBaseLog();
    ASSERT_TRUE(rig.waitForLog("Verification cycle starting"));
    reader.release();
    EXPECT_TRUE(testing_support::eventually([&] {
        return rig.dataBaseLog().find("Made index d_AUTOREAD_channel: the newest rows of a channel are sought "
                                      "without walking its history") != std::string::npos;
    })) << rig.dataBaseLog();
    EXPECT_EQ(rig.sql(keys), "2");
    EXPECT_EQ(countOf(rig.log(), "********** STARTING KESTROVA v"), 1u) << rig.log();
}

// The hour passes at once once the test has looked at the directories at
// the cycle's start; the clean-up then comes an hour into the cycle by the
// log's own times, and not again at the checks another two hours on, each
// marked by the restart of a killed worker.
TEST(Pollmaster, RemovesOldLogDirectoriesOnceAnHourIntoSupervision) {
    PollRig rig(100);
    rig.addPort(1, 0, 1);
    rig.set("interval", "10");
    rig.sql("INSERT INTO t_SysParam (ParamName, Val) VALUES ('LOGS_DEEP', '30');"
            "INSERT INTO d_GR (idFiders, DT, Dr) VALUES (1, " + std::to_string(tools::now() - 600) + ", 1);");
    std::string old = rig.logDir + "2001_01_01";
    std::string recent = rig.logDir + tools::Converter::getDateShortStr(tools::now() - 2 * kDay);
    for (const std::string& dir : {old, recent}) fs::create_directories(dir + "/inner");
    rig.start();
    ASSERT_TRUE(rig.waitForLog("Verification cycle starting"));
    EXPECT_TRUE(fs::exists(old));

    ASSERT_TRUE(rig.skipToTheLogCleanUp()) << rig.log();
    EXPECT_TRUE(testing_support::eventually([&] { return !fs::exists(old); }));
    EXPECT_TRUE(fs::exists(recent));
    const std::string log = rig.log();
    EXPECT_GE(loggedAt(log, rig.info("Clear old logs file")) - loggedAt(log, rig.info("verificationCycle")), 3600)
        << log;

    rig.skip(std::chrono::hours(2));
    for (size_t restarts : {1u, 2u}) {
        ASSERT_TRUE(rig.waitForWorkers({rig.args(1)})) << rig.log();
        ASSERT_EQ(kill(rig.workers().begin()->first, SIGKILL), 0);
        ASSERT_TRUE(rig.waitForLog("Restarting ", restarts)) << rig.log();
    }
    EXPECT_EQ(countOf(rig.log(), "Clear old logs file"), 1u) << rig.log();
}


// The clean-up comes an hour into supervision however the box's clock is set
// meanwhile: set two hours ahead it does not come at once, set two hours
// back it does not wait three hours. Time passes ten times faster until the
// clock is set (room for a loaded machine: ten minutes of the program's time
// are a minute of the test's), then the hour passes at once and the rest a
// hundred times faster.
TEST(Pollmaster, RemovesOldLogDirectoriesAnHourIntoSupervisionWhateverTheClockIsSetTo) {
    testing_support::PinnedTimeZone zone("MSK-3");
    for (const long step : {7200L, -7200L}) {
        SCOPED_TRACE("clock set by " + std::to_string(step) + " s");
        PollRig rig(10);
        rig.addPort(1, 0, 1);
        rig.set("interval", "10");
        rig.sql("INSERT INTO t_SysParam (ParamName, Val) VALUES ('LOGS_DEEP', '30');");
        const std::string ahead = rig.root.file("clock-ahead");
        rig.start({{"KESTROVA_TEST_CLOCK_AHEAD", ahead}});
        ASSERT_TRUE(rig.waitForLog("Verification cycle starting"));
        testing_support::writeFile(ahead, std::to_string(step));
        rig.skip(std::chrono::hours(1));
        rig.setSpeedup(100);
        ASSERT_TRUE(rig.waitForLog(rig.info("Clear old logs file"))) << rig.log();
        const std::string log = rig.log();
        // The cycle's hour counts from just after this line.
        const long passed =
            loggedAt(log, rig.info("Clear old logs file")) - loggedAt(log, rig.info("verificationCycle")) - step;
        EXPECT_GE(passed, 3600) << log;
        EXPECT_LE(passed, 4200) << log;
    }
}

// The box's clock set a year ahead or back when the log clean-up comes: log
// directories are aged from the trusted date (a profile row stored ten
// minutes ago), not from the clock, so today's and those within LOGS_DEEP
// stay and only older ones go, but for the one of the clock's date, which
// the programs write into; the clock is said ahead or behind once. Time
// passes two thousand times faster, the hour into supervision at once.
TEST(Pollmaster, AClockSetAYearAheadOrBackRemovesNoLogDirectoryTheDataStillReach) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long today = tools::now();
    const std::string todays = tools::Converter::getDateShortStr(today);
    const std::string recent = tools::Converter::getDateShortStr(tools::localMidnightAfter(today, -2));
    const std::string old = tools::Converter::getDateShortStr(tools::localMidnightAfter(today, -40));
    for (const long step : {366 * kDay, -366 * kDay}) {
        SCOPED_TRACE("clock set by " + std::to_string(step) + " s");
        PollRig rig(2000);
        rig.addPort(1, 0, 1);
        rig.set("interval", "10");
        rig.sql("INSERT INTO t_SysParam (ParamName, Val) VALUES ('LOGS_DEEP', '30');"
                "INSERT INTO d_GR (idFiders, DT, Dr) VALUES (1, " + std::to_string(today - 600) + ", 1);");
        for (const std::string& day : {todays, recent, old}) fs::create_directories(rig.logDir + day + "/inner");
        const std::string ahead = rig.root.file("clock-ahead");
        testing_support::writeFile(ahead, std::to_string(step));
        rig.start({{"KESTROVA_TEST_CLOCK_AHEAD", ahead}});
        ASSERT_TRUE(rig.skipToTheLogCleanUp()) << rig.log();
        // The clock is judged as the clean-up takes the date up, after its first line.
        const std::string said =
            step > 0 ? ", more than an hour ahead of what has surely passed (" : ", behind what the meter of feeder 1 shows (";
        ASSERT_TRUE(rig.waitForLog(said)) << rig.log();
        EXPECT_EQ(countOf(rig.log(), said), 1u) << rig.log();
        if (step > 0) EXPECT_TRUE(testing_support::eventually([&] { return !fs::exists(rig.logDir + old); }));
        else EXPECT_TRUE(fs::exists(rig.logDir + old + "/inner"));
        EXPECT_TRUE(fs::exists(rig.logDir + todays + "/inner"));
        EXPECT_TRUE(fs::exists(rig.logDir + recent + "/inner"));
    }
}

// A record of the date ahead of every clock and row (copied from a test
// bench or another box, a backup put back, a hand edit) while the box's
// clock and the rows of two meters agree on today: the clean-up at start
// deletes only what is older than DATABASE_DEEP by them, the hourly one
// only the log directories older than LOGS_DEEP, and no line calls the
// right clock wrong. By the record a year ahead every row went, today's
// too, and every log directory; 40 days ahead, the rows 40 and 59 days old.
TEST(Pollmaster, ARecordOfTheDateAheadOfTheClockAndTheRowsDeletesNothingTheyStillKeep) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long today = tools::now();
    const std::vector<int> rowAges{0, 1, 40, 59, 61};
    const std::vector<int> logAges{1, 29, 31, 120};
    for (const long ahead : {3 * 3600L, kDay, 40 * kDay, 366 * kDay}) {
        for (const bool fromThisBoot : {false, true}) {
            SCOPED_TRACE(std::to_string(ahead) + (fromThisBoot ? " s ahead, written on this boot" : " s ahead, copied"));
            PollRig rig(2000);
            rig.addPort(1, 0, 1);
            rig.set("interval", "10");
            rig.sql("INSERT INTO t_SysParam (ParamName, Val) VALUES ('LOGS_DEEP', '30'), ('DATABASE_DEEP', '60');");
            std::string rows;
            for (const char* feeder : {"1", "2"})
                for (const int age : rowAges)
                    rows += std::string("INSERT INTO d_GR (idFiders, DT, Dr) VALUES (") + feeder + ", " +
                            std::to_string(today - age * kDay - 600) + ", 1);";
            rig.sql(rows);
            for (const int age : logAges)
                fs::create_directories(rig.logDir +
                                       tools::Converter::getDateShortStr(tools::localMidnightAfter(today, -age)) +
                                       "/inner");
            testing_support::writeDateRecord(tools::TrustedDate::recordPathFor(rig.dbPath), today + ahead, fromThisBoot);
            rig.start();
            ASSERT_TRUE(rig.skipToTheLogCleanUp()) << rig.log();
            // The directories go one by one, in no set order.
            EXPECT_TRUE(testing_support::eventually([&] {
                for (const int age : logAges)
                    if (age >= 30 && fs::exists(rig.logDir + tools::Converter::getDateShortStr(
                                                                 tools::localMidnightAfter(today, -age))))
                        return false;
                return true;
            }));
            for (const int age : logAges)
                EXPECT_EQ(fs::exists(rig.logDir +
                                     tools::Converter::getDateShortStr(tools::localMidnightAfter(today, -age))),
                          age < 30)
                    << age;
            EXPECT_EQ(rig.sql("SELECT count(*) FROM d_GR;"), "8");
            EXPECT_EQ(rig.sql("SELECT count(*) FROM d_GR WHERE DT < " + std::to_string(today - 60 * kDay) + ";"), "0");
            EXPECT_EQ(countOf(rig.log(), "wrong"), 0u) << rig.log();
        }
    }
}

// One meter's clock set a year ahead and read since (MaxSync above a year,
// set in the data base): four days of its profile, 192 rows, dated a year
// ahead, past the rows of 59 days it dated right. Alone on the box or
// beside a meter whose clock is right, with the record the polling workers
// keep of what their clocks agree on or without one. The clean-up at
// Pollmaster's start, DATABASE_DEEP 60, deletes no row the depth keeps by
// the right clocks, nor the rows dated ahead; rows past the depth by both
// the box's clock and the meter go, however far apart the two are. By the
// meter a year ahead every row it dated right once went, 192 rows alone were
// left.
TEST(Pollmaster, AMeterAYearAheadDeletesNoRowTheDataBaseStillKeeps) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long today = tools::now();
    const long yearAhead = 366 * kDay;
    const struct {
        const char* name;
        bool besideARightMeter;
        bool recordKept;
    } cases[] = {
        {"alone", false, false},
        {"alone, the record kept", false, true},
        {"beside a meter that is right", true, false},
        {"beside a meter that is right, the record kept", true, true},
    };
    // Every half hour of whole days from the first, up to before.
    const auto profile = [](int feeder, long first, long before) {
        return "INSERT INTO d_GR (idFiders, DT, Dr) WITH RECURSIVE t(at) AS (SELECT " + std::to_string(first) +
               " UNION ALL SELECT at + 1800 FROM t WHERE at + 1800 < " + std::to_string(before) + ") SELECT " +
               std::to_string(feeder) + ", at, 1 FROM t;";
    };
    const long kept = tools::localMidnightAfter(today, -58);
    const long pastTheDepth = tools::localMidnightAfter(today, -66);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PollRig rig(2000);
        rig.addPort(1, 0, 1);
        rig.set("interval", "10");
        rig.sql("INSERT INTO t_SysParam (ParamName, Val) VALUES ('DATABASE_DEEP', '60');");
        const long jumped = tools::localMidnightAfter(today, -3);
        rig.sql(profile(1, pastTheDepth, tools::localMidnightAfter(today, -63)));
        rig.sql(profile(1, kept, jumped));
        rig.sql(profile(1, jumped + yearAhead, jumped + yearAhead + 4 * kDay));
        if (c.besideARightMeter) rig.sql(profile(2, kept, today - 1800));
        if (c.recordKept) testing_support::writeDateRecord(tools::TrustedDate::recordPathFor(rig.dbPath), today - 300);
        const std::string before = rig.sql("SELECT count(*) FROM d_GR WHERE DT >= " + std::to_string(kept) + ";");
        EXPECT_EQ(rig.sql("SELECT count(*) FROM d_GR WHERE DT > " + std::to_string(today) + ";"), "192");
        rig.start();
        ASSERT_TRUE(rig.waitForLog("Verification cycle starting")) << rig.log();
        EXPECT_EQ(rig.sql("SELECT count(*) FROM d_GR WHERE DT >= " + std::to_string(kept) + ";"), before);
        EXPECT_EQ(rig.sql("SELECT count(*) FROM d_GR WHERE DT > " + std::to_string(today) + ";"), "192");
        EXPECT_EQ(rig.sql("SELECT count(*) FROM d_GR WHERE DT < " + std::to_string(kept) + ";"), "0");
        EXPECT_EQ(countOf(rig.log(), ": it is wrong"), 0u) << rig.log();
    }
}

// Nothing shows the date (a new box, its meters failing since it was set
// up: no row stored, no record kept) and the clock a year ahead: the log
// clean-up removes no directory, today's among them, and says once why.
// The clock alone once aged every directory away.
TEST(Pollmaster, WithNothingToShowTheDateNoLogDirectoryIsRemovedWhateverTheClockReads) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long today = tools::now();
    const std::string todays = tools::Converter::getDateShortStr(today);
    const std::string old = tools::Converter::getDateShortStr(tools::localMidnightAfter(today, -40));
    for (const long step : {366 * kDay, 0L}) {
        SCOPED_TRACE("clock set by " + std::to_string(step) + " s");
        PollRig rig(2000);
        rig.addPort(1, 0, 1);
        rig.set("interval", "10");
        rig.sql("INSERT INTO t_SysParam (ParamName, Val) VALUES ('LOGS_DEEP', '30'), ('DATABASE_DEEP', '30');");
        for (const std::string& day : {todays, old}) fs::create_directories(rig.logDir + day + "/inner");
        const std::string ahead = rig.root.file("clock-ahead");
        testing_support::writeFile(ahead, std::to_string(step));
        rig.start({{"KESTROVA_TEST_CLOCK_AHEAD", ahead}});
        ASSERT_TRUE(rig.skipToTheLogCleanUp()) << rig.log();
        EXPECT_TRUE(fs::exists(rig.logDir + todays + "/inner"));
        EXPECT_TRUE(fs::exists(rig.logDir + old + "/inner"));
        EXPECT_EQ(countOf(rig.log(), "[warning]: Pollmaster   Nothing shows yet how far time has come"), 1u)
            << rig.log();
    }
}

// Every meter silent for 60 days, longer than LOGS_DEEP, the clock right:
// the polling workers kept the record of the date on (their own run shows
// time passing), so the log directories still age as they should, and no
// line blames the clock. Aged from the newest row stored, 31 to 89 days of
// logs were once kept, and the flash filled.
TEST(Pollmaster, WithEveryMeterSilentLongerThanTheLogsDepthTheLogsStillAge) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long today = tools::now();
    const std::string recent = tools::Converter::getDateShortStr(tools::localMidnightAfter(today, -2));
    const std::string old = tools::Converter::getDateShortStr(tools::localMidnightAfter(today, -45));
    PollRig rig(2000);
    rig.addPort(1, 0, 1);
    rig.set("interval", "10");
    rig.sql("INSERT INTO t_SysParam (ParamName, Val) VALUES ('LOGS_DEEP', '30');"
            "INSERT INTO d_GR (idFiders, DT, Dr) VALUES (1, " + std::to_string(today - 60 * kDay) + ", 1);");
    for (const std::string& day : {recent, old}) fs::create_directories(rig.logDir + day + "/inner");
    tools::TrustedDate kept(tools::TrustedDate::recordPathFor(rig.dbPath), nullptr);
    kept.witnessRows(testing_support::meterNo(1), today - 600);
    kept.keep();
    rig.start();
    ASSERT_TRUE(rig.skipToTheLogCleanUp()) << rig.log();
    EXPECT_TRUE(testing_support::eventually([&] { return !fs::exists(rig.logDir + old); }));
    EXPECT_TRUE(fs::exists(rig.logDir + recent + "/inner"));
    EXPECT_EQ(countOf(rig.log(), "clock"), 0u) << rig.log();
}

// A depth of logs that cannot be read is no depth of 0: it is said at error
// level, the workers start, and no log directory is removed.
TEST(Pollmaster, SaysALogsDepthItCannotReadAndKeepsEveryLogDirectory) {
    PollRig rig(1000);
    rig.addPort(1, 0, 1);
    rig.set("interval", "10");
    rig.sql("DROP TABLE t_SysParam;");
    const std::string old = rig.logDir + "2001_01_01";
    fs::create_directories(old + "/inner");
    rig.start();
    ASSERT_TRUE(rig.waitForWorkers({rig.args(1)})) << rig.log();
    ASSERT_TRUE(rig.skipToTheLogCleanUp()) << rig.log();
    EXPECT_NE(rig.log().find("[error]: Pollmaster   Can't read LOGS_DEEP from the data base (Error in SQL"),
              std::string::npos)
        << rig.log();
    EXPECT_TRUE(fs::exists(old));
}
