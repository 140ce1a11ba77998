#include "proclookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>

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
// process that ends while it is read.
std::vector<std::string> commandLine(const std::string& pid) {
    std::vector<std::string> args;
    int fd = open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return args;
    std::string raw;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) raw.append(chunk, static_cast<size_t>(got));
    close(fd);
    if (got < 0) return args;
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
