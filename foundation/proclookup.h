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

}  // namespace tools
