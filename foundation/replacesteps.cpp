#include "replacesteps.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tools {
namespace replacing {

const char kOwnMark[] = "kestrova";

bool writeAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t put = write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

void syncDirectory(const std::string& directory) {
    const int fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) { return path.substr(directoryOf(path).size()); }

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char here[PATH_MAX];
    return getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}

bool endsInMadePart(const std::string& name, const std::string& infix) {
    const size_t size = infix.size() + kMadePartSize;
    if (name.size() < size || name.compare(name.size() - size, infix.size(), infix) != 0) return false;
    for (size_t i = name.size() - kMadePartSize; i < name.size(); ++i) {
        const char c = name[i];
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// A sweep that removed the file before the lock was taken leaves no link to
// it: another one is made.
int makeLockedFile(std::string& path) {
    const std::string pattern = path;
    for (;;) {
        path = pattern;
        const int fd = mkostemp(&path[0], O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat made;
        // A file system without locks has no sweep either.
        if (flock(fd, LOCK_EX) != 0 || (fstat(fd, &made) == 0 && made.st_nlink > 0)) return fd;
        close(fd);
    }
}

int takeLeftFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat status;
    // Held by a writer under way, or no file a writer made; one that another
    // sweep removed meanwhile is no longer there to take.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstat(fd, &status) == 0 && status.st_nlink > 0) {
        return fd;
    }
    close(fd);
    return -1;
}

}  // namespace replacing
}  // namespace tools
