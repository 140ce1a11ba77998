#pragma once

#include <string>
#include <vector>

namespace testing_support {

// What this process's file descriptors point to, for each whose target
// begins with prefix. A file removed or replaced on disk since it was opened
// shows as its path followed by " (deleted)".
std::vector<std::string> openFilesUnder(const std::string& prefix);
// The same for another process of this user.
std::vector<std::string> openFilesUnder(const std::string& prefix, int pid);

// The descriptors of this process open on exactly this path.
std::vector<int> descriptorsOf(const std::string& path);

}  // namespace testing_support
