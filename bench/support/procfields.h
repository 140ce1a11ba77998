#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace benchfigures {

// A field in kB of a /proc/PID file of "Name:   value kB" lines (status,
// smaps_rollup); -1 when there is none.
inline long procFieldKb(pid_t pid, const char* file, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

}  // namespace benchfigures
