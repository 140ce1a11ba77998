/*
 * Finds processes by program and exact arguments, and ends a given set in two stages, SIGTERM and
 * then SIGKILL. The system may give a pid to another process, so the pids are matched against the
 * program's current ones again before SIGKILL. The caller supplies the wait and can break off the
 * ending through it.
 */
#include "leftovers.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "proclookup.h"

namespace supervision {
namespace {

const long kStepMs = 100;

// Those of pids that still run program (a pid may have been reused meanwhile).
std::list<int> stillRunning(ptools::PTools& tools, const std::string& program, const std::list<int>& pids) {
    std::list<int> running = tools.getPidByProgram(program);
    std::list<int> left;
    for (int pid : pids)
        if (std::find(running.begin(), running.end(), pid) != running.end()) left.push_back(pid);
    return left;
}

}  // namespace

std::string ownProgram() {
    char target[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", target, sizeof target);
    // readlink adds no terminating zero, so the text takes its length from the result; a failure
    // (-1) gives "".
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

std::list<int> processesWithArgs(ptools::PTools& tools, const std::string& program,
                                 const std::vector<std::string>& args) {
    std::list<int> found;
    for (int pid : tools.getPidByProgram(program)) {
        std::vector<std::string> words = tools::commandLineOf(pid);
        // The size test comes first: it ensures there is a first word to skip, so begin() + 1 is
        // valid.
        if (words.size() == args.size() + 1 && std::equal(args.begin(), args.end(), words.begin() + 1))
            found.push_back(pid);
    }
    return found;
}

void endProcesses(ptools::PTools& tools, const std::string& program, const std::list<int>& pids, long graceMs,
                  const Wait& wait) {
    for (int pid : pids) kill(pid, SIGTERM);
    std::list<int> left = stillRunning(tools, program, pids);
    // waited adds up steps, not measured time: graceMs 250 allows three waits, about 300 ms; with
    // 0, SIGKILL follows at once.
    for (long waited = 0; !left.empty() && waited < graceMs; waited += kStepMs) {
        // A wait cut short returns with SIGTERM sent but no SIGKILL.
        if (!wait(kStepMs)) return;
        left = stillRunning(tools, program, left);
    }
    for (int pid : left) kill(pid, SIGKILL);
}

}  // namespace supervision
