/*
 * Finds running processes by reading /proc, either by their full argument list or by the program
 * they run. Both searches walk the listed pids and read each process afterwards, so one may have
 * ended in between; it then reads as empty or false and does not match. The result is a snapshot,
 * and a pid in it may already be gone when the caller uses it.
 */
#include "proclookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "childstart.h"

namespace tools {

std::vector<pid_t> runningPids() {
    std::vector<pid_t> pids;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return pids;
    while (const dirent* item = readdir(proc.get())) {
        char* end = nullptr;
        long pid = std::strtol(item->d_name, &end, 10);
        // The whole name has to be a number, which leaves out entries such as "self"; the upper
        // bound keeps the cast to pid_t from changing the value.
        if (*item->d_name != '\0' && *end == '\0' && pid > 0 && pid <= INT_MAX) pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

// Plain reads: a process may end while it is read, which must not throw.
bool readCommandLine(pid_t pid, std::string& raw) {
    int fd = open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    raw.clear();
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) raw.append(chunk, static_cast<size_t>(got));
    close(fd);
    // The loop ends with 0 at the end of the file and -1 on an error, so after a false result raw
    // may hold part of a line.
    return got == 0;
}

std::vector<std::string> splitCommandLine(const std::string& raw) {
    std::vector<std::string> args;
    for (std::string::size_type start = 0; start < raw.size();) {
        std::string::size_type end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
        // Steps over the NUL: "a\0\0b\0" gives "a", "" and "b", and the closing NUL adds no empty
        // argument.
        start = end + 1;
    }
    return args;
}

std::vector<std::string> commandLineOf(pid_t pid) {
    std::string raw;
    if (!readCommandLine(pid, raw)) return {};
    return splitCommandLine(raw);
}

std::vector<pid_t> findProcessesByArgs(const std::vector<std::string>& args) {
    std::vector<pid_t> found;
    // An empty list would equal the empty command line of every kernel thread and zombie.
    if (args.empty()) return found;
    for (pid_t pid : runningPids()) {
        if (commandLineOf(pid) == args) found.push_back(pid);
    }
    return found;
}

std::string executableOf(pid_t pid) {
    char target[PATH_MAX];
    ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    // readlink writes no closing NUL, so the length it returns has to bound the text.
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

bool ProgramIdentity::matches(pid_t pid) const {
    std::string line;
    if (!argv0.empty() && readCommandLine(pid, line) && line.substr(0, line.find('\0')) == argv0) return true;
    return !exe.empty() && executableOf(pid) == exe;
}

std::string programPath(const std::string& name) {
    if (name.empty()) return name;
    if (name.find('/') != std::string::npos) return ptools::absolutePath(name);
    std::string found = ptools::findOnPath(name);
    return found.empty() ? name : found;
}

std::vector<pid_t> findProcessesByProgram(const std::string& name) {
    const std::string path = programPath(name);
    // A name not found on PATH stays bare here and can then match only a first word written the
    // same way, since the exe link holds an absolute path.
    const ProgramIdentity wanted{path, path};
    std::vector<pid_t> found;
    for (pid_t pid : runningPids()) {
        if (pid > 1 && pid != getpid() && wanted.matches(pid)) found.push_back(pid);
    }
    return found;
}

}  // namespace tools
