#pragma once

#include <cstddef>

// What the logger and the signal-time log line share. Both functions are
// async-signal-safe: no allocation, no locks.
namespace tools {

// The tag a message of this type is written with; "" for a type without one.
const char* messageTag(int type);

// Appends the bytes to the file, creating it when missing and never following
// a link in its place. The file is opened with O_APPEND and the bytes go in
// one write where the system allows, so lines of several processes sharing
// the file never interleave. A file that cannot be written loses the bytes.
void appendToFile(const char* path, const char* bytes, std::size_t length);

}  // namespace tools
