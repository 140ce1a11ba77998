#include "startprogram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>

namespace tools {

namespace {

// Streams of the child: -1 keeps the caller's, else this descriptor (or
// /dev/null for kDevNull) becomes it.
const int kDevNull = -2;
struct Streams {
    int in = -1;
    int out = -1;
    int err = -1;
};

int addStream(posix_spawn_file_actions_t& actions, int source, int target) {
    if (source == -1) return 0;
    if (source == kDevNull) return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0);
    return posix_spawn_file_actions_adddup2(&actions, source, target);
}

// Where the child runs: the caller's process group, a group of its own (so
// it can be ended with everything it started), or a session of its own.
enum class Grouping { Caller, OwnGroup, OwnSession };

short spawnFlags(Grouping grouping) {
    switch (grouping) {
        case Grouping::OwnGroup: return POSIX_SPAWN_SETPGROUP;
        case Grouping::OwnSession: return POSIX_SPAWN_SETSID;
        default: return 0;
    }
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args, const Streams& streams,
            Grouping grouping) {
    if (program.empty() || args.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | spawnFlags(grouping));

    // A started program keeps no socket or file of its caller, so a port or
    // device it never asked for stays free once the caller lets it go.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int error = addStream(actions, streams.in, 0);
    if (error == 0) error = addStream(actions, streams.out, 1);
    if (error == 0) error = addStream(actions, streams.err, 2);
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = -1;
    if (error == 0) error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), ::environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

int waitFor(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// Waits up to limitMs of real time for the child to end, leaving it
// unreaped: while it is a zombie its pid, and so its process group's id,
// cannot be taken by another process. meanwhile runs before each step of the
// wait. True once it has ended.
bool endsWithin(pid_t pid, long limitMs, const std::function<void()>& meanwhile) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(limitMs);
    for (;;) {
        siginfo_t info{};
        int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (rc == 0 && info.si_pid == pid) return true;
        if (rc < 0 && errno != EINTR) return true;  // nothing left to wait for
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return false;
        if (meanwhile) meanwhile();
        timespec step{0, static_cast<long>(std::min<long long>(left, 20)) * 1000000L};
        nanosleep(&step, nullptr);
    }
}

// A program that overran is asked to end, then killed, with everything in
// its process group. The grace is never longer than the limit it overran.
void endGroup(pid_t pid, long limitMs, const std::function<void()>& meanwhile) {
    const long kGraceMs = 3000;
    kill(-pid, SIGTERM);
    endsWithin(pid, std::min(kGraceMs, limitMs), meanwhile);
    kill(-pid, SIGKILL);
}

}  // namespace

pid_t startProgram(const std::string& program, const std::vector<std::string>& args) {
    return spawn(program, args, Streams{}, Grouping::Caller);
}

int runProgram(const std::string& program, const std::vector<std::string>& args) {
    return waitFor(startProgram(program, args));
}

int runProgramOutput(const std::string& program, const std::vector<std::string>& args, std::string& output) {
    output.clear();
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    pid_t pid = spawn(program, args, Streams{kDevNull, pipeEnds[1], -1}, Grouping::Caller);
    close(pipeEnds[1]);
    char buffer[512];
    while (pid >= 0) {
        ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    return waitFor(pid);
}

// The program runs as the child of a short-lived intermediate that is
// reaped here, so the caller is left with no child to wait for.
bool startDetached(const std::string& program, const std::vector<std::string>& args) {
    pid_t intermediate = fork();
    if (intermediate < 0) return false;
    if (intermediate == 0) _exit(spawn(program, args, Streams{kDevNull, kDevNull, kDevNull}, Grouping::OwnSession) < 0 ? 1 : 0);
    return waitFor(intermediate) == 0;
}

LimitedRun runProgramWithin(const std::string& program, const std::vector<std::string>& args, long limitMs,
                            const std::function<void()>& meanwhile) {
    LimitedRun run;
    pid_t pid = spawn(program, args, Streams{}, Grouping::OwnGroup);
    if (pid < 0) {
        run.startError = errno;
        return run;
    }
    if (!endsWithin(pid, limitMs, meanwhile)) {
        run.overran = true;
        endGroup(pid, limitMs, meanwhile);
    }
    run.status = waitFor(pid);
    return run;
}

std::string LimitedRun::describe(const std::vector<std::string>& args, long limitMs) const {
    std::string command;
    for (const std::string& word : args) command += (command.empty() ? "" : " ") + word;
    if (startError != 0) return command + " could not be started: " + std::strerror(startError);
    std::string ended = "exit status " + std::to_string(status);
    if (!overran) return command + " ended with " + ended;
    std::string limit = limitMs % 1000 == 0 ? std::to_string(limitMs / 1000) + " s" : std::to_string(limitMs) + " ms";
    return command + " did not return within " + limit + " and was ended, " + ended;
}

}  // namespace tools
