#include "ConfigLoader.h"

#include "replacefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

namespace tools {

namespace {

// Bytes a key may not hold: each would end or split the key when read back.
const std::string kKeyBreakers(":# \t\n", 5);
// Bytes a value may not hold: LF would start a new record, NUL cuts C readers.
const std::string kValueBreakers("\n\0", 2);

bool isPlainKey(const std::string& key) {
    return !key.empty() && key.find_first_of(kKeyBreakers) == std::string::npos;
}

bool isWritableValue(const std::string& value) {
    return value.find_first_of(kValueBreakers) == std::string::npos;
}

// Splits the file's bytes into records: a key part up to the first ":", a
// value part up to LF, and "#" starting a comment in either.
class RecordReader {
public:
    explicit RecordReader(ConfigLoader::Values& values) : values_(values) {}

    void feed(char byte) {
        switch (state_) {
        case State::Key: feedKey(byte); break;
        case State::Value: feedValue(byte); break;
        case State::Comment:
            if (byte == '\n') beginRecord();
            break;
        }
    }

    // The end of the file ends the record being read; a comment has already
    // settled its record.
    void finish() {
        if (state_ != State::Comment) store();
    }

private:
    enum class State { Key, Value, Comment };

    void feedKey(char byte) {
        if (byte == ' ' || byte == '\t' || byte == '\n') return;
        if (byte == '#') {
            state_ = State::Comment;  // the record is dropped
        } else if (byte == ':') {
            state_ = State::Value;
        } else {
            key_ += byte;
        }
    }

    void feedValue(char byte) {
        if (byte == '\t' || (byte == ' ' && value_.empty())) return;
        if (byte == '\n') {
            store();
            beginRecord();
        } else if (byte == '#') {
            store();
            state_ = State::Comment;
        } else {
            value_ += byte;
        }
    }

    void store() { values_[key_] = value_; }

    void beginRecord() {
        key_.clear();
        value_.clear();
        state_ = State::Key;
    }

    ConfigLoader::Values& values_;
    State state_ = State::Key;
    std::string key_;
    std::string value_;
};

// A read error counts as the end of the file.
void readRecords(int fd, ConfigLoader::Values& values) {
    RecordReader reader(values);
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) reader.feed(buffer[i]);
    }
    reader.finish();
}

std::string render(const ConfigLoader::Values& values) {
    std::string text;
    for (const auto& [key, value] : values) {
        if (!key.empty()) text += key + ":\t" + value + "\n";
    }
    return text;
}

bool allWritable(const ConfigLoader::Values& values) {
    for (const auto& [key, value] : values) {
        if (!key.empty() && (!isPlainKey(key) || !isWritableValue(value))) return false;
    }
    return true;
}

// A link to the configuration file is kept and the file it names replaced.
std::string resolvedTarget(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

ConfigLoader::ConfigLoader(std::string path) : path_(std::move(path)) {}

ConfigLoader::~ConfigLoader() = default;

std::string ConfigLoader::getConfigPath() const { return path_; }

int ConfigLoader::loadConfig() {
    sweepLeftTemporaries(resolvedTarget(path_));
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return -1;
    }
    Values read;
    readRecords(fd, read);
    close(fd);
    values_ = std::move(read);
    return 0;
}

std::string ConfigLoader::getValue(const std::string& key) {
    auto found = values_.find(key);
    if (found != values_.end()) return found->second;
    if (isPlainKey(key)) values_.emplace(key, std::string());
    return std::string();
}

bool ConfigLoader::setValue(const std::string& key, std::string value) {
    if (!isPlainKey(key) || !isWritableValue(value)) return false;
    values_[key] = std::move(value);
    return true;
}

int ConfigLoader::saveConfig() {
    if (values_.empty() || !allWritable(values_)) return -1;
    // Configuration files hold passwords and keys: whatever mode an older
    // installation gave them, the rewritten file is its owner's alone.
    return replaceFile(resolvedTarget(path_), render(values_), FileAccess::OwnerOnly) ? 0 : -1;
}

}  // namespace tools
