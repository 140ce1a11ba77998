#pragma once

#include <optional>
#include <string>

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

    // At most the last kTailBytes of the file, starting after a line feed.
    static std::optional<std::string> readTail(const std::string& path);
    static const long kTailBytes;

private:
    std::string logRoot_;
};

}  // namespace tools
