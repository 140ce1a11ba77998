// What the tests' own rig promises: a started program runs it by the time
// the start returns, no test leaves a process behind, /proc is read
// tolerantly, a guard against a hang is real time, a tree of files looked
// through again and again is seen as it is, and the count of test cases
// fails a run in which a test process wrote no result.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "dbman_fixture.h"
#include "files_below.h"
#include "leftover_processes.h"
#include "process_table.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "waiting.h"

namespace {

using testing_support::commandWord;
using testing_support::processesStartedHere;

// Starts sleep in a session of its own, no child of the test once the shell
// has ended, and prints its pid.
const char kDaemon[] = "setsid sleep 600 >/dev/null 2>&1 & echo $!";

bool contains(const std::vector<pid_t>& pids, pid_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

// Until it has run exec a started child is a copy of the test, which a look
// for the program's processes (a rig's kill loop) passes over.
TEST(StartedPrograms, RunTheirProgramByTheTimeTheStartReturns) {
    for (int i = 0; i < 20; ++i) {
        const pid_t pid = testing_support::spawnProgram("/bin/sleep", {"30"});
        EXPECT_EQ(commandWord(pid), "/bin/sleep");
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// A copy's processes end with the object, also a daemon one of them left
// and one whose command line does not name the copy, as a process's shows
// nothing for a moment while it runs exec.
TEST(ChildPrograms, EveryProcessRunningACopyEndsWithTheObject) {
    pid_t renamed = -1;
    {
        testing_support::ChildProgram sleeper("/bin/sleep", "sleep");
        const testing_support::RunResult started = testing_support::runCaptured(
            "/bin/bash", {"-c", "setsid bash -c 'exec -a renamed " + sleeper.path() + " 600' >/dev/null 2>&1 & echo $!"});
        renamed = static_cast<pid_t>(std::stol(started.output));
        ASSERT_TRUE(testing_support::eventually([&] { return commandWord(renamed) == "renamed"; }));
        EXPECT_EQ(testing_support::executableOf(renamed), sleeper.path());
    }
    EXPECT_TRUE(testing_support::hasEnded(renamed));
}

// A daemon a started program left behind has left the test's tree: it is
// found by the mark it inherited, killed, and the test fails.
TEST(LeftoverProcesses, ADaemonLeftByAStartedProgramIsKilledAndFailsTheTest) {
    const testing_support::RunResult started =
        testing_support::runCaptured("/bin/sh", {"-c", kDaemon});
    const pid_t daemon = static_cast<pid_t>(std::stol(started.output));
    ASSERT_TRUE(contains(processesStartedHere(), daemon));
    EXPECT_NE(testing_support::parentOf(daemon), getpid());

    testing_support::LeftoverProcessCheck check(0);
    EXPECT_NONFATAL_FAILURE(check.OnTestEnd(*::testing::UnitTest::GetInstance()->current_test_info()),
                            "The test left 1 processes running, now killed:\n  " + std::to_string(daemon));
    EXPECT_TRUE(testing_support::eventually([&] { return testing_support::hasEnded(daemon); }));
    EXPECT_TRUE(processesStartedHere().empty());
}

// A child of the test counts before it has run a program, and a process the
// test did not start does not.
TEST(LeftoverProcesses, AChildCountsBeforeItRunsAProgramAndAProcessOfAnotherTestDoesNot) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    EXPECT_TRUE(contains(processesStartedHere(), child));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(contains(processesStartedHere(), child)) << "reaped";

    // A daemon with the mark of another test process.
    const testing_support::RunResult started = testing_support::runCaptured(
        "/bin/sh", {"-c", kDaemon}, {{"KESTROVA_TEST_STARTED_BY", "1.1"}});
    const pid_t daemon = static_cast<pid_t>(std::stol(started.output));
    EXPECT_FALSE(contains(processesStartedHere(), daemon));
    kill(daemon, SIGKILL);
}

// After the run, what a test process that died left running (ctest's
// time-out kills the test process alone) is ended and fails the run; what a
// running test process started, and what another build's did, is not
// touched.
TEST(LeftoverProcesses, OnesLeftByATestProcessThatDiedAreEndedAfterTheRun) {
    testing_support::TempDir build;
    const std::string program = build.file("tests/some_tests");
    const auto daemonMarked = [](const std::string& mark) {
        const testing_support::RunResult started =
            testing_support::runCaptured("/bin/sh", {"-c", kDaemon}, {{"KESTROVA_TEST_STARTED_BY", mark}});
        return static_cast<pid_t>(std::stol(started.output));
    };
    const std::string ownMark = std::getenv("KESTROVA_TEST_STARTED_BY");
    const pid_t orphan = daemonMarked("999999999.1 " + program);
    const pid_t running = daemonMarked(ownMark.substr(0, ownMark.find(' ')) + " " + program);
    const pid_t elsewhere = daemonMarked("999999999.1 /elsewhere/tests/some_tests");

    const testing_support::RunResult swept =
        testing_support::runCaptured(KESTROVA_SOURCE_DIR "/scripts/end-left-test-processes.py", {build.path()});
    EXPECT_EQ(swept.status, 1);
    EXPECT_EQ(swept.output.rfind("left running by a test process that died: " + std::to_string(orphan) + " sleep 600", 0),
              0u)
        << swept.output;
    EXPECT_EQ(testing_support::countOf(swept.output, "left running"), 1u) << swept.output;
    EXPECT_TRUE(testing_support::eventually([&] { return testing_support::hasEnded(orphan); }));
    for (pid_t untouched : {running, elsewhere}) {
        EXPECT_FALSE(testing_support::hasEnded(untouched));
        kill(untouched, SIGKILL);
    }
}

// A descriptor the process closes between the listing and the read of its
// flags is left out; none is read as empty text.
TEST(OpenDescriptors, OnesClosedWhileTheyAreReadAreLeftOut) {
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) close(open("/dev/null", O_RDONLY | O_CLOEXEC));
    });
    bool allWhole = true;
    for (int i = 0; i < 500 && allWhole; ++i)
        for (const auto& descriptor : testing_support::openDescriptorsOf(getpid()))
            allWhole = allWhole && !descriptor.target.empty() && descriptor.fd >= 0;
    stop = true;
    churn.join();
    EXPECT_TRUE(allWhole);
}

// A look through a directory tree finds what came since the last one: a
// file in a directory already read, a new directory's files, the files of a
// directory replaced by another of the same name, and nothing of one gone.
TEST(FilesBelow, EachLookSeesTheTreeAsItIsThen) {
    testing_support::TempDir root;
    testing_support::FilesBelow below(root.path(), "log");
    const auto under = [&](const std::string& name) { return root.file(name); };
    std::filesystem::create_directories(under("day1"));
    testing_support::writeFile(under("day1/log1"), "");
    testing_support::writeFile(under("day1/other"), "");
    EXPECT_EQ(below.paths(), (std::set<std::string>{under("day1/log1")}));
    testing_support::writeFile(under("day1/log2"), "");
    std::filesystem::create_directories(under("day2/deeper"));
    testing_support::writeFile(under("day2/deeper/log3"), "");
    EXPECT_EQ(below.paths(), (std::set<std::string>{under("day1/log1"), under("day1/log2"), under("day2/deeper/log3")}));
    std::filesystem::rename(under("day2"), under("day2.old"));
    std::filesystem::create_directories(under("day2"));
    testing_support::writeFile(under("day2/log4"), "");
    std::filesystem::remove_all(under("day1"));
    EXPECT_EQ(below.paths(), (std::set<std::string>{under("day2/log4"), under("day2.old/deeper/log3")}));
    std::filesystem::remove_all(root.path());
    EXPECT_THROW(below.paths(), std::filesystem::filesystem_error);
}

// Whether a look could find anything new: before the first look, and after
// a file below was written, a directory made below, or a file removed; not
// after a look that nothing followed.
TEST(FilesBelow, TellsWhetherAnythingBelowChangedSinceTheLastLook) {
    testing_support::TempDir root;
    testing_support::FilesBelow below(root.path(), "log");
    const auto under = [&](const std::string& name) { return root.file(name); };
    std::filesystem::create_directories(under("day1"));
    testing_support::writeFile(under("day1/log1"), "");
    EXPECT_TRUE(below.changed());
    below.paths();
    EXPECT_FALSE(below.changed());
    const std::function<void()> changes[] = {
        [&] { std::ofstream(under("day1/log1"), std::ios::app) << "a line\n"; },
        [&] { std::filesystem::create_directories(under("day2")); },
        [&] { testing_support::writeFile(under("day2/log2"), ""); },
        [&] { std::filesystem::remove(under("day1/log1")); },
    };
    for (const auto& change : changes) {
        change();
        EXPECT_TRUE(below.changed());
        EXPECT_TRUE(below.changed()) << "asking again before a look";
        below.paths();
        EXPECT_FALSE(below.changed());
    }
}

// The results a run's test processes wrote: RESULTS_DIR holds a file of one
// passing case per name in written; the listing names every test of listed.
struct RunResults {
    testing_support::TempDir dir;
    const std::string results = dir.file("results");
    const std::string listing = dir.file("listed.json");

    RunResults(const std::vector<std::string>& listed, const std::vector<std::string>& written,
               const std::string& failedCase = "") {
        std::filesystem::create_directories(results);
        std::string tests;
        for (const std::string& name : listed)
            tests += std::string(tests.empty() ? "" : ",") + R"({"name": ")" + name +
                     R"(", "command": ["/bin/program", "--gtest_filter=)" + name + R"(", "--gtest_output=xml:)" +
                     results + "/" + name + R"(.xml"]})";
        // Tests that write no XML file of their own are not waited for.
        tests += R"(, {"name": "FuzzCorpusReplay.dlms", "command": ["/bin/replay", "dlms"]})";
        testing_support::writeFile(listing, R"({"kind": "ctestInfo", "tests": [)" + tests + "]}");
        for (const std::string& name : written) {
            const std::string failure = name == failedCase ? "<failure message=\"no\"/>" : "";
            testing_support::writeFile(results + "/" + name + ".xml",
                                       "<testsuites><testsuite name=\"S\"><testcase name=\"" + name +
                                           "\" status=\"run\" result=\"completed\">" + failure +
                                           "</testcase></testsuite></testsuites>");
        }
    }

    testing_support::RunResult count() const {
        return testing_support::runCaptured(KESTROVA_SOURCE_DIR "/scripts/count-test-cases.py", {results, listing});
    }
};

// A guard's clock on which a look costs a second and a pause the time it
// asks for, and nothing else moves: a whole guard passes in no real time.
class LookCostingClock : public testing_support::GuardClock {
public:
    std::chrono::steady_clock::time_point now() override { return start_ + passed_; }
    void pause(std::chrono::milliseconds length) override { passed_ += length; }
    void look() { passed_ += std::chrono::seconds(1); }
    double secondsPassed() const { return std::chrono::duration<double>(passed_).count(); }

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration passed_{0};
};

// A guard against a hang is time on the guard's clock: a look that blocks
// (an HTTP exchange, a read of a large log) stretches it by a look at most,
// a test clock that stands still does not keep it from running out, and a
// guard asked for shorter is the one guard. Counted in looks 10 ms apart, a
// second's look made one second's guard a hundred seconds.
TEST(Guard, RunsOutOnTheMonotonicClockWhateverALookCosts) {
    testing_support::FakeClock standing(1700000000);
    LookCostingClock guard;
    const testing_support::GuardClockInUse inUse(guard);
    int looks = 0;
    EXPECT_FALSE(testing_support::eventually(
        [&] {
            ++looks;
            guard.look();
            return false;
        },
        1));
    EXPECT_GE(guard.secondsPassed(), testing_support::kGuardSeconds);
    EXPECT_LT(guard.secondsPassed(), testing_support::kGuardSeconds + 3) << looks << " looks";
}

// The guard's own clock is the monotonic one: real time moves it, a test
// clock slept on for an hour does not.
TEST(Guard, ItsClockIsRealTimeNotTheTestClock) {
    testing_support::FakeClock test(1700000000);
    testing_support::GuardClock& guard = testing_support::guardClock();
    const auto realStart = std::chrono::steady_clock::now();
    const auto start = guard.now();
    test.sleepMs(3600 * 1000);
    guard.pause(std::chrono::milliseconds(20));
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const long long passedMs = duration_cast<milliseconds>(guard.now() - start).count();
    EXPECT_GE(passedMs, 20);
    EXPECT_LE(passedMs, duration_cast<milliseconds>(std::chrono::steady_clock::now() - realStart).count());
}

TEST(TestCaseCount, SaysHowManyTestProcessesWroteNoResultAndFailsTheRunForThem) {
    const struct {
        const char* what;
        std::vector<std::string> written;
        std::string failedCase;
        int status;
        const char* summary;
    } cases[] = {
        {"all wrote", {"A", "B", "C"}, "", 0, "3 test cases ran in 3 test processes: 3 passed, 0 failed, 0 skipped; "
                                               "0 test processes wrote no result\n"},
        {"one died", {"A", "C"}, "", 1, "2 test cases ran in 2 test processes: 2 passed, 0 failed, 0 skipped; "
                                         "1 test processes wrote no result\n  no result from B"},
        {"one failed", {"A", "B", "C"}, "B", 1, "3 test cases ran in 3 test processes: 2 passed, 1 failed, "
                                                 "0 skipped; 0 test processes wrote no result\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResults run({"A", "B", "C"}, c.written, c.failedCase);
        const testing_support::RunResult counted = run.count();
        EXPECT_EQ(counted.status, c.status);
        EXPECT_EQ(counted.output.rfind(c.summary, 0), 0u) << counted.output;
    }
    // A file cut short by the process's end is no result either.
    const RunResults cut({"A", "B"}, {"A", "B"});
    testing_support::writeFile(cut.results + "/B.xml", "<testsuites><testsuite name=\"S\">");
    const testing_support::RunResult counted = cut.count();
    EXPECT_EQ(counted.status, 1);
    EXPECT_NE(counted.output.find("1 test processes wrote no result\n  no result from B"), std::string::npos)
        << counted.output;
}

}  // namespace
