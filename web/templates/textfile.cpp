#include "templates/textfile.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "replacefile.h"

std::string readTextFile(const std::string& path) {
    tools::sweepLeftTemporaries(path);
    OpenedFile file(std::fopen(path.c_str(), "rbe"));
    // A directory opens too, but has no content to read.
    struct stat status {};
    if (!file || fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) return "";
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return "";
    long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return "";
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    if (std::fread(buffer.data(), 1, static_cast<size_t>(size), file.get()) != static_cast<size_t>(size)) return "";
    return std::string(buffer.data());
}

// A write that fails half-way (a full disk) must not leave a configuration
// file cut short: the old file stays whole until the new one is complete.
int writeTextFile(const std::string& path, const std::string& text) {
    return tools::replaceFile(path, text) ? 0 : -1;
}
