#pragma once

#include <string>

namespace tools {
namespace replacing {

// Every file a replacement makes beside its targets carries this mark in its
// name, so that a sweep never takes a file another program made there
// (rsync's ".NAME.XXXXXX" while it pushes a file, an operator's backup).
extern const char kOwnMark[];

bool writeAll(int fd, const char* data, size_t size);
// Makes the renames and removals in directory survive a power cut.
void syncDirectory(const std::string& directory);
// The directory part of path with its slash; "" for a bare name.
std::string directoryOf(const std::string& path);
std::string nameOf(const std::string& path);
// path from the root: another program, in another directory, reads it alike.
std::string absolutePath(const std::string& path);
// Whether name ends in infix and the six letters or digits mkostemp puts in
// for XXXXXX.
bool endsInMadePart(const std::string& name, const std::string& infix);
constexpr size_t kMadePartSize = 6;

// Makes a private file from path, whose last six characters are XXXXXX,
// and holds it locked from its making until the descriptor is closed, so
// that no sweep takes it; path is then its name. -1 when none could be made.
int makeLockedFile(std::string& path);
// The file at path, opened and locked, when it is a regular file that no
// process holds (its maker was killed, or is done with it); -1 otherwise.
int takeLeftFile(const std::string& path);

}  // namespace replacing
}  // namespace tools
