#include "ptools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "childstart.h"
#include "clock.h"
#include "proclookup.h"

namespace ptools {
namespace {

const char* const kStarted = "Creating a process completed successfully!";
const char* const kStartFailed = "Failed to start the process!";
const char* const kAdded = "Add a process completed successfully!";
const char* const kNotFound = "Unable to find a process with the name!";
const char* const kKilled = "The process was killed";
const char* const kNotKilled = "The process was't killed";
const char* const kRestarted = "Process restart!";
const char* const kRestartFailed = "Failed to restart the process!";
const char* const kComplete = "Verification complete!";

PTMessage report(const Process& entry, const char* text, bool error) { return PTMessage{entry, text, error}; }

std::string firstWord(const std::string& commandLineText) { return commandLineText.substr(0, commandLineText.find('\0')); }

bool isSelfOrInit(int pid) { return pid <= 1 || pid == getpid(); }

}  // namespace

void killsignal(int) {
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

PTools::PTools() : PTools(3) {}

PTools::PTools(int maxTries) : maxTries_(maxTries) {
    struct sigaction action {};
    action.sa_handler = killsignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
}

// The absolute path a configured name stands for: a name without "/" is
// looked up on PATH once, a relative path is taken from the current directory
// (children run in "/"). A name not found stays as it is and cannot start.
std::string PTools::program(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return tools::programPath(name);
    auto known = programs_.find(name);
    if (known != programs_.end()) return known->second;
    std::string found = tools::programPath(name);
    if (found == name) return name;
    return programs_[name] = found;
}

// A reused pid is not the child: the process there must still run the program.
bool PTools::runs(const Process& entry) {
    std::string path = program(entry.name);
    return entry.pid > 0 && tools::ProgramIdentity{path, path}.matches(entry.pid);
}

std::list<PTMessage> PTools::runByName(std::string name, std::string args, int extra) {
    Process entry{-1, name, args, false, tools::now(), extra};
    int pid = startDetached(program(name), args);
    if (pid < 0) return {report(entry, kStartFailed, true)};
    entry.pid = pid;
    entry.alive = true;
    table_.push_back(entry);
    return {report(entry, kStarted, false)};
}

std::list<PTMessage> PTools::addByName(std::string name, std::string args, int extra) {
    Process entry{-1, name, args, false, tools::now(), extra};
    std::list<int> found = getPidByProgram(name);
    if (found.empty()) return {report(entry, kNotFound, true)};
    entry.pid = found.front();
    entry.alive = true;
    table_.push_back(entry);
    return {report(entry, kAdded, false)};
}

// Records a restart of key now; true when the process is to be given up.
bool PTools::recordRestart(const std::string& key, long period) {
    std::map<int, long>& restarts = history_[key];
    long now = tools::now();
    bool hadOne = !restarts.empty();
    long previous = hadOne ? restarts.rbegin()->second : 0;
    restarts[static_cast<int>(restarts.size()) + 1] = now;
    if (!hadOne) return false;
    if (now - previous > period) {
        restarts.clear();
        return false;
    }
    return static_cast<int>(restarts.size()) > maxTries_;
}

std::list<PTMessage> PTools::verification(long period) {
    std::list<PTMessage> records;
    for (auto it = table_.begin(); it != table_.end();) {
        if (runs(*it)) {
            ++it;
            continue;
        }
        Process old = *it;
        it = table_.erase(it);
        if (old.name.empty()) continue;
        PTMessage started = runByName(old.name, old.args, old.extra).front();
        if (started.error) {
            old.alive = false;
            records.push_back(report(old, kRestartFailed, true));
        } else {
            old.pid = started.pid;
            old.alive = true;
            records.push_back(report(old, kRestarted, false));
        }
        if (recordRestart(old.name + " " + old.args, period)) {
            deleteByName(old.name, old.args);  // the new child runs on, unwatched
            return records;
        }
    }
    if (records.empty()) records.push_back(report(Process{-1, "", "", true, 0, 0}, kComplete, false));
    return records;
}

std::list<PTMessage> PTools::tryKillAll() {
    std::list<PTMessage> records;
    for (const Process& entry : table_) {
        if (entry.alive && runs(entry)) kill(entry.pid, SIGTERM);
        tools::sleepSeconds(1);
        Process state = entry;
        state.alive = runs(entry);
        records.push_back(report(state, state.alive ? kNotKilled : kKilled, state.alive));
    }
    return records;
}

int PTools::getProcessTry(std::string name, std::string args) const {
    auto found = history_.find(name + " " + args);
    return found == history_.end() ? 0 : static_cast<int>(found->second.size());
}

void PTools::deleteByName(std::string name, std::string args) {
    table_.remove_if([&](const Process& entry) { return entry.name == name && entry.args == args; });
}

std::string PTools::getNameByPid(int pid) const {
    std::string line;
    if (!tools::readCommandLine(pid, line)) return "";
    std::string name = firstWord(line);
    name = name.substr(0, name.find("--"));
    return name.substr(0, name.find(':'));
}

std::list<int> PTools::getPidByName(std::string name) const {
    std::list<int> found;
    std::string line;
    for (int pid : tools::runningPids())
        if (!name.empty() && tools::readCommandLine(pid, line) && firstWord(line).find(name) != std::string::npos)
            found.push_back(pid);
    return found;
}

std::list<int> PTools::getPidByName(std::string name, std::string args) const {
    std::list<int> found;
    std::string line;
    for (int pid : tools::runningPids()) {
        if (name.empty() || !tools::readCommandLine(pid, line)) continue;
        for (char& c : line)
            if (c == '\0') c = ' ';
        if (line.find(name) != std::string::npos && line.find(args) != std::string::npos) found.push_back(pid);
    }
    return found;
}

std::list<int> PTools::getPidByProgram(std::string name) {
    std::vector<pid_t> found = tools::findProcessesByProgram(program(name));
    return std::list<int>(found.begin(), found.end());
}

int PTools::toDaemon() {
    std::fflush(nullptr);
    closeDescriptorsFrom(0, -1);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid > 0) _exit(0);
    detachFromTerminal();
    return 0;
}

void PTools::killZombie() {
    std::string line;
    tools::ProgramIdentity self{tools::readCommandLine(getpid(), line) ? firstWord(line) : "",
                                tools::executableOf(getpid())};
    for (int pid : tools::runningPids()) {
        if (isSelfOrInit(pid) || !self.matches(pid)) continue;
        kill(pid, SIGKILL);
        tools::sleepSeconds(3);
    }
}

}  // namespace ptools
