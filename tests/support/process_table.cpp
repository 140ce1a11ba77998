/*
 * Answers questions about processes from the text and links under /proc. entriesOf, readWhole and
 * statFields do the reading, and the public functions turn a failed read into an empty string, -1
 * or a null character, or skip the entry. Each call reads afresh, so two calls about one pid may
 * see different states. StoppedProcess uses the same reads to wait for a stop signal to take hold.
 */
#include "process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "waiting.h"

namespace testing_support {

namespace {

// The names of a /proc directory's entries; none when it cannot be read.
std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    if (!listing) return names;
    while (const dirent* item = readdir(listing))
        if (item->d_name[0] != '.') names.push_back(item->d_name);
    closedir(listing);
    return names;
}

// Plain reads: the process may end meanwhile, which must not throw.
std::string readWhole(const std::string& path) {
    // Stays empty when the open fails, and keeps what was read before a failing read.
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t length;
    while ((length = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(length));
    close(fd);
    return text;
}

// The fields of /proc/PID/stat after the command, which may hold blanks
// and parentheses: state, parent, ...
std::istringstream statFields(pid_t pid) {
    const std::string stat = procFile(pid, "stat");
    // The last parenthesis ends the command: in "7 (a) b) S 1" the fields begin at " S 1".
    const size_t close = stat.rfind(')');
    return std::istringstream(close == std::string::npos ? "" : stat.substr(close + 1));
}

// The open flags an fdinfo text gives; false when it holds none (the
// descriptor was closed before it was read).
bool flagsIn(const std::string& info, int& flags) {
    const size_t at = info.find("flags:");
    if (at == std::string::npos) return false;
    char* end = nullptr;
    // The kernel writes the flags in octal, so 0100002 gives 32770; the 6 skips "flags:".
    const long value = std::strtol(info.c_str() + at + 6, &end, 8);
    // No digit was read, so the 0 from strtol is not taken for flags.
    if (end == info.c_str() + at + 6) return false;
    flags = static_cast<int>(value);
    return true;
}

}  // namespace

std::vector<pid_t> runningPids() {
    std::vector<pid_t> pids;
    for (const std::string& name : entriesOf("/proc")) {
        // atoi gives 0 for names such as "self" or "meminfo", which the test below drops.
        const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
        if (pid > 0) pids.push_back(pid);
    }
    return pids;
}

std::string procFile(pid_t pid, const char* name) {
    return readWhole("/proc/" + std::to_string(pid) + "/" + name);
}

std::string commandWord(pid_t pid) {
    const std::string line = procFile(pid, "cmdline");
    // Arguments end in a null byte; without one, find gives npos and substr takes the whole line.
    return line.substr(0, line.find('\0'));
}

std::string executableOf(pid_t pid) {
    char target[4096];
    const ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    // readlink adds no terminating null, so the length bounds the string.
    return length < 0 ? "" : std::string(target, static_cast<size_t>(length));
}

pid_t parentOf(pid_t pid) {
    std::istringstream fields = statFields(pid);
    std::string state;
    pid_t parent = -1;
    return fields >> state >> parent ? parent : -1;
}

char stateOf(pid_t pid) {
    std::istringstream fields = statFields(pid);
    std::string state;
    return fields >> state ? state[0] : '\0';
}

bool hasEnded(pid_t pid) {
    const char state = stateOf(pid);
    return state == '\0' || state == 'Z' || state == 'X';
}

std::vector<OpenDescriptor> openDescriptorsOf(pid_t pid, const std::string& prefix) {
    const std::string process = "/proc/" + std::to_string(pid);
    std::vector<OpenDescriptor> found;
    for (const std::string& name : entriesOf(process + "/fd")) {
        char target[4096];
        const ssize_t length = readlink((process + "/fd/" + name).c_str(), target, sizeof target);
        if (length < 0) continue;
        OpenDescriptor descriptor{std::atoi(name.c_str()), std::string(target, static_cast<size_t>(length)), 0};
        // Tested before fdinfo is read, so a descriptor outside the prefix costs only the
        // readlink.
        if (descriptor.target.compare(0, prefix.size(), prefix) != 0) continue;
        if (!flagsIn(procFile(pid, ("fdinfo/" + name).c_str()), descriptor.flags)) continue;
        found.push_back(descriptor);
    }
    return found;
}

// Every thread has stopped once each shows 'T'; one that ended counts too.
StoppedProcess::StoppedProcess(pid_t pid) : pid_(pid) {
    kill(pid_, SIGSTOP);
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    eventually([&] {
        // A process that is gone lists no tasks, so the loop is empty and the condition holds at
        // once.
        for (const std::string& task : entriesOf(tasks)) {
            const std::string stat = readWhole(tasks + "/" + task + "/stat");
            const size_t close = stat.rfind(')');
            // The state stands two past the parenthesis, after a blank; a thread whose stat is
            // gone is passed over.
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'T') return false;
        }
        return true;
    });
}

StoppedProcess::~StoppedProcess() { kill(pid_, SIGCONT); }

}  // namespace testing_support
