/*
 * Finds log files and gives access to their tails without loading them. LogReader builds a path
 * from root, day and type, and openTail records the open file and a byte range as a span;
 * LogText::read maps an offset over its spans to a memory copy or a pread. Copies of a LogText
 * share the descriptor, which closes with the last of them, and as pread leaves the file position
 * alone, they do not disturb each other.
 */
#include "data/logreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ConfigLoader.h"
#include "platform.h"
#include "utils.h"

namespace tools {

// 4194304 bytes.
const long LogReader::kTailBytes = 4L * 1024 * 1024;

// Owns the descriptor. Copying is ruled out because two owners would close the same number twice.
struct LogText::OpenLog {
    int fd;
    explicit OpenLog(int descriptor) : fd(descriptor) {}
    ~OpenLog() { close(fd); }
    OpenLog(const OpenLog&) = delete;
    OpenLog& operator=(const OpenLog&) = delete;
};

namespace {

// 7 gives "07" and 12 gives "12", so poll worker 7 logs to /Pollworker_id07.log; a negative id
// gets no zero.
std::string portNumber(int id) { return (id >= 0 && id <= 9 ? "0" : "") + std::to_string(id); }

std::string logFile(LogTypes type, int id) {
    switch (type) {
        case LOG_RELAYMASTER: return "/Relayer.log";
        case LOG_POLLMASTER: return "/Poller.log";
        case LOG_POLLWORKER: return "/Pollworker_id" + portNumber(id) + ".log";
        case LOG_RELAYWORKER: return "/Relayworker_id" + portNumber(id) + ".log";
        case LOG_MMSENDER: return "/MMSender_id" + portNumber(id) + ".log";
        case LOG_WEBPANEL: return "/Webpanel.log";
        case LOG_DATABASE: return "/database.log";
        // Not padded, unlike the others: input 3 is /PortDIN_id3.log.
        case LOG_DIGITALINPUT: return "/PortDIN_id" + std::to_string(id) + ".log";
    }
    // Reached for a number outside the enumeration; logByDate takes the empty name as no log.
    return "";
}

// Up to most bytes of fd from at, fewer only at the file's end; -1 on failure.
long readAt(int fd, long long at, char* into, size_t most) {
    size_t got = 0;
    while (got < most) {
        // pread may return less than asked, so the loop goes on behind what it has got.
        ssize_t n = pread(fd, into + got, most - got, static_cast<off_t>(at + static_cast<long long>(got)));
        // A signal arrived before any byte was read: try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

// Where the first line at or after from begins in fd: after the line feed
// that ends the line from cuts; end when there is none; -1 on failure.
long long lineStartFrom(int fd, long long from, long long end) {
    char block[16384];
    for (long long at = from; at < end;) {
        long got = readAt(fd, at, block, static_cast<size_t>(std::min<long long>(sizeof block, end - at)));
        // Reading 0 bytes before end means the file has become shorter than it was when measured,
        // which counts as a failure.
        if (got <= 0) return -1;
        const void* feed = std::memchr(block, '\n', static_cast<size_t>(got));
        // A line feed at index 5 of a block read from 100 makes the next line start at 106.
        if (feed) return at + (static_cast<const char*>(feed) - block) + 1;
        at += got;
    }
    return end;
}

}  // namespace

LogText::LogText(std::string text) {
    auto held = std::make_shared<const std::string>(std::move(text));
    // A span has either text or file set; read() tells the two apart by text.
    spans_.push_back({held, nullptr, 0, static_cast<long long>(held->size())});
}

void LogText::append(LogText other) {
    for (Span& span : other.spans_) spans_.push_back(std::move(span));
}

long long LogText::size() const {
    long long bytes = 0;
    for (const Span& span : spans_) bytes += span.to - span.from;
    return bytes;
}

long LogText::read(long long at, char* into, size_t most) const {
    size_t got = 0;
    for (const Span& span : spans_) {
        const long long length = span.to - span.from;
        // at is made relative to the span in hand. With spans of 10 and 20 bytes, reading 5 bytes
        // from 8 skips nothing, takes 2 from the first, sets at to 0 and takes 3 from the second.
        if (at >= length) {
            at -= length;
            continue;
        }
        const size_t wanted = static_cast<size_t>(std::min<long long>(length - at, most - got));
        long n = static_cast<long>(wanted);
        if (span.text)
            std::memcpy(into + got, span.text->data() + span.from + at, wanted);
        else
            n = readAt(span.file->fd, span.from + at, into + got, wanted);
        // A span that yields less than its recorded range fails the whole read; going on would
        // shift all the bytes behind it.
        if (n < 0 || static_cast<size_t>(n) != wanted) return -1;
        got += wanted;
        at = 0;
        if (got == most) break;
    }
    return static_cast<long>(got);
}

std::optional<std::string> LogText::whole() const {
    std::string text(static_cast<size_t>(size()), '\0');
    if (read(0, &text[0], text.size()) != static_cast<long>(text.size())) return std::nullopt;
    return text;
}

LogReader::LogReader(const std::string& configPath) {
    ConfigLoader config(configPath);
    // If the configuration does not load, the root stays empty and logByDate finds nothing for the
    // logs below it.
    if (config.loadConfig() == 0) logRoot_ = config.getValue("pathtologdir");
}

std::optional<std::string> LogReader::getLogByDate(long day, LogTypes type, int id) const {
    std::optional<LogText> log = logByDate(day, type, id);
    return log ? log->whole() : std::nullopt;
}

std::optional<LogText> LogReader::logByDate(long day, LogTypes type, int id) const {
    // Day 0 is answered with a message in the form of a log text, so callers show it like any
    // other log.
    if (day == 0) return LogText("Не правильные параметры запроса логов!");
    std::string file = logFile(type, id);
    if (file.empty()) return std::nullopt;
    // The web server and the discrete inputs log below the platform's log directory.
    std::string root = type == LOG_WEBPANEL || type == LOG_DIGITALINPUT ? platformPath("/var/sd/log/") : logRoot_;
    if (root.empty()) return std::nullopt;
    // No separator is added between root and date; the file name brings its own leading slash.
    return openTail(root + Converter::getDateShortStr(day) + file);
}

std::optional<std::string> LogReader::readTail(const std::string& path) {
    std::optional<LogText> tail = openTail(path);
    return tail ? tail->whole() : std::nullopt;
}

std::optional<LogText> LogReader::openTail(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from passing to programs this process starts.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Wrapped before the first check, so the returns below close the descriptor.
    auto file = std::make_shared<const LogText::OpenLog>(fd);
    struct stat status {};
    // A directory can be opened for reading too, but only a regular file has a size and offsets to
    // rely on here.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // With 5000000 bytes the search starts at 5000000 - 4194304 - 1 = 805695; a line feed right
    // there makes the tail begin at 805696, its full length.
    const long long size = status.st_size;
    // One byte before the tail, so a tail that starts a line keeps that line.
    long long from = size > kTailBytes ? lineStartFrom(fd, size - kTailBytes - 1, size) : 0;
    // When no line feed is found, from equals size: that is an empty tail, not a failure.
    if (from < 0) return std::nullopt;
    LogText tail;
    tail.spans_.push_back({nullptr, file, from, size});
    return tail;
}

}  // namespace tools
