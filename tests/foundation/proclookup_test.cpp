#include "proclookup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "startprogram.h"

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
    pid_t start(const std::vector<std::string>& args) {
        pid_t pid = tools::startProgram("sleep", args);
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
    for (int i = 0; i < 200 && !contains(found = tools::findProcessesByArgs(args), expected); ++i) usleep(10000);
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
    for (int i = 0; i < 200 && !tools::findProcessesByArgs({name, "30"}).empty(); ++i) usleep(10000);
    EXPECT_TRUE(tools::findProcessesByArgs({name, "30"}).empty());
    waitpid(pid, nullptr, 0);
}

}  // namespace
