#include "childstart.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace ptools {

// Read with getdents64 since opendir may allocate and this runs in a freshly
// forked child.
bool closeListedDescriptors(unsigned low, unsigned high) {
    int listing = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    alignas(8) char buffer[4096];
    long length;
    while ((length = syscall(SYS_getdents64, listing, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < length;) {
            unsigned short recordLength;  // linux_dirent64: d_reclen at 16, d_name at 19
            __builtin_memcpy(&recordLength, buffer + at + 16, sizeof recordLength);
            const char* name = buffer + at + 19;
            at += recordLength;
            unsigned fd = 0;
            bool number = *name != '\0';
            for (const char* digit = name; *digit; ++digit) {
                number = number && *digit >= '0' && *digit <= '9';
                fd = fd * 10 + static_cast<unsigned>(*digit - '0');
            }
            if (number && fd >= low && fd <= high && static_cast<int>(fd) != listing) close(static_cast<int>(fd));
        }
    }
    close(listing);
    return length == 0;
}

namespace {

// close_range where the kernel has it, else the listed descriptors, else
// each number up to the limit.
void closeRange(unsigned low, unsigned high) {
    if (low > high) return;
#ifdef SYS_close_range
    if (syscall(SYS_close_range, low, high, 0) == 0) return;
#endif
    if (closeListedDescriptors(low, high)) return;
    rlimit limit{};
    unsigned last = high;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < high) last = static_cast<unsigned>(limit.rlim_cur);
    for (unsigned fd = low; fd <= last && fd < INT_MAX; ++fd) close(static_cast<int>(fd));
}

// The child side of a start. `ready` closes when the program replaces the
// child (close-on-exec) or the child ends, which is all the parent waits for.
[[noreturn]] void runChild(const char* path, char* const argv[], int ready) {
    int keep = fcntl(ready, F_DUPFD_CLOEXEC, 3);
    detachFromTerminal();
    closeDescriptorsFrom(3, keep);
    if (path) execv(path, argv);
    _exit(1);
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

bool isExecutableFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

void closeDescriptorsFrom(unsigned low, int keep) {
    if (keep < 0 || static_cast<unsigned>(keep) < low) return closeRange(low, UINT_MAX);
    closeRange(low, static_cast<unsigned>(keep) - 1);
    closeRange(static_cast<unsigned>(keep) + 1, UINT_MAX);
}

void detachFromTerminal() {
    setsid();
    if (chdir("/") != 0) {
    }
    int in = open("/dev/null", O_RDONLY);
    int out = open("/dev/null", O_RDWR);
    if (in > 0) dup2(in, 0);
    if (out >= 0 && out != 1) dup2(out, 1);
    if (out >= 0) dup2(out, 2);
}

int startDetached(const std::string& program, const std::string& args) {
    // Everything the child needs is built before the fork: it must not allocate.
    std::vector<std::string> words = splitWords(args);
    words.insert(words.begin(), program);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const char* path = program.find('/') == std::string::npos ? nullptr : program.c_str();

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) runChild(path, argv.data(), ready[1]);
    close(ready[1]);
    // Waiting for the exec means nobody sees this program's image at the
    // child's pid.
    char byte;
    while (pid > 0 && read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    return pid;
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    char directory[PATH_MAX];
    return getcwd(directory, sizeof directory) ? std::string(directory) + "/" + path : path;
}

std::string findOnPath(const std::string& name) {
    const char* variable = std::getenv("PATH");
    std::string directories = variable && *variable ? variable : "/bin:/usr/bin";
    for (size_t at = 0; at <= directories.size();) {
        size_t end = directories.find(':', at);
        if (end == std::string::npos) end = directories.size();
        std::string candidate = (end > at ? directories.substr(at, end - at) : ".") + "/" + name;
        if (isExecutableFile(candidate)) return absolutePath(candidate);
        at = end + 1;
    }
    return "";
}

}  // namespace ptools
