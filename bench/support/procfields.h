#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace benchfigures {

// A field of a /proc file of "name: value" lines (io, or status and
// smaps_rollup, whose values are in kB); -1 when there is none.
inline long long procField(const std::string& path, const std::string& field) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1);
    }
    return -1;
}

// A field in kB of a /proc/PID file of "Name:   value kB" lines (status,
// smaps_rollup); -1 when there is none.
inline long procFieldKb(pid_t pid, const char* file, const std::string& field) {
    return static_cast<long>(procField("/proc/" + std::to_string(pid) + "/" + file, field));
}

}  // namespace benchfigures
