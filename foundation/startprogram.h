#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tools {

// Starts program with exactly these arguments (args[0] is the name the
// process shows), never through a shell. A program without "/" is looked up
// in PATH. The child starts with default signal dispositions and an empty
// signal mask, whatever the caller ignores or blocks, and with only the
// descriptors 0 to 2 of the caller, close-on-exec or not. Returns the child's
// pid, or -1 with errno set when it could not be started.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args);

// startProgram, then waits for the child to end. Returns its exit status,
// 128 + the signal number when a signal ended it, or -1 when it could not be
// started.
int runProgram(const std::string& program, const std::vector<std::string>& args);

// runProgram with the child's standard output handed back in output (its
// standard input on /dev/null). Returns as runProgram does.
int runProgramOutput(const std::string& program, const std::vector<std::string>& args, std::string& output);

// How a program run with a time limit ended.
struct LimitedRun {
    int status = -1;       // as runProgram gives it; -1 when it could not be started
    int startError = 0;    // errno when it could not be started
    bool overran = false;  // still running at the limit, so ended with its process group
    // The command (args joined) and how it ended, for a log line.
    std::string describe(const std::vector<std::string>& args, long limitMs) const;
};

// How long a link's bring-up command ("pppd call <peer>") may take: pppd
// normally returns at once, or once the link is up when its peer says
// updetach; one that never detaches would hold its caller for good.
const long kLinkBringUpLimitMs = 90000;

// startProgram in a process group of its own, waiting at most limitMs of real
// time for it to end. One still running then is sent SIGTERM with its whole
// group, SIGKILL a few seconds later (at most limitMs), and reaped. While it
// runs, meanwhile (when given) is called every few milliseconds, so a caller
// that serves something else (a protocol link with its timers) goes on
// serving it.
LimitedRun runProgramWithin(const std::string& program, const std::vector<std::string>& args, long limitMs,
                            const std::function<void()>& meanwhile = {});

// Starts program in a session of its own with its standard streams on
// /dev/null and no other descriptor of the caller, and returns at once,
// leaving no child of the caller behind: true when it was started.
bool startDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace tools
