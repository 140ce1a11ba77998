#include "proclookup.h"

#include <dirent.h>

#include <cctype>
#include <fstream>
#include <iterator>

namespace tools {
namespace {

bool isPidName(const char* name) {
    if (*name == '\0') return false;
    for (; *name; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
    }
    return true;
}

// The arguments of one process; empty for a kernel thread, a zombie or a
// process that ended while we looked.
std::vector<std::string> commandLine(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string::size_type start = 0;
    while (start < raw.size()) {
        std::string::size_type end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

}  // namespace

std::vector<pid_t> findProcessesByArgs(const std::vector<std::string>& args) {
    std::vector<pid_t> found;
    if (args.empty()) return found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        if (!isPidName(entry->d_name)) continue;
        if (commandLine(entry->d_name) == args) found.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
    }
    closedir(proc);
    return found;
}

}  // namespace tools
