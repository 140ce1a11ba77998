#include "proclookup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "child_program.h"
#include "childstart.h"
#include "startprogram.h"
#include "waiting.h"

namespace {

// Started processes that are killed and reaped at the end of the test.
class Children {
public:
    ~Children() {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t start(const std::vector<std::string>& args) { return start("sleep", args); }
    pid_t start(const std::string& program, const std::vector<std::string>& args) {
        pid_t pid = tools::startProgram(program, args);
        if (pid > 0) pids_.push_back(pid);
        return pid;
    }

private:
    std::vector<pid_t> pids_;
};

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// /proc shows the new arguments only once the child has run exec.
std::vector<pid_t> findSoon(const std::vector<std::string>& args, pid_t expected) {
    std::vector<pid_t> found;
    testing_support::eventually([&] { return contains(found = tools::findProcessesByArgs(args), expected); });
    return found;
}

TEST(FindProcessesByArgs, MatchesWholeArgumentsOnly) {
    // sleep adds up its arguments, so all three run the same while their command lines differ.
    std::string name = "kestrova-lookup-" + std::to_string(getpid());
    Children children;
    pid_t exact = children.start({name, "30"});
    pid_t longer = children.start({name, "30", "0"});
    pid_t prefix = children.start({name, "300"});
    ASSERT_GT(exact, 0);
    ASSERT_GT(longer, 0);
    ASSERT_GT(prefix, 0);
    ASSERT_TRUE(contains(findSoon({name, "30", "0"}, longer), longer));
    ASSERT_TRUE(contains(findSoon({name, "300"}, prefix), prefix));

    std::vector<pid_t> found = findSoon({name, "30"}, exact);
    EXPECT_EQ(std::vector<pid_t>{exact}, found);
    EXPECT_TRUE(tools::findProcessesByArgs({name, "3"}).empty());
    EXPECT_TRUE(tools::findProcessesByArgs({name}).empty());
    EXPECT_TRUE(tools::findProcessesByArgs({}).empty());
}

TEST(FindProcessesByArgs, ForgetsAProcessOnceItHasEnded) {
    std::string name = "kestrova-ended-" + std::to_string(getpid());
    pid_t pid = tools::startProgram("sleep", {name, "30"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(contains(findSoon({name, "30"}, pid), pid));
    kill(pid, SIGKILL);
    // Unreaped, the process is a zombie whose command line is empty.
    EXPECT_TRUE(testing_support::eventually([&] { return tools::findProcessesByArgs({name, "30"}).empty(); }));
    waitpid(pid, nullptr, 0);
}

// PATH for the lifetime of the object.
class PathSetTo {
public:
    explicit PathSetTo(const std::string& path) : previous_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", path.c_str(), 1);
    }
    ~PathSetTo() { setenv("PATH", previous_.c_str(), 1); }

private:
    std::string previous_;
};

std::vector<pid_t> sorted(std::vector<pid_t> pids) {
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Copies of sleep in a directory of their own: a process runs the program when
// its executable or its first command-line word is the program's path.
TEST(FindProcessesByProgram, FindsExactlyTheProgramByPathOrNameAndLeavesSigchldAlone) {
    testing_support::ChildProgram copies(ptools::findOnPath("sleep"), "napper");
    const std::string program = copies.path();
    const std::string lookalike = copies.copy("napper.old");
    Children children;
    pid_t byPath = children.start(program, {program, "30"});
    pid_t byExecutable = children.start(program, {"napper", "30"});
    pid_t byFirstWord = children.start(lookalike, {program, "30"});
    pid_t containsIt = children.start(lookalike, {lookalike, "30"});
    for (pid_t pid : {byPath, byExecutable, byFirstWord, containsIt}) ASSERT_GT(pid, 0);
    const std::vector<pid_t> expected = sorted({byPath, byExecutable, byFirstWord});

    std::vector<pid_t> found;
    testing_support::eventually([&] { return (found = sorted(tools::findProcessesByProgram(program))) == expected; });
    EXPECT_EQ(expected, found);
    {
        PathSetTo path("/nonexistent:" + std::filesystem::path(program).parent_path().string());
        EXPECT_EQ(expected, sorted(tools::findProcessesByProgram("napper")));
    }
    EXPECT_EQ(sorted({byFirstWord, containsIt}), sorted(tools::findProcessesByProgram(lookalike)));
    EXPECT_TRUE(tools::findProcessesByProgram("").empty());
    EXPECT_FALSE(contains(tools::findProcessesByProgram(tools::executableOf(getpid())), getpid()));

    // The web server looks processes up while it waits for programs it ran:
    // a reaper installed here would take their exit status.
    struct sigaction current {};
    sigaction(SIGCHLD, nullptr, &current);
    EXPECT_EQ(SIG_DFL, current.sa_handler);
}

}  // namespace
