#pragma once

#include <sys/types.h>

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

// Starts program in a session of its own with its standard streams on
// /dev/null and no other descriptor of the caller, and returns at once,
// leaving no child of the caller behind: true when it was started.
bool startDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace tools
