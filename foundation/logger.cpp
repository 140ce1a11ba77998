#include "logger.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "utils.h"

namespace tools {
namespace {

// Debug lines need the debug level or above, trace lines the trace level.
bool leftOut(int type, LogLevel level) {
    if (type == MSG_DEBUG) return level < LEVEL_DEBUG;
    if (type == MSG_TRACE) return level != LEVEL_TRACE;
    return false;
}

// A log root that does not exist leaves the program silent in its log; the
// first logger of the process that meets one says so where someone may look.
void reportUnusableDay(const std::string& dayDir, int error) {
    static bool reported = false;
    if (reported) return;
    reported = true;
    std::fprintf(stderr, "Log directory %s cannot be made (%s): nothing is logged there\n", dayDir.c_str(),
                 std::strerror(error));
}

}  // namespace

Logger::Logger() = default;

Logger::Logger(std::string root, std::string fileName) { SetLogFile(std::move(root), std::move(fileName)); }

Logger::~Logger() { writeHeld(); }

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

// Bounds kept, so a line costs no conversion to local time to find its day.
bool Logger::sameDay(long t) const { return t >= dayBegin_ && t < dayEnd_; }

void Logger::openDay(long t) {
    // Held lines belong to the day they were saved in.
    writeHeld();
    dayBegin_ = localMidnightAfter(t, 0);
    dayEnd_ = localMidnightAfter(t, 1);
    std::string dayDir = root_ + Converter::getDateShortStr(t);
    // Only this level; the root must exist.
    if (::mkdir(dayDir.c_str(), 0755) != 0 && errno != EEXIST) reportUnusableDay(dayDir, errno);
    path_ = dayDir + "/" + fileName_;
}

int Logger::SaveMessage(const char* sender, const char* text, int type) {
    if (disabled_ || path_.empty()) return 1;
    long t = now();
    if (!sameDay(t)) openDay(t);

    if (leftOut(type, level_)) return 0;

    // A held line goes straight to the held ones.
    std::string& line = holding_ ? held_ : line_;
    if (!holding_) line.clear();
    line += timeText(t);
    line += " : ";
    line += messageTag(type);
    line += sender ? sender : "";
    line += "   ";
    line += text ? text : "";
    line += "\r\n";
    if (holding_) {
        heldAt_ = t;
        return 0;
    }
    file_.append(path_, t, line.data(), line.size());
    return 0;
}

// The lines of a second share one text: a burst of lines costs one
// conversion to local time, and a clock set to any other second, back or
// ahead, gets its own.
const std::string& Logger::timeText(long t) {
    if (timeText_.empty() || t != timeTextSecond_) {
        timeText_ = Converter::getDateTimeShortStr(t);
        timeTextSecond_ = t;
    }
    return timeText_;
}

void Logger::writeHeld() {
    if (held_.empty()) return;
    file_.append(path_, heldAt_, held_.data(), held_.size());
    held_.clear();
}

void Logger::releaseLines() {
    holding_ = false;
    writeHeld();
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
