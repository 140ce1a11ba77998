#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// What the logger and the signal-time log line share.
namespace tools {

// Bytes from outside (a damaged file's line) as one line of the log: printable
// ASCII as it is, every other byte as \xNN, cut after maxBytes bytes read.
std::string loggableText(const std::string& bytes, std::size_t maxBytes);

// The tag a message of this type is written with; "" for a type without one.
// Async-signal-safe.
const char* messageTag(int type);

// Appends the bytes to the file, creating it when missing and never following
// a link in its place. The file is opened with O_APPEND and the bytes go in
// one write where the system allows, so lines of several processes sharing
// the file never interleave. A file that cannot be written loses the bytes.
// Async-signal-safe: no allocation, no locks.
void appendToFile(const char* path, const char* bytes, std::size_t length);

// A log file kept open between lines, opened as appendToFile opens it, so a
// line costs one write. A path other than the one open (a new day's) is
// opened at once; the path is looked up again at the first line of each
// second, and when it no longer names the open file (moved aside, removed)
// it is opened anew, so that lines from the next second on land at the path
// asked for. A descriptor closed behind the object's back (a program
// becoming a daemon closes them all) is found at the next line: its number,
// perhaps another file's now, is neither written to nor closed. A copy
// starts closed.
class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) {}
    LogFile& operator=(const LogFile& other);

    // now: the time of the line, in seconds.
    void append(const std::string& path, long now, const char* bytes, std::size_t length);

private:
    bool stillAt(const std::string& path, long now);
    bool isOpenFile(const struct stat& info) const;
    void close();

    int fd_ = -1;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    long lookedUp_ = 0;  // the second the path was last looked up
};

}  // namespace tools
