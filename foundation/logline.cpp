#include "logline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "logger.h"

namespace tools {

const char* messageTag(int type) {
    switch (type) {
    case MSG_INFO: return "[info]: ";
    case MSG_ERROR: return "[error]: ";
    case MSG_WARNING: return "[warning]: ";
    case MSG_FATAL: return "[fatal error]: ";
    case MSG_DEBUG: return "[debug]: ";
    case MSG_TRACE: return "[trace]: ";
    default: return "";
    }
}

void appendToFile(const char* path, const char* bytes, std::size_t length) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (std::size_t done = 0; done < length;) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace tools
