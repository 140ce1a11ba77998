#include "http/tracelog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "clock.h"

namespace trace {

namespace {

std::FILE* logfd = nullptr;

void toStandardError(const char* prefix, int savedErrno, const char* format, va_list args) {
    std::fputs(prefix, stderr);
    std::vfprintf(stderr, format, args);
    if (savedErrno != 0) std::fprintf(stderr, " (%s)", std::strerror(savedErrno));
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

void log_init(const std::string& path) {
    logfd = std::fopen(path.c_str(), "ae");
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
    char text[16];
    std::snprintf(text, sizeof text, "%2d %02d:%02d:%02d ", parts.tm_mday, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return text;
}

void error(const char* format, ...) {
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
