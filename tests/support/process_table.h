#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

// Reading /proc, where a process or a descriptor may go between the listing
// and the read: what went is left out, never read as empty text. Nothing
// here throws.

// Every pid /proc lists now.
std::vector<pid_t> runningPids();
// A file of /proc/PID ("" when it cannot be read).
std::string procFile(pid_t pid, const char* name);
// The first word of a process's command line ("" when there is none: a
// zombie, or a process gone).
std::string commandWord(pid_t pid);
// The file a process runs, " (deleted)" added once it is removed; "" when
// the process is gone.
std::string executableOf(pid_t pid);
// The parent of a process; -1 when it is gone.
pid_t parentOf(pid_t pid);
// The one-letter state of a process ('R', 'S', 'T', 'Z', ...); '\0' when it
// is gone.
char stateOf(pid_t pid);
// True once the process is gone or a zombie.
bool hasEnded(pid_t pid);

// A descriptor of a process: what it points to and its open flags.
struct OpenDescriptor {
    int fd;
    std::string target;
    int flags;
};
// The descriptors of a process of this user whose target begins with prefix
// (all for ""); one closed while they are read is left out.
std::vector<OpenDescriptor> openDescriptorsOf(pid_t pid, const std::string& prefix = "");

// The process stopped (SIGSTOP) while the object lives, and continued after:
// what clients send meanwhile waits in the kernel, so that the process finds
// it all at once when it goes on. Returns once the process has stopped.
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid);
    ~StoppedProcess();
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

private:
    pid_t pid_;
};

}  // namespace testing_support
