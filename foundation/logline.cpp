/*
 * Formats pieces of log lines and appends them to files. LogFile keeps a descriptor open between
 * lines and remembers the device and inode behind it; before each append it checks that identity
 * and reopens when the descriptor or the path no longer leads to that file. Failures to open or
 * write are dropped silently, so logging never stops its caller.
 */
#include "logline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "logger.h"

namespace tools {
namespace {

int openForAppend(const char* path) {
    // O_APPEND puts each write at the current end, so several writers don't overwrite each other.
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_CLOEXEC keeps the
    // descriptor out of executed programs.
    return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
}

void writeAll(int fd, const char* bytes, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        // An interrupted call is tried again and a short write goes on from where it ended; any
        // other error gives up the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

// maxBytes limits the input, not the result: a newline becomes the four characters \x0A, so three
// such bytes give twelve.
std::string loggableText(const std::string& bytes, std::size_t maxBytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < maxBytes; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            text += "\\x";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0x0F];
        }
    }
    return text;
}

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
    const int fd = openForAppend(path);
    if (fd < 0) return;
    writeAll(fd, bytes, length);
    ::close(fd);
}

LogFile::~LogFile() { close(); }

// Nothing is taken from the other object, so no two share a descriptor; this one opens its file
// again at its next append.
LogFile& LogFile::operator=(const LogFile& other) {
    if (this != &other) close();
    return *this;
}

bool LogFile::isOpenFile(const struct stat& info) const {
    return info.st_dev == device_ && info.st_ino == inode_;
}

void LogFile::close() {
    struct stat info;
    // Closed only while the number still refers to the file opened here; otherwise another owner's
    // descriptor would be closed.
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && isOpenFile(info)) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

// The descriptor is looked at for every line: a number taken over by another
// file must never get one. The path costs a lookup, made once a second: a log
// moved aside by hand or removed by a cleaner gets the lines of that second
// at most.
bool LogFile::stillAt(const std::string& path, long now) {
    struct stat open;
    if (fd_ < 0 || path != path_ || ::fstat(fd_, &open) != 0 || !isOpenFile(open)) return false;
    if (now == lookedUp_) return true;
    struct stat named;
    lookedUp_ = now;
    return ::stat(path.c_str(), &named) == 0 && isOpenFile(named);
}

void LogFile::append(const std::string& path, long now, const char* bytes, std::size_t length) {
    if (!stillAt(path, now)) {
        close();
        fd_ = openForAppend(path.c_str());
        struct stat info;
        if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
            close();
            return;
        }
        path_ = path;
        // Identity comes from the descriptor, not the path, so a rename just after opening cannot
        // record the wrong file.
        device_ = info.st_dev;
        inode_ = info.st_ino;
        lookedUp_ = now;
    }
    writeAll(fd_, bytes, length);
}

}  // namespace tools
