#include "leftover_processes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "process_table.h"
#include "waiting.h"

namespace testing_support {

namespace {

const char kMarkName[] = "KESTROVA_TEST_STARTED_BY";

std::mutex keptLock;
std::set<pid_t> kept;

// This process's pid and start time (a pid alone may be taken again by a
// later test process) and its program, by which a run's processes are told
// from those of another build's.
std::string ownMark() {
    const std::string stat = procFile(getpid(), "stat");
    std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
    std::string field, started;
    // The start time is the 20th field after the command.
    for (int i = 0; i < 20 && fields >> field; ++i) started = field;
    return std::to_string(getpid()) + "." + started + " " + executableOf(getpid());
}

// entry is "\0NAME=VALUE\0"; the environment's entries each end in "\0".
bool carriesMark(pid_t pid, const std::string& entry) {
    return (std::string(1, '\0') + procFile(pid, "environ")).find(entry) != std::string::npos;
}

// Kills them; a child of this process is also reaped.
void killAll(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        const bool child = parentOf(pid) == getpid();
        kill(pid, SIGKILL);
        if (child) waitpid(pid, nullptr, 0);
    }
}

// Its pid, state, parent and command line.
std::string describe(pid_t pid) {
    std::string line = procFile(pid, "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return std::to_string(pid) + " (" + stateOf(pid) + ", parent " + std::to_string(parentOf(pid)) + ") " + line;
}

}  // namespace

void keepForAllTests(pid_t pid) {
    std::lock_guard<std::mutex> hold(keptLock);
    kept.insert(pid);
}

void markProcessesStartedHere() { setenv(kMarkName, ownMark().c_str(), 1); }

// Those carrying the mark, and their descendants: a process amid an exec
// shows no environment for a moment.
std::vector<pid_t> processesStartedHere() {
    const char* mark = std::getenv(kMarkName);
    const std::string entry = std::string(1, '\0') + kMarkName + "=" + (mark ? mark : "") + '\0';
    std::map<pid_t, pid_t> parents;
    std::set<pid_t> ours{getpid()};
    for (pid_t pid : runningPids()) {
        if (pid == getpid() || hasEnded(pid)) continue;
        parents[pid] = parentOf(pid);
        if (mark && carriesMark(pid, entry)) ours.insert(pid);
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents)
            if (!ours.count(pid) && ours.count(parent)) grew = ours.insert(pid).second;
    }
    ours.erase(getpid());
    {
        std::lock_guard<std::mutex> hold(keptLock);
        for (pid_t pid : kept) ours.erase(pid);
    }
    return std::vector<pid_t>(ours.begin(), ours.end());
}

void LeftoverProcessCheck::OnTestEnd(const ::testing::TestInfo&) {
    std::vector<pid_t> left = processesStartedHere();
    if (left.empty() ||
        (graceSeconds_ > 0 && eventually([&] { return (left = processesStartedHere()).empty(); }, graceSeconds_)))
        return;
    const size_t count = left.size();
    std::string names;
    for (pid_t pid : left) names += "\n  " + describe(pid);
    // A supervisor may start another worker while its workers are killed.
    eventually([&] {
        killAll(left);
        return (left = processesStartedHere()).empty();
    });
    ADD_FAILURE() << "The test left " << count << " processes running, now killed:" << names;
}

}  // namespace testing_support
