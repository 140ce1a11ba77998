/*
 * Starts programs with posix_spawn, ends them and waits until they are gone. A ChildProcess keeps
 * its pid until waitpid has collected the child and holds -1 from then on, so stop() after a
 * successful waitForExit() does nothing. NeverEndingProgram writes a shell script that other code
 * runs; the pids its runs append to a file beside the script are how killRuns() finds them.
 */
#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "process_table.h"
#include "temp_root.h"
#include "waiting.h"

extern char** environ;

namespace testing_support {

namespace {

// Within the guard, or timeoutMs when that is longer.
bool reaped(pid_t pid, int timeoutMs) {
    // The division drops part seconds: 1500 ms is passed on as 1, and less than 1000 as 0. With
    // WNOHANG, waitpid returns 0 while the child still runs.
    return eventually([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }, timeoutMs / 1000);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, "") {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile) {
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the spawn call.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int started = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and may leave the pid unspecified on failure.
    if (started != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::waitForExit(int timeoutMs) {
    if (pid_ < 0) return true;
    if (!reaped(pid_, timeoutMs)) return false;
    // Once the child is collected the system may give its pid to another process, so it must not
    // be signalled again.
    pid_ = -1;
    return true;
}

void ChildProcess::stop() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    if (!reaped(pid_, 5000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

int openDescriptors() { return static_cast<int>(openDescriptorsOf(getpid()).size()); }

std::string waitForLineInFile(const std::string& path, int timeoutMs) {
    std::string line;
    const bool whole = eventually(
        [&] {
            std::ifstream in(path);
            // Reaching the end of the file while reading means the line has no newline yet, so
            // half-written text such as "80" of "8080" is not taken.
            return std::getline(in, line) && !in.eof();
        },
        timeoutMs / 1000);
    if (!whole) throw std::runtime_error("no line in " + path);
    return line;
}

// An ignored signal stays ignored across fork and exec, so the one trap covers the child too. The
// inner shell's pid remains valid because exec turns that shell into sleep. The path stands
// between single quotes in the script and must not contain one.
NeverEndingProgram::NeverEndingProgram(std::string path, bool ignoreTerm) : path_(std::move(path)) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    // The child writes its own pid, so that it is known even when its parent
    // is killed the moment it started it.
    std::ofstream(path_) << "#!/bin/sh\n"
                         << (ignoreTerm ? "trap '' TERM\n" : "") << "echo $$ >> '" << path_ << ".pids'\n"
                         << "sh -c 'echo $$ >> \"$1.pids\"; echo $$ > \"$1.child\"; exec sleep 600' sh '" << path_
                         << "' &\n"
                         << "wait\n";
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
}

NeverEndingProgram::~NeverEndingProgram() { killRuns(); }

bool NeverEndingProgram::returnsWithin(const std::function<void()>& call) const {
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    // The thread uses this function's locals by reference, so it is joined on both ways out. An
    // exception leaving call would end the whole test process.
    std::thread caller([&] {
        call();
        returned.set_value();
    });
    const bool inTime = done.wait_for(std::chrono::seconds(kGuardSeconds)) == std::future_status::ready;
    if (!inTime) killRuns();
    caller.join();
    return inTime;
}

bool NeverEndingProgram::childGone() const {
    const std::string pid = readFile(path_ + ".child");
    // atol gives 0 for text that holds no number, which counts as no child recorded.
    return std::atol(pid.c_str()) > 0 && processGone(static_cast<pid_t>(std::atol(pid.c_str())));
}

void NeverEndingProgram::killRuns() const {
    std::ifstream pids(path_ + ".pids");
    for (long pid = 0; pids >> pid;) {
        // Only a process of the program: the script, its child before and after exec.
        std::string command = procFile(static_cast<pid_t>(pid), "cmdline");
        // The arguments in cmdline each end in a NUL, so the child after exec reads "sleep 600 "
        // with a blank at the end.
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (command.find(path_) == std::string::npos && command != "sleep 600 ") continue;
        kill(static_cast<pid_t>(pid), SIGKILL);
        processGone(static_cast<pid_t>(pid));
    }
}

bool processGone(pid_t pid) {
    return eventually([pid] { return hasEnded(pid); });
}

}  // namespace testing_support
