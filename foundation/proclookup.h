#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tools {

// The running processes whose command line is exactly these arguments, each
// a whole argument (argv[0] included), read from /proc. A process whose line
// only contains them, or has more or fewer, is not one of them.
std::vector<pid_t> findProcessesByArgs(const std::vector<std::string>& args);

}  // namespace tools
