/*
 * Keeps a table of processes and, at each verification pass, restarts those whose pid no longer
 * runs their program. Started and adopted processes share that table. The SIGCHLD handler reaps
 * ended children and leaves their wait statuses in a ring, where the pass looks up how a child
 * ended. Restart history and back-off are kept by name and arguments, apart from the table,
 * because a restart replaces the entry.
 */
#include "ptools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "childstart.h"
#include "clock/clock.h"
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
const char* const kRestartDelayed = "Process restart delayed!";

// Exit statuses the SIGCHLD handler collected, the latest kEnded of them.
constexpr int kEnded = 64;
struct Ended {
    pid_t pid;
    int status;
};
Ended ended[kEnded];
// The slot the handler overwrites next; it stays within 0 to 63, returning to 0 after the last
// slot.
volatile sig_atomic_t endedNext = 0;

// A process whose command line is gone may still be ending: it is given
// this long (real time) to become a zombie.
constexpr int kEndingChecks = 20;
// 10 ms; with 20 checks a caller waits about 0.2 s at most.
constexpr long kEndingCheckNs = 10000000;

int keptStatus(int pid) {
    int status = -1;
    for (int i = 0; i < kEnded; ++i)
        if (ended[i].pid == pid) status = ended[i].status;
    return status;
}

// How the child at pid ended: collected now when it is a zombie, else from
// what the handler kept; -1 when unknown (not our child, or still running).
int endStatus(int pid) {
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    // With SIGCHLD blocked, the handler can neither reap this child between waitpid and the ring
    // lookup nor change the ring while it is read.
    sigprocmask(SIG_BLOCK, &chld, &old);
    int status = -1;
    for (int check = 0; check < kEndingChecks; ++check) {
        const pid_t found = waitpid(pid, &status, WNOHANG);
        if (found == pid) break;
        // The child has not been collected here, so if the checks run out the answer must be -1,
        // unknown.
        status = -1;
        if (found < 0) {
            status = keptStatus(pid);
            break;
        }
        const timespec pause{0, kEndingCheckNs};
        nanosleep(&pause, nullptr);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return status;
}

// Status and delay keep their defaults, -1 and 0; verification fills them in for a restart put
// off.
PTMessage report(const Process& entry, const char* text, bool error) { return PTMessage{entry, text, error}; }

std::string firstWord(const std::string& commandLineText) { return commandLineText.substr(0, commandLineText.find('\0')); }

bool isSelfOrInit(int pid) { return pid <= 1 || pid == getpid(); }

}  // namespace

void killsignal(int) {
    // waitpid may change errno, which the interrupted code may be about to read.
    int saved = errno;
    int status = 0;
    pid_t pid;
    // Several children ending close together may raise a single SIGCHLD, so it collects until none
    // is left.
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        ended[endedNext] = Ended{pid, status};
        endedNext = (endedNext + 1) % kEnded;
    }
    errno = saved;
}

// On Linux a wait status of 256 gives "exit status 1", 9 gives "signal 9", and -1 gives "unknown
// status".
std::string describeEnd(int status) {
    if (status >= 0 && WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (status >= 0 && WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "unknown status";
}

PTools::PTools() : PTools(3) {}

PTools::PTools(int maxTries) : maxTries_(maxTries) {
    struct sigaction action {};
    // The handler serves the whole process and reaps any child, so a waitpid elsewhere may find
    // its child already collected.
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
    // A failed lookup is not remembered, so a program installed later can still be found.
    if (found == name) return name;
    return programs_[name] = found;
}

// A reused pid is not the child: the process there must still run the program.
bool PTools::runs(const Process& entry) {
    std::string path = program(entry.name);
    return entry.pid > 0 && tools::ProgramIdentity{path, path}.matches(entry.pid);
}

std::list<PTMessage> PTools::runByName(std::string name, std::string args, int extra) {
    Process entry{-1, name, args, false, tools::now(), extra, tools::elapsedSeconds()};
    int pid = startDetached(program(name), args);
    // A failed start leaves the table untouched; restart relies on this and puts the old entry
    // back itself.
    if (pid < 0) return {report(entry, kStartFailed, true)};
    entry.pid = pid;
    entry.alive = true;
    table_.push_back(entry);
    return {report(entry, kStarted, false)};
}

// Matches by program alone; args are stored for a later restart. The running time counts from the
// adoption, not from the real start of the process.
std::list<PTMessage> PTools::addByName(std::string name, std::string args, int extra) {
    Process entry{-1, name, args, false, tools::now(), extra, tools::elapsedSeconds()};
    std::list<int> found = getPidByProgram(name);
    if (found.empty()) return {report(entry, kNotFound, true)};
    entry.pid = found.front();
    entry.alive = true;
    table_.push_back(entry);
    return {report(entry, kAdded, false)};
}

// Records a restart of key now; true when it is one fast restart too many.
bool PTools::recordRestart(const std::string& key, long period) {
    std::map<int, long>& restarts = history_[key];
    const long now = tools::elapsedSeconds();
    bool hadOne = !restarts.empty();
    long previous = hadOne ? restarts.rbegin()->second : 0;
    restarts[static_cast<int>(restarts.size()) + 1] = now;
    if (!hadOne) return false;
    // The restart after a long gap is itself dropped from the count, so the next one counts as the
    // first.
    if (now - previous > period) {
        restarts.clear();
        return false;
    }
    // With a limit of 3, the fourth restart in a row, each within period of the one before,
    // returns true.
    return static_cast<int>(restarts.size()) > maxTries_;
}

// Only the entries there at the start of the pass are looked at: a restart
// appends a live entry, and one put off stays where it is.
std::list<PTMessage> PTools::verification(long period) {
    std::list<PTMessage> records;
    const long now = tools::elapsedSeconds();
    auto it = table_.begin();
    for (size_t left = table_.size(); left > 0; --left) {
        if (runs(*it)) {
            settle(*it);
            ++it;
            continue;
        }
        auto off = backOff_.find(it->name + " " + it->args);
        // Without a back-off an ended process is restarted at once; with one, only after its end
        // was reported (pid -1) and the delay has passed.
        if (off == backOff_.end() || (it->pid <= 0 && now >= off->second.due)) {
            // Taken before restart erases the element at it; other list iterators stay valid.
            auto next = std::next(it);
            restart(it, period, records);
            it = next;
            continue;
        }
        if (it->pid > 0) {
            PTMessage record = report(*it, kRestartDelayed, true);
            // Must come before the pid is reset, which is the key to the exit status.
            record.status = endStatus(it->pid);
            record.delay = putOff(off->second, now);
            record.alive = false;
            records.push_back(record);
            // Marks the entry as waiting, so later passes test the due time and do not report the
            // same end again.
            it->pid = -1;
            it->alive = false;
        }
        ++it;
    }
    // The result is never empty: a pass with nothing to report returns one record with an empty
    // name.
    if (records.empty()) records.push_back(report(Process{-1, "", "", true, 0, 0}, kComplete, false));
    return records;
}

void PTools::restart(std::list<Process>::iterator it, long period, std::list<PTMessage>& records) {
    Process old = *it;
    table_.erase(it);
    if (old.name.empty()) return;
    PTMessage started = runByName(old.name, old.args, old.extra).front();
    if (started.error) {
        // Kept, to be tried again at the next pass.
        old.pid = -1;
        old.alive = false;
        table_.push_back(old);
        records.push_back(report(old, kRestartFailed, true));
    } else {
        // Only the copy for the record changes here; runByName has already appended the new entry.
        old.pid = started.pid;
        old.alive = true;
        records.push_back(report(old, kRestarted, false));
    }
    const std::string key = old.name + " " + old.args;
    // recordRestart stands first so that failed and backed-off restarts are counted too. A
    // back-off under way is not replaced, which would shorten its delay. With checks every 10 s
    // the first delay is 20 s; due 0 means no wait has been taken yet.
    if (recordRestart(key, period) && !backOff_.count(key))
        backOff_[key] = BackOff{std::min(2 * checkInterval_, kLongestBackOff), 0};
    auto off = backOff_.find(key);
    // A failed start leaves no pid, so verification would not put it off; without this it would be
    // tried at every pass.
    if (started.error && off != backOff_.end()) putOff(off->second, tools::elapsedSeconds());
}

// The first wait is the one set when the back-off began; each later one,
// before the child has settled, is twice the previous.
long PTools::putOff(BackOff& wait, long now) {
    // A first delay of 20 s grows to 40, 80, 160 and 320, then stays at 600.
    if (wait.due != 0) wait.delay = std::min(wait.delay * 2, kLongestBackOff);
    wait.due = now + wait.delay;
    return wait.delay;
}

void PTools::settle(const Process& entry) {
    const std::string key = entry.name + " " + entry.args;
    // Without a back-off the history is left alone; recordRestart clears it after a long gap.
    if (!backOff_.count(key) || tools::elapsedSeconds() - entry.runningSince < kSettledAfter) return;
    backOff_.erase(key);
    history_.erase(key);
}

std::list<PTMessage> PTools::tryKillAll() {
    std::list<PTMessage> records;
    for (const Process& entry : table_) {
        // The program is checked again so that a reused pid is not signalled. Each entry then gets
        // one second to end, and stays in the table, so a later verification would start it again.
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
    // History and back-off stay, so the same name and arguments started again carry on the old
    // count.
    table_.remove_if([&](const Process& entry) { return entry.name == name && entry.args == args; });
}

std::string PTools::getNameByPid(int pid) const {
    std::string line;
    if (!tools::readCommandLine(pid, line)) return "";
    std::string name = firstWord(line);
    name = name.substr(0, name.find("--"));
    // For example, "poll:7--x" becomes "poll:7" at the first cut and "poll" here; without a mark
    // the name stays whole.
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
        // Arguments are separated by zero bytes; as blanks they can match args of several words.
        // An empty args matches any command line.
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
    // Must come before the fork: the parent leaves by _exit, which does not flush stdio, and the
    // child would inherit unwritten text.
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
        // The calling process matches its own identity, so it has to be passed over explicitly.
        if (isSelfOrInit(pid) || !self.matches(pid)) continue;
        kill(pid, SIGKILL);
        tools::sleepSeconds(3);
    }
}

}  // namespace ptools
