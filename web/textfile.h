#pragma once

#include <string>

// The whole content of a file, up to its first NUL byte; empty text when the
// file cannot be read whole.
std::string readTextFile(const std::string& path);
// Creates or truncates the file and writes text: 0 when every byte was
// written, -1 otherwise.
int writeTextFile(const std::string& path, const std::string& text);
