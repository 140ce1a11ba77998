/*
 * Reads and writes small text files whole, reporting failure through the return value: empty text
 * from a read, -1 from a write. An empty file and an unreadable one therefore look the same to the
 * caller.
 */
#include "textfile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::string readTextFile(const std::string& path) {
    File file(std::fopen(path.c_str(), "rbe"));
    // A directory opens too, but has no content to read.
    struct stat status {};
    if (!file || fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) return "";
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return "";
    long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return "";
    // The extra zero byte ends the text for the string made below: a file of 5 bytes gets a buffer
    // of 6.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    if (std::fread(buffer.data(), 1, static_cast<size_t>(size), file.get()) != static_cast<size_t>(size)) return "";
    return std::string(buffer.data());
}

int writeTextFile(const std::string& path, const std::string& text) {
    // Opening already empties an existing file, so its old content is gone even if the write then
    // fails.
    File file(std::fopen(path.c_str(), "wbe"));
    if (!file) return -1;
    // The result is kept, not returned at once, so that fclose runs either way. release() gives up
    // ownership first, or FileCloser would close the file twice.
    bool whole = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // A full disk shows only when the buffer is flushed.
    return std::fclose(file.release()) == 0 && whole ? 0 : -1;
}
