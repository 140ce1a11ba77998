#pragma once

#include <string>

#include "ilog.h"
#include "logline.h"

namespace tools {

enum TypeMessage {
    MSG_INFO = 0,
    MSG_ERROR = 1,
    MSG_WARNING = 2,
    MSG_FATAL = 3,
    MSG_DEBUG = 4,
    MSG_TRACE = 5,
};

enum LogLevel {
    LEVEL_NORMAL = 1,
    LEVEL_DEBUG = 2,
    LEVEL_TRACE = 3,
};

// Writes diagnostics into root + YYYY_MM_DD + "/" + file name, one line per
// message in one appending write, so any number of loggers in any number of
// processes can share a file. The file stays open between lines; a new day
// opens the one at the path anew, and so does a file moved or removed, from
// the next second on. Logging never stops the caller.
class Logger : public ptools::ILog {
public:
    Logger();
    Logger(std::string root, std::string fileName);
    ~Logger();

    int SetLogFile(std::string root, std::string fileName);
    int SetLogFile(const char* path) override;
    int SetLogFile(std::string path);

    int SaveMessage(const char* sender, const char* text, int type);
    int SaveMessage(std::string sender, std::string text, int type) override;

    // Lines saved from holdLines() on are kept, each with its own time, and
    // go to the file together, in one write, at releaseLines(), at a new day
    // or when the logger ends: a burst of lines costs one system call.
    void holdLines() { holding_ = true; }
    void releaseLines();

    void setLogLevel(std::string name);
    void setLogLevel(LogLevel level);
    LogLevel getLogLevel() const { return level_; }
    void setDebugLevel() { debugFlag_ = true; }
    void toEmpty() { disabled_ = true; }
    const char* GetLogFile() const { return path_.c_str(); }

private:
    void openDay(long now);
    bool sameDay(long now) const;
    // The time text of a line of second t, formatted once a second.
    const std::string& timeText(long t);
    void writeHeld();

    bool disabled_ = false;
    LogLevel level_ = LEVEL_NORMAL;
    std::string fileName_;
    std::string root_;
    std::string path_;
    LogFile file_;
    std::string line_;  // the line being written, its room kept
    std::string timeText_;
    long timeTextSecond_ = 0;
    bool holding_ = false;
    std::string held_;
    long heldAt_ = 0;  // the time of the last line held
    bool debugFlag_ = false;
    // The local day of the open directory, [dayBegin_, dayEnd_) in seconds.
    long dayBegin_ = 0;
    long dayEnd_ = 0;
};

}  // namespace tools
