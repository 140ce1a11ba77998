/*
 * Drives the process table of ptools with real children: copies of a small helper program are
 * started, killed with signals and looked up, and the records handed back are compared field by
 * field. A test typically starts a child with runByName, ends it, moves a FakeClock on and calls
 * verification, which plays one watch pass and answers with what it restarted, put off or found in
 * order. A killed child has to be gone before the pass that should notice it, and a restarted one
 * has to be running before it is killed again, so the waiting helpers stand between those steps.
 * Where a case would spoil the runner itself, such as a limit on new processes, it runs in a
 * forked copy that sends its findings back through a pipe.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "child_program.h"
#include "ptools.h"
#include "temp_root.h"
#include "waiting.h"

using testing_support::ChildProgram;
using testing_support::FakeClock;
using testing_support::commandWord;
using testing_support::readFile;
using testing_support::reportValue;
using testing_support::waitForFile;
using testing_support::waitUntilNotRunning;
using testing_support::waitUntilRunning;

namespace {

const char* const kPtoolsChild = KESTROVA_BINARY_DIR "/tests/helpers/ptools_child";
// Where the fake time starts. Tests with a FakeClock add their gaps to it, so the seconds between
// two passes are exact however long the test really takes.
const long kPtoolsStart = 1700000000;

// Kills the process at pid and waits until it is gone from the table's view.
void killChild(int pid, const std::string& program) {
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on with the
    // failure recorded.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // kill returns before the process has ended. Without this wait the next pass could still find
    // the child alive and report nothing to restart.
    ASSERT_TRUE(waitUntilNotRunning(pid, program));
}

// Collects the argument words of a child's report in their order, program word first. A line "arg
// two" gives "two"; lines with other keys, such as the pid, are passed over.
std::vector<std::string> reportArgs(const std::string& report) {
    std::vector<std::string> args;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, 4, "arg ") == 0) args.push_back(line.substr(4));
    return args;
}

// Gives each test a fixture of its own, with the helper program set up before the body runs and
// released after the tables local to the body are gone.
class ProcessTable : public ::testing::Test {
protected:
    ChildProgram child{kPtoolsChild};
};

}  // namespace

// One start gives one record that repeats what was asked for: program, argument text and the
// caller's number 42 come back unchanged.
TEST_F(ProcessTable, StartedChildIsRecordedWithItsEntry) {
    FakeClock clock(kPtoolsStart);
    ptools::PTools tools;
    auto records = tools.runByName(child.path(), "sleep", 42);
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records.front();
    EXPECT_EQ(record.text, "Creating a process completed successfully!");
    EXPECT_FALSE(record.error);
    EXPECT_TRUE(record.alive);
    EXPECT_GT(record.pid, 0);
    EXPECT_EQ(record.name, child.path());
    EXPECT_EQ(record.args, "sleep");
    // Exact equality holds because the start time is taken from the fake clock, which stands still
    // between calls of set.
    EXPECT_EQ(record.started, kPtoolsStart);
    EXPECT_EQ(record.extra, 42);
    EXPECT_EQ(tools.getProcessCount(), 1);
    EXPECT_EQ(commandWord(record.pid), child.path());
}

// The closing record of a quiet pass belongs to no child, hence pid -1 and empty texts, yet it
// counts as alive and as no error.
TEST_F(ProcessTable, PassWithEveryChildAliveReportsOnlyCompletion) {
    ptools::PTools tools;
    tools.runByName(child.path(), "sleep", 0);
    tools.runByName(child.path(), "sleep second", 0);
    // The 60 is the period in seconds within which a repeated end counts as a fast restart; no
    // child has ended here, so it plays no part.
    auto records = tools.verification(60);
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records.front();
    EXPECT_EQ(record.text, "Verification complete!");
    EXPECT_FALSE(record.error);
    EXPECT_TRUE(record.alive);
    EXPECT_EQ(record.pid, -1);
    EXPECT_EQ(record.name, "");
    EXPECT_EQ(record.args, "");
    EXPECT_EQ(tools.getProcessCount(), 2);
}

// The child writes down what it sees of itself, and the test compares that with the record.
// Session and process group both equal to its pid mean that it leads a session of its own.
TEST_F(ProcessTable, ChildIsDetachedWithExactlyItsWordsAndNoInheritedDescriptors) {
    ptools::PTools tools;
    std::string report = child.file("report");
    int inherited = open("/dev/null", O_RDONLY);  // no close-on-exec
    // Descriptors 0 to 2 would not show up as inherited, since the child has those three open
    // anyway.
    ASSERT_GE(inherited, 3);
    // The doubled, tripled and trailing spaces are deliberate: they separate words and must not
    // become empty arguments, so five words arrive, program included.
    auto record = tools.runByName(child.path(), "record " + report + "  two   words ", 0).front();
    // Closed only after the start, so that the descriptor was open in the parent when the child
    // was made.
    close(inherited);
    ASSERT_TRUE(waitForFile(report));
    std::string text = readFile(report);
    EXPECT_EQ(reportArgs(text), (std::vector<std::string>{child.path(), "record", report, "two", "words"}));
    EXPECT_EQ(reportValue(text, "pid"), std::to_string(record.pid));
    EXPECT_EQ(reportValue(text, "sid"), std::to_string(record.pid));
    EXPECT_EQ(reportValue(text, "pgid"), std::to_string(record.pid));
    EXPECT_EQ(reportValue(text, "cwd"), "/");
    EXPECT_EQ(reportValue(text, "stdin"), "/dev/null");
    EXPECT_EQ(reportValue(text, "stdout"), "/dev/null");
    EXPECT_EQ(reportValue(text, "fds"), "0 1 2");
}

// A name of 120 characters and twelve words of 60, from a run of 'a' to a run of 'l', add up to
// well over 800 characters of command line, which have to arrive whole.
TEST_F(ProcessTable, LongPathsAndManyWordsAreNotCut) {
    ptools::PTools tools;
    std::string longName = child.copy(std::string(120, 'p'));
    std::string report = child.file("report");
    std::string args = "record " + report;
    std::vector<std::string> expected{longName, "record", report};
    for (int i = 0; i < 12; ++i) {
        std::string word(60, static_cast<char>('a' + i));
        args += " " + word;
        expected.push_back(word);
    }
    tools.runByName(longName, args, 0);
    ASSERT_TRUE(waitForFile(report));
    EXPECT_EQ(reportArgs(readFile(report)), expected);
}

// With limit L a child is restarted L + 1 times in a row, each within the
// period of the previous restart; then it is still watched, but each further
// end puts its restart off: twice the check interval, doubling up to ten
// minutes, with how it ended.
TEST_F(ProcessTable, FastRestartsPastTheLimitBackOffAndAreNeverGivenUp) {
    for (int limit : {3, 5}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        FakeClock clock(kPtoolsStart);
        ptools::PTools tools(limit);
        tools.setCheckInterval(10);
        int pid = tools.runByName(child.path(), "sleep", 9).front().pid;
        long now = kPtoolsStart;
        // For limit 3 this makes four restarts, counted 1 to 4. The end after the fourth is the
        // first one put off.
        for (int restart = 1; restart <= limit + 1; ++restart) {
            killChild(pid, child.path());
            clock.set(now += 60);  // a gap of exactly the period
            auto records = tools.verification(60);
            ASSERT_EQ(records.size(), 1u);
            const auto& record = records.front();
            EXPECT_EQ(record.text, "Process restart!");
            EXPECT_FALSE(record.error);
            EXPECT_TRUE(record.alive);
            EXPECT_EQ(record.extra, 9);
            EXPECT_NE(record.pid, pid);
            pid = record.pid;
            EXPECT_EQ(tools.getProcessTry(child.path(), "sleep"), restart);
            EXPECT_EQ(tools.getProcessCount(), 1);
            ASSERT_TRUE(waitUntilRunning(pid, child.path()));  // killed before, it never ran
        }
        // With a check interval of 10 the first delay is 20. Doubling would reach 640 after 320,
        // so it is held at 600 and stays there.
        for (long delay : {20, 40, 80, 160, 320, 600, 600}) {
            SCOPED_TRACE("delay " + std::to_string(delay));
            killChild(pid, child.path());
            // The end is noticed 10 seconds after the last restart. The delay counts from this
            // pass, not from the kill or from that restart.
            clock.set(now += 10);
            auto records = tools.verification(60);
            ASSERT_EQ(records.size(), 1u);
            const auto& put = records.front();
            EXPECT_EQ(put.text, "Process restart delayed!");
            EXPECT_TRUE(put.error);
            EXPECT_EQ(put.name, child.path());
            EXPECT_EQ(put.args, "sleep");
            EXPECT_EQ(put.delay, delay);
            EXPECT_EQ(ptools::describeEnd(put.status), "signal 9");
            // The entry stays in the table while no process runs for it; that is what lets a later
            // pass start it again.
            EXPECT_EQ(tools.getProcessCount(), 1);
            // One second before the restart is due a pass must leave the child alone; the second
            // added below makes it exactly due, and that is enough.
            clock.set(now += delay - 1);
            EXPECT_EQ(tools.verification(60).front().text, "Verification complete!");
            clock.set(now += 1);
            const auto restarted = tools.verification(60).front();
            ASSERT_EQ(restarted.text, "Process restart!");
            pid = restarted.pid;
            ASSERT_TRUE(waitUntilRunning(pid, child.path()));
        }
    }
}

// An hour of running ends the back-off: the next end is restarted at once
// and counted from one again.
TEST_F(ProcessTable, AChildThatRunsAnHourIsRestartedAtOnceAgain) {
    FakeClock clock(kPtoolsStart);
    // With limit 1 two restarts come at once and the third end is put off, by twice the check
    // interval of 5, so 10 seconds.
    ptools::PTools tools(1);
    tools.setCheckInterval(5);
    int pid = tools.runByName(child.path(), "sleep", 0).front().pid;
    long now = kPtoolsStart;
    for (int restart = 1; restart <= 2; ++restart) {
        ASSERT_TRUE(waitUntilRunning(pid, child.path()));
        killChild(pid, child.path());
        clock.set(now += 5);
        pid = tools.verification(60).front().pid;
    }
    ASSERT_TRUE(waitUntilRunning(pid, child.path()));
    killChild(pid, child.path());
    clock.set(now += 5);
    EXPECT_EQ(tools.verification(60).front().delay, 10);
    clock.set(now += 10);
    pid = tools.verification(60).front().pid;
    ASSERT_TRUE(waitUntilRunning(pid, child.path()));

    // The child was restarted at the current fake time. This pass sees it alive after 3599 seconds
    // and the next one after 3600, which completes the hour.
    clock.set(now += 3599);
    EXPECT_EQ(tools.verification(60).front().text, "Verification complete!");
    clock.set(now += 1);
    EXPECT_EQ(tools.verification(60).front().text, "Verification complete!");
    killChild(pid, child.path());
    clock.set(now += 5);
    const auto restarted = tools.verification(60).front();
    EXPECT_EQ(restarted.text, "Process restart!");
    // The restart after the hour counts as the first of a new row, not as the fourth.
    EXPECT_EQ(tools.getProcessTry(child.path(), "sleep"), 1);
}

// Setting the box's clock moves none of the table's pauses. Two ends five
// seconds apart are fast restarts though the clock was set an hour between
// them; a restart put off ten seconds comes after ten seconds; a child has
// run an hour when an hour has passed, whatever the clock shows.
TEST_F(ProcessTable, RestartCountsPausesAndAnHourOfRunningDoNotMoveWithTheClock) {
    // Each row goes through the same course: two fast restarts, a third end put off, then a run of
    // runFor seconds. stepWall sets the box's clock, while set lets time pass.
    const struct {
        long step;      // the clock set by this much at each step
        long runFor;    // seconds the restarted child runs before it ends again
        bool settled;   // it has run an hour: restarted at once
    } rows[] = {
        {3600, 3599, false}, {3600, 3600, true}, {-3600, 3599, false}, {-3600, 3600, true},
        {-86400, 3600, true}, {12L * 365 * 86400, 3599, false},
    };
    // The last row sets the clock on by 378432000 seconds four times, from 1700000000 to beyond
    // 3200000000, which no longer fits a signed 32-bit number.
    for (const auto& row : rows) {
        SCOPED_TRACE("clock set by " + std::to_string(row.step) + " s, run for " + std::to_string(row.runFor) + " s");
        FakeClock clock(kPtoolsStart);
        ptools::PTools tools(1);
        tools.setCheckInterval(5);
        int pid = tools.runByName(child.path(), "sleep", 0).front().pid;
        for (int restart = 1; restart <= 2; ++restart) {
            ASSERT_TRUE(waitUntilRunning(pid, child.path()));
            killChild(pid, child.path());
            // The clock is set between the end and the pass that notices it. Measured by that
            // clock, a step of 3600 would make the gap 3605 seconds, longer than the period, and
            // the count would start anew.
            clock.stepWall(row.step);
            clock.set(clock.now() + 5);
            pid = tools.verification(60).front().pid;
            EXPECT_EQ(tools.getProcessTry(child.path(), "sleep"), restart);
        }
        ASSERT_TRUE(waitUntilRunning(pid, child.path()));
        killChild(pid, child.path());
        clock.set(clock.now() + 5);
        EXPECT_EQ(tools.verification(60).front().delay, 10);
        // Set again while the restart is waiting: by the shown time it would be due at once after
        // a step forward, or an hour late after a step back. It must still be refused after 9
        // seconds and made after 10.
        clock.stepWall(row.step);
        clock.set(clock.now() + 9);
        EXPECT_EQ(tools.verification(60).front().text, "Verification complete!");
        clock.set(clock.now() + 1);
        const auto restarted = tools.verification(60).front();
        ASSERT_EQ(restarted.text, "Process restart!");
        pid = restarted.pid;
        ASSERT_TRUE(waitUntilRunning(pid, child.path()));

        clock.stepWall(row.step);
        clock.set(clock.now() + row.runFor);
        // This pass, with the child still alive, is what establishes how long it has run. After
        // 3599 seconds here the end is noticed at 3604, past the hour, and the restart is put off
        // all the same.
        EXPECT_EQ(tools.verification(60).front().text, "Verification complete!");
        killChild(pid, child.path());
        clock.set(clock.now() + 5);
        EXPECT_EQ(tools.verification(60).front().text, row.settled ? "Process restart!" : "Process restart delayed!");
    }
}

// The numbers are raw wait statuses: an exit status sits in the second byte, so 3 << 8 is exit 3,
// and a bare low value is the signal. -1 is neither of the two.
TEST(ProcessEnd, IsDescribedByExitStatusOrSignal) {
    EXPECT_EQ(ptools::describeEnd(0), "exit status 0");
    EXPECT_EQ(ptools::describeEnd(3 << 8), "exit status 3");
    EXPECT_EQ(ptools::describeEnd(SIGKILL), "signal 9");
    EXPECT_EQ(ptools::describeEnd(-1), "unknown status");
}

// Each gap runs from the previous start to the pass that notices the end. 60 still belongs to the
// row and adds one; 61 sets the count to 0, so that restart itself is not counted. The count
// reaches 3 at most, within the limit, so nothing is put off.
TEST_F(ProcessTable, GapLongerThanThePeriodStartsTheCountAnew) {
    FakeClock clock(kPtoolsStart);
    ptools::PTools tools(3);
    int pid = tools.runByName(child.path(), "sleep", 0).front().pid;
    const struct {
        long gap;
        int tries;
    } steps[] = {{0, 1}, {60, 2}, {61, 0}, {5, 1}, {60, 2}, {60, 3}, {61, 0}};
    long now = kPtoolsStart;
    for (const auto& step : steps) {
        SCOPED_TRACE("gap " + std::to_string(step.gap));
        killChild(pid, child.path());
        now += step.gap;
        clock.set(now);
        pid = tools.verification(60).front().pid;
        EXPECT_EQ(tools.getProcessTry(child.path(), "sleep"), step.tries);
        EXPECT_EQ(tools.getProcessCount(), 1);
    }
}

// Making the process succeeds even though the program is missing, so the start reports success.
// The failure shows only in the next pass, which finds no such program running and restarts it
// like any child that ended.
TEST_F(ProcessTable, ProgramThatCannotBeExecutedStartsAndIsRestartedByTheNextPass) {
    ptools::PTools tools;
    std::string missing = child.file("missing");
    auto started = tools.runByName(missing, "", 0).front();
    EXPECT_EQ(started.text, "Creating a process completed successfully!");
    EXPECT_FALSE(started.error);
    auto records = tools.verification(60);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().text, "Process restart!");
    EXPECT_EQ(records.front().name, missing);
}

namespace {

// One watch pass: each record's text and whether it is an error, and how many
// children the table holds after it.
std::string watchPass(ptools::PTools& tools) {
    std::string pass;
    for (const ptools::PTMessage& record : tools.verification(60))
        pass += record.text + (record.error ? " (error)" : "") + "; ";
    // The count is read after the pass, so it shows whether the pass dropped an entry. A good
    // restart gives "Process restart!; 1 in the table".
    return pass + std::to_string(tools.getProcessCount()) + " in the table\n";
}

// In a process of the test's own: the child ends, a pass finds that no
// process can be made at all (RLIMIT_NPROC 0; root, whom it does not bind,
// is dropped first), then a pass with the limit lifted.
std::string passesWithoutAndWithFork(const std::string& program) {
    // The table is made inside the forked process, so the child it starts is that process's own.
    // Trouble is returned as text, because a failed check here would not reach the runner's
    // results.
    ptools::PTools tools;
    const int pid = tools.runByName(program, "sleep", 0).front().pid;
    if (pid <= 0 || kill(pid, SIGKILL) != 0 || !waitUntilNotRunning(pid, program)) return "no child to end\n";
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return "root not dropped\n";
    rlimit saved{};
    getrlimit(RLIMIT_NPROC, &saved);
    rlimit none = saved;
    // Only the soft limit is lowered. A process without root's rights may raise it again up to the
    // untouched hard limit, which the restoring call below relies on.
    none.rlim_cur = 0;
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return "no limit set\n";
    const std::string failed = watchPass(tools);
    setrlimit(RLIMIT_NPROC, &saved);
    return failed + watchPass(tools);
}

}  // namespace

// A restart whose fork fails keeps the child in the table, and the next pass
// starts it; a dropped child would never be watched again.
TEST_F(ProcessTable, ARestartWhoseForkFailsKeepsTheChildForTheNextPass) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        close(report[0]);
        const std::string passes = passesWithoutAndWithFork(child.path());
        ssize_t written = write(report[1], passes.data(), passes.size());
        // Leaves without returning to the test framework; otherwise this copy of the runner would
        // carry on with the remaining tests and tear down its copy of the fixture.
        _exit(written == static_cast<ssize_t>(passes.size()) ? 0 : 1);
    }
    // The read below sees the end of the pipe only when no write end is open. The restarted child
    // holds none either, since children inherit no descriptors.
    close(report[1]);
    std::string passes;
    char buffer[256];
    // Reads until the pipe ends: a read cut short by a signal is tried again, and another error
    // ends the loop with what has arrived.
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) != 0;)
        if (n > 0) passes.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR) break;
    close(report[0]);
    waitpid(tester, nullptr, 0);
    EXPECT_EQ(passes,
              "Failed to restart the process! (error); 1 in the table\n"
              "Process restart!; 1 in the table\n");
}

// A pid that now runs another program is not the child any more.
TEST_F(ProcessTable, ProcessThatNoLongerRunsTheProgramIsRestarted) {
    ptools::PTools tools;
    std::string other = child.copy("other");
    // The child turns into the other program under the same pid. The wait that follows matters,
    // because before the change a pass would rightly find the child in order.
    int pid = tools.runByName(child.path(), "become " + other, 0).front().pid;
    ASSERT_TRUE(waitUntilRunning(pid, other));
    auto records = tools.verification(60);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().text, "Process restart!");
    EXPECT_NE(records.front().pid, pid);
    EXPECT_EQ(commandWord(pid), other);  // left alone
}

TEST_F(ProcessTable, ProgramNamedWithoutSlashIsFoundOnPathOnceAndKnownByItsFullPath) {
    const char* oldPath = std::getenv("PATH");
    std::string savedPath = oldPath ? oldPath : "";
    // The runner's pid in the name keeps it from matching a program that already lies on the path.
    std::string name = "kestrova-child-" + std::to_string(getpid());
    std::string full = child.copy(name);
    // The first directory does not exist, so the search has to go on to the second, where the copy
    // lies.
    setenv("PATH", ("/nonexistent:" + full.substr(0, full.rfind('/'))).c_str(), 1);
    ptools::PTools tools;
    int pid = tools.runByName(name, "sleep", 0).front().pid;
    // From here on the bare name can no longer be found, so the restart below works only if the
    // full path from the first search was kept.
    setenv("PATH", savedPath.c_str(), 1);

    EXPECT_EQ(commandWord(pid), full);
    EXPECT_EQ(tools.verification(60).front().text, "Verification complete!");
    killChild(pid, full);
    auto restarted = tools.verification(60).front();
    EXPECT_EQ(restarted.text, "Process restart!");
    // Records and the restart count go by the name as the caller gave it, even though the process
    // is recognised by its full path.
    EXPECT_EQ(restarted.name, name);
    EXPECT_TRUE(waitUntilRunning(restarted.pid, full));
    EXPECT_EQ(tools.getProcessTry(name, "sleep"), 1);
}

// The same program and arguments may stand in the table twice, and one call forgets both. The
// entry "sleep 2" stays, since the whole argument text is compared, not its beginning.
TEST_F(ProcessTable, DeleteByNameForgetsEntriesWithBothTextsEqual) {
    ptools::PTools tools;
    tools.runByName(child.path(), "sleep", 0);
    tools.runByName(child.path(), "sleep 2", 0);
    tools.runByName(child.path(), "sleep", 0);
    tools.deleteByName(child.path(), "sleep");
    EXPECT_EQ(tools.getProcessCount(), 1);
    // The arguments match here but the program does not, so nothing is forgotten.
    tools.deleteByName(child.path() + "x", "sleep 2");
    EXPECT_EQ(tools.getProcessCount(), 1);
}

// The records come in the order of the starts, which is why the stubborn child is expected in
// second place.
TEST_F(ProcessTable, TryKillAllReportsEachEntryAndTheOneThatIgnoresTerm) {
    ptools::PTools tools;
    tools.runByName(child.path(), "sleep", 1);
    int stubborn = tools.runByName(child.path(), "ignore-term", 2).front().pid;
    tools.runByName(child.path(), "sleep", 3);
    auto records = tools.tryKillAll();
    ASSERT_EQ(records.size(), 3u);
    auto record = records.begin();
    EXPECT_EQ(record->text, "The process was killed");
    EXPECT_FALSE(record->error);
    EXPECT_FALSE(record->alive);
    ++record;
    EXPECT_EQ(record->text, "The process was't killed");
    EXPECT_TRUE(record->error);
    EXPECT_TRUE(record->alive);
    EXPECT_EQ(record->pid, stubborn);
    ++record;
    EXPECT_EQ(record->text, "The process was killed");
    EXPECT_EQ(record->extra, 3);
    // Killing does not forget: the entries of the ended children remain too.
    EXPECT_EQ(tools.getProcessCount(), 3);
    EXPECT_EQ(commandWord(stubborn), child.path());
}

// An ended child stays a zombie until its parent collects it. Signals for several ends can merge
// into one, so collecting one child per signal would leave some of the twenty behind.
TEST_F(ProcessTable, NoZombieRemainsAfterManyChildrenEndAtOnce) {
    ptools::PTools tools;
    std::vector<int> pids;
    for (int i = 0; i < 20; ++i) pids.push_back(tools.runByName(child.path(), "sleep", i).front().pid);
    for (int pid : pids) kill(pid, SIGKILL);
    // Every one of them must be collected, however the signals coalesced. A
    // pid may be reused meanwhile, so only ended children of ours count.
    auto remaining = [&] {
        int zombies = 0;
        for (int pid : pids)
            if (testing_support::stateOf(pid) == 'Z' && testing_support::parentOf(pid) == getpid()) ++zombies;
        return zombies;
    };
    // No watch pass is made here, so the collecting cannot depend on one. The result of the wait
    // is not used; the check below repeats the count and shows how many were left.
    testing_support::eventually([&] { return remaining() == 0; });
    EXPECT_EQ(remaining(), 0);
}

// The name ends at whichever mark comes first: "a:b--c" gives "a", not "a:b". The expected text is
// the full path less the length of the tail.
TEST_F(ProcessTable, NameOfAPidIsItsProgramWithoutDashDashOrColonTails) {
    ptools::PTools tools;
    const struct {
        const char* file;
        const char* tail;
    } cases[] = {{"plain", ""}, {"prog--verbose", "--verbose"}, {"prog:worker", ":worker"}, {"a:b--c", ":b--c"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = child.copy(c.file);
        int pid = tools.runByName(path, "sleep", 0).front().pid;
        EXPECT_EQ(tools.getNameByPid(pid), path.substr(0, path.size() - std::string(c.tail).size()));
    }
    // Linux hands out no pid this large, so it stands for a process that does not exist.
    EXPECT_EQ(tools.getNameByPid(999999999), "");
}

TEST_F(ProcessTable, LookupByNameFindsAnyPartOfTheProgramOrOfTheWholeCommandLine) {
    ptools::PTools tools;
    int first = tools.runByName(child.path(), "sleep port-17", 0).front().pid;
    int second = tools.runByName(child.copy("child-two"), "sleep port-18", 0).front().pid;
    auto byName = tools.getPidByName(child.path());
    // Both children are found because the path of child-two contains that of the plain copy; this
    // lookup matches parts, unlike adoption.
    EXPECT_EQ(byName.size(), 2u);
    EXPECT_EQ(tools.getPidByName(child.path(), "port-18"), std::list<int>{second});
    EXPECT_EQ(tools.getPidByName("child-two"), std::list<int>{second});
    // The second text may span several words, as the command line is searched as one text with
    // single spaces between them.
    EXPECT_EQ(tools.getPidByName(child.path(), "sleep port-17"), std::list<int>{first});
    // An empty text is part of every name, so without a rule of its own this would match every
    // process.
    EXPECT_TRUE(tools.getPidByName("").empty());
    EXPECT_TRUE(tools.getPidByName("port-17").empty());  // not in the program word
}

// The decoy's path contains the wanted one and its arguments are the same, so a search for parts
// would adopt the wrong process.
TEST_F(ProcessTable, AdoptionComparesTheProgramExactly) {
    ptools::PTools tools;
    std::string decoy = child.copy("child-decoy");
    tools.runByName(decoy, "sleep", 0);
    auto missing = tools.addByName(child.path(), "sleep", 5).front();
    EXPECT_EQ(missing.text, "Unable to find a process with the name!");
    EXPECT_TRUE(missing.error);
    EXPECT_FALSE(missing.alive);
    EXPECT_EQ(missing.pid, -1);
    EXPECT_TRUE(tools.addByName("", "", 0).front().error);

    // A second table starts the child, so the first one has to find it among the running processes
    // rather than in its own entries.
    ptools::PTools starter;
    int pid = starter.runByName(child.path(), "sleep", 0).front().pid;
    auto adopted = tools.addByName(child.path(), "sleep", 5).front();
    EXPECT_EQ(adopted.text, "Add a process completed successfully!");
    EXPECT_FALSE(adopted.error);
    EXPECT_EQ(adopted.pid, pid);
    EXPECT_EQ(adopted.extra, 5);
    // The decoy and the adopted child; the two failed attempts added nothing.
    EXPECT_EQ(tools.getProcessCount(), 2);
    EXPECT_EQ(tools.verification(60).front().text, "Verification complete!");
}
