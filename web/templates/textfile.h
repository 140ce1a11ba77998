#pragma once

#include <cstdio>
#include <memory>
#include <string>

// A file opened with fopen, closed when it goes.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OpenedFile = std::unique_ptr<std::FILE, FileCloser>;

// The whole content of a file, up to its first NUL byte; empty text when the
// file cannot be read whole.
std::string readTextFile(const std::string& path);
// Replaces the file's content with text, or creates it: 0 when every byte was
// written, -1 otherwise, the old content then left as it was.
int writeTextFile(const std::string& path, const std::string& text);
