#include "saverecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "replacesteps.h"

namespace tools {

namespace {

using namespace replacing;

// A record's lines, for each file: "file PATH", "old DEVICE INODE SUM" (or
// "old none" where there was no file) and "new DEVICE INODE SUM". A record
// of an earlier make without the sums matches no file: it stays until a
// later save of its files is whole.
const std::string kFileLine = "file ";
const std::string kOldLine = "old ";
const std::string kNewLine = "new ";
const std::string kNone = "none";

std::string recordInfix() { return "." + std::string(kOwnMark) + "-save."; }

std::string copyName(const std::string& target, const std::string& id) {
    return directoryOf(target) + "." + nameOf(target) + "." + kOwnMark + "-old." + id;
}

// FNV-1a of the text from fd's start, 64 bits: nobody forges these files,
// and another text's sum matches by chance once in 2^64. Empty when unread.
std::string sumOf(int fd) {
    std::uint64_t sum = 14695981039346656037ull;
    char buffer[8192];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return "";
        if (got == 0) break;
        for (ssize_t i = 0; i < got; ++i) sum = (sum ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
        at += got;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, sum);
    return text;
}

// The file open at fd, in the record's terms. A file system hands a removed
// file's inode number to the next file it makes: the sum of the text tells
// the file recorded from a later one under its number. Empty when unread.
std::string identityOf(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return "";
    const std::string sum = sumOf(fd);
    return sum.empty() ? "" : std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " " + sum;
}

struct Entry {
    std::string target;
    std::string oldFile;  // identityOf, or kNone
    std::string newFile;
};

bool readAll(int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got == 0;
        text.append(buffer, static_cast<size_t>(got));
    }
}

enum class Reading { Whole, Unfinished, Unread };

// A record cut short was never synced, so its save made no copy yet.
Reading readRecord(int fd, std::vector<Entry>& entries) {
    std::string text;
    if (!readAll(fd, text)) return Reading::Unread;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto field = [&line](const std::string& key) {
            return line.compare(0, key.size(), key) == 0 ? line.substr(key.size()) : std::string();
        };
        if (!field(kFileLine).empty()) entries.push_back({field(kFileLine), "", ""});
        else if (entries.empty()) return Reading::Unfinished;
        else if (!field(kOldLine).empty()) entries.back().oldFile = field(kOldLine);
        else if (!field(kNewLine).empty()) entries.back().newFile = field(kNewLine);
        else return Reading::Unfinished;
    }
    for (const Entry& entry : entries)
        if (entry.oldFile.empty() || entry.newFile.empty()) return Reading::Unfinished;
    return Reading::Whole;
}

// What is at the path now, in the record's terms; empty when it cannot be
// told or is no regular file (looked at before it is opened: a device is not).
std::string fileNowAt(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return errno == ENOENT ? kNone : "";
    if (!S_ISREG(status.st_mode)) return "";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? kNone : "";
    const std::string now = identityOf(fd);
    close(fd);
    return now;
}

bool allHold(const std::vector<Entry>& entries, std::string Entry::*file) {
    for (const Entry& entry : entries)
        if (fileNowAt(entry.target) != entry.*file) return false;
    return true;
}

bool covers(const std::set<std::string>* whole, const std::vector<Entry>& entries) {
    if (!whole) return false;
    for (const Entry& entry : entries)
        if (whole->count(entry.target) == 0) return false;
    return true;
}

// Every file holds its old text, or every file its new one, or a later save
// of them all is whole.
bool saveIsWhole(const std::vector<Entry>& entries, const std::set<std::string>* whole) {
    return allHold(entries, &Entry::oldFile) || allHold(entries, &Entry::newFile) || covers(whole, entries);
}

}  // namespace

SaveRecord::~SaveRecord() { remove(); }

bool SaveRecord::open(const std::vector<Target>& targets) {
    std::string text;
    for (const Target& target : targets) {
        const std::string path = absolutePath(target.path);
        const std::string old = fileNowAt(path);
        const std::string made = identityOf(target.newText);
        if (path.find('\n') != std::string::npos || old.empty() || made.empty()) return false;
        text += kFileLine + path + "\n" + kOldLine + old + "\n" + kNewLine + made + "\n";
    }
    path_ = directoryOf(targets.at(0).path) + recordInfix() + "XXXXXX";
    lock_ = makeLockedFile(path_);
    if (lock_ < 0) return false;
    if (writeAll(lock_, text.data(), text.size()) && fsync(lock_) == 0) return true;
    remove();
    return false;
}

std::string SaveRecord::copyOf(const std::string& target) const {
    return copyName(target, path_.substr(path_.size() - kMadePartSize));
}

void SaveRecord::remove() {
    if (lock_ < 0) return;
    unlink(path_.c_str());
    close(lock_);
    lock_ = -1;
}

bool SaveRecord::isRecordName(const std::string& name) {
    return name.size() == recordInfix().size() + kMadePartSize && endsInMadePart(name, recordInfix());
}

int SaveRecord::removeIfDone(const std::string& path, const std::set<std::string>* whole) {
    const int fd = takeLeftFile(path);
    if (fd < 0) return 0;
    std::vector<Entry> entries;
    const Reading reading = readRecord(fd, entries);
    if (reading == Reading::Unfinished) entries.clear();
    int removed = 0;
    if (reading == Reading::Unfinished || (reading == Reading::Whole && saveIsWhole(entries, whole))) {
        const std::string id = path.substr(path.size() - kMadePartSize);
        // The record last: a copy without one is never removed.
        for (const Entry& entry : entries)
            if (unlink(copyName(entry.target, id).c_str()) == 0) ++removed;
        if (unlink(path.c_str()) == 0) ++removed;
    }
    close(fd);
    return removed;
}

}  // namespace tools
