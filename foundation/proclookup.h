#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tools {

// The process numbers listed in /proc, in listing order.
std::vector<pid_t> runningPids();

// The NUL-separated command line of a process; false when it cannot be read
// (the process is gone or ended while it was read).
bool readCommandLine(pid_t pid, std::string& raw);

// The arguments of a raw NUL-separated command line.
std::vector<std::string> splitCommandLine(const std::string& raw);

// The arguments of a process; empty for a kernel thread, a zombie or a
// process that cannot be read.
std::vector<std::string> commandLineOf(pid_t pid);

// The running processes whose command line is exactly these arguments, each
// a whole argument (argv[0] included), read from /proc. A process whose line
// only contains them, or has more or fewer, is not one of them.
std::vector<pid_t> findProcessesByArgs(const std::vector<std::string>& args);

// The target of /proc/PID/exe; "" when it cannot be read.
std::string executableOf(pid_t pid);

// What a program is recognised by: its first command-line word or its
// executable, each compared as a whole. Empty texts match nothing.
struct ProgramIdentity {
    std::string argv0;
    std::string exe;

    bool matches(pid_t pid) const;
};

// The absolute path a program name stands for: a name without "/" is looked
// up on PATH (staying as it is when it is not there), a relative path is
// taken from the current directory.
std::string programPath(const std::string& name);

// The running processes that run exactly this program (named as for
// programPath), by their first command-line word or their executable, each
// compared whole: a program whose path only contains it is not one of them.
// Never pid 1 or the calling process.
std::vector<pid_t> findProcessesByProgram(const std::string& name);

}  // namespace tools
