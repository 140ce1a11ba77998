#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// Which day log of a program to read.
enum LogTypes {
    LOG_RELAYMASTER = 0,
    LOG_POLLMASTER = 1,
    LOG_POLLWORKER = 2,
    LOG_RELAYWORKER = 3,
    LOG_MMSENDER = 4,
    LOG_WEBPANEL = 5,
    LOG_DATABASE = 6,
    // One discrete input's log, id 1 to 4.
    LOG_DIGITALINPUT = 7,
};

// A log text read a piece at a time as it is needed: the tails of log files
// one after the other, each as far as its file went when it was opened (a
// log only grows at its end), or a text held in memory.
class LogText {
public:
    explicit LogText(std::string text);
    // Its bytes followed by those of other.
    void append(LogText other);

    long long size() const;
    // Up to most bytes from at into into: fewer only at its end; -1 when a
    // file cannot be read.
    long read(long long at, char* into, size_t most) const;
    // All of it; nothing when it cannot be read whole.
    std::optional<std::string> whole() const;

private:
    friend class LogReader;
    struct OpenLog;
    struct Span {
        std::shared_ptr<const std::string> text;
        std::shared_ptr<const OpenLog> file;
        long long from;
        long long to;
    };
    LogText() = default;

    std::vector<Span> spans_;
};

// Finds and reads the day-directory log files the programs write through
// tools::Logger: below the programs' log root (pathtologdir of the given
// configuration), and the web server's own log and the discrete inputs' logs
// below /var/sd/log/.
class LogReader {
public:
    explicit LogReader(const std::string& configPath);

    // The tail of one log file of the local day of day, from the start of a
    // line; nothing when there is no such file or it cannot be read.
    std::optional<std::string> getLogByDate(long day, LogTypes type, int id) const;
    // The same, open to be read as it is needed.
    std::optional<LogText> logByDate(long day, LogTypes type, int id) const;

    // At most the last kTailBytes of the file, starting after a line feed.
    static std::optional<std::string> readTail(const std::string& path);
    static std::optional<LogText> openTail(const std::string& path);
    static const long kTailBytes;

private:
    std::string logRoot_;
};

}  // namespace tools
