#include "logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "clock.h"
#include "utils.h"

namespace tools {
namespace {

const char* tagOf(int type, LogLevel level, bool& leaveOut) {
    leaveOut = false;
    switch (type) {
    case MSG_INFO: return "[info]: ";
    case MSG_ERROR: return "[error]: ";
    case MSG_WARNING: return "[warning]: ";
    case MSG_FATAL: return "[fatal error]: ";
    case MSG_DEBUG:
        leaveOut = level < LEVEL_DEBUG;
        return "[debug]: ";
    case MSG_TRACE:
        leaveOut = level != LEVEL_TRACE;
        return "[trace]: ";
    default: return "";
    }
}

// One write per line: with O_APPEND the whole line lands at the end of the file
// at once, so lines of several processes sharing a file never interleave.
void appendLine(const std::string& path, const std::string& line) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace

Logger::Logger() = default;

Logger::Logger(std::string root, std::string fileName) { SetLogFile(std::move(root), std::move(fileName)); }

Logger::~Logger() = default;

int Logger::SetLogFile(std::string root, std::string fileName) {
    if (root.empty() || fileName.empty()) disabled_ = true;
    if (disabled_) return 1;
    root_ = std::move(root);
    fileName_ = std::move(fileName);
    openDay(now());
    return 1;
}

int Logger::SetLogFile(const char* path) {
    if (!path || !*path) disabled_ = true;
    if (disabled_) return 1;
    if (!root_.empty() && !fileName_.empty()) openDay(now());
    return 1;
}

int Logger::SetLogFile(std::string path) { return SetLogFile(path.c_str()); }

bool Logger::sameDay(long t) const {
    time_t value = static_cast<time_t>(t);
    std::tm parts{};
    localtime_r(&value, &parts);
    return parts.tm_year == dayYear_ && parts.tm_mon == dayMonth_ && parts.tm_mday == dayOfMonth_;
}

void Logger::openDay(long t) {
    time_t value = static_cast<time_t>(t);
    std::tm parts{};
    localtime_r(&value, &parts);
    dayYear_ = parts.tm_year;
    dayMonth_ = parts.tm_mon;
    dayOfMonth_ = parts.tm_mday;
    std::string dayDir = root_ + Converter::getDateShortStr(t);
    ::mkdir(dayDir.c_str(), 0755);  // only this level; the root must exist
    path_ = dayDir + "/" + fileName_;
}

int Logger::SaveMessage(const char* sender, const char* text, int type) {
    if (disabled_ || path_.empty()) return 1;
    long t = now();
    if (!sameDay(t)) openDay(t);

    bool leaveOut = false;
    const char* tag = tagOf(type, level_, leaveOut);
    if (leaveOut) return 0;

    std::string line = Converter::getDateTimeShortStr(t);
    line += " : ";
    line += tag;
    line += sender ? sender : "";
    line += "   ";
    line += text ? text : "";
    line += "\r\n";
    appendLine(path_, line);
    return 0;
}

int Logger::SaveMessage(std::string sender, std::string text, int type) {
    if (disabled_) return 1;
    return SaveMessage(sender.c_str(), text.c_str(), type);
}

void Logger::setLogLevel(std::string name) {
    if (name == "normal") level_ = LEVEL_NORMAL;
    else if (name == "debug") level_ = LEVEL_DEBUG;
    else if (name == "trace") level_ = LEVEL_TRACE;
    else level_ = LEVEL_NORMAL;
}

void Logger::setLogLevel(LogLevel level) { level_ = level; }

}  // namespace tools
