/*
 * Writes the optional trace file and the messages on standard error. logfd is the shared state:
 * log_init sets it, and until then log returns at once, while error and abort need no trace file.
 * A failed log_init and each abort end the process.
 */
#include "http/tracelog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clock/clock.h"

namespace trace {

namespace {

std::FILE* logfd = nullptr;

// With savedErrno 0 the bracketed system text is left out.
void toStandardError(const char* prefix, int savedErrno, const char* format, va_list args) {
    std::fputs(prefix, stderr);
    std::vfprintf(stderr, format, args);
    if (savedErrno != 0) std::fprintf(stderr, " (%s)", std::strerror(savedErrno));
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

// The trace holds whole requests, so it is its owner's alone, also a file an
// older version left readable by all.
void log_init(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        fd = -1;
    }
    logfd = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    // fdopen leaves the descriptor open when it fails; after success logfd owns it.
    if (fd >= 0 && !logfd) ::close(fd);
    if (!logfd) {
        std::fprintf(stderr, "Failed to open log file: %s\n", path.c_str());
        std::exit(255);
    }
}

void log(const char* format, ...) {
    if (!logfd) return;
    std::fputs(log_time().c_str(), logfd);
    va_list args;
    va_start(args, format);
    std::vfprintf(logfd, format, args);
    va_end(args);
    std::fputc('\n', logfd);
    std::fflush(logfd);
}

std::string log_time() {
    std::time_t now = static_cast<std::time_t>(tools::now());
    std::tm parts{};
    localtime_r(&now, &parts);
    // Day 5 at 07:03:09 gives " 5 07:03:09 ", 12 characters and the terminating zero.
    char text[16];
    std::snprintf(text, sizeof text, "%2d %02d:%02d:%02d ", parts.tm_mday, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return text;
}

void error(const char* format, ...) {
    // Taken first, as later calls may change errno.
    int savedErrno = errno;
    va_list args;
    va_start(args, format);
    toStandardError("ERROR: ", savedErrno, format, args);
    va_end(args);
}

void abort(const char* format, ...) {
    int savedErrno = errno;
    va_list args;
    va_start(args, format);
    toStandardError("***ABORTING: ", savedErrno, format, args);
    va_end(args);
    std::exit(255);
}

}  // namespace trace
