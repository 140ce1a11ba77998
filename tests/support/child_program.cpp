#include "child_program.h"

#include <signal.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "program_start.h"
#include "waiting.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// The processes running a program below prefix, by the first word of their
// command line or by their executable.
std::vector<pid_t> runningBelow(const std::string& prefix) {
    std::vector<pid_t> found;
    for (pid_t pid : runningPids())
        if (pid > 1 && !hasEnded(pid) &&
            (commandWord(pid).compare(0, prefix.size(), prefix) == 0 ||
             executableOf(pid).compare(0, prefix.size(), prefix) == 0))
            found.push_back(pid);
    return found;
}

}  // namespace

ChildProgram::ChildProgram(const std::string& original, const std::string& name)
    : original_(original), path_(copy(name)) {
    // A copy finds the shared foundation beside itself, as on the box.
    fs::copy_file(KESTROVA_BINARY_DIR "/bin/libkestrova_foundation.so", dir_.file("libkestrova_foundation.so"));
}

// A process may fork while it is killed (a supervisor becoming a daemon):
// once it has ended, whatever it started is there to be found, so the looks
// go on, each after the processes killed before have ended, until two in a
// row find none (a process seen amid a change of its program for a moment
// is seen by the next).
ChildProgram::~ChildProgram() {
    const std::string prefix = dir_.path() + "/";
    int emptyLooks = 0;
    eventually([&] {
        const std::vector<pid_t> found = runningBelow(prefix);
        for (pid_t pid : found) kill(pid, SIGKILL);
        for (pid_t pid : found) eventually([pid] { return hasEnded(pid); });
        emptyLooks = found.empty() ? emptyLooks + 1 : 0;
        return emptyLooks == 2;
    });
}

std::string ChildProgram::copy(const std::string& name) const {
    std::string target = dir_.file(name);
    fs::copy_file(original_, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    return target;
}

bool waitUntilNotRunning(int pid, const std::string& program) {
    return eventually([&] { return commandWord(pid) != program; });
}

bool waitUntilRunning(int pid, const std::string& program) {
    return eventually([&] { return commandWord(pid) == program; });
}

bool waitForFile(const std::string& path) {
    return eventually([&] { return fs::exists(path); });
}

std::string reportValue(const std::string& report, const std::string& key) {
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    return "<missing>";
}

int spawn(const std::string& program, const std::string& arg1, const std::string& arg2) {
    std::vector<std::string> words{program};
    if (!arg1.empty()) words.push_back(arg1);
    if (!arg2.empty()) words.push_back(arg2);
    return startChild(words);
}

}  // namespace testing_support
