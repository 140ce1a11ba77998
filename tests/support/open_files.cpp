/*
 * Picks paths or descriptor numbers out of what openDescriptorsOf finds in /proc.
 */
#include "open_files.h"

#include <unistd.h>

#include "process_table.h"

namespace testing_support {

std::vector<std::string> openFilesUnder(const std::string& prefix) { return openFilesUnder(prefix, getpid()); }

std::vector<std::string> openFilesUnder(const std::string& prefix, int pid) {
    std::vector<std::string> found;
    for (const OpenDescriptor& descriptor : openDescriptorsOf(pid, prefix)) found.push_back(descriptor.target);
    return found;
}

std::vector<int> descriptorsOf(const std::string& path) {
    std::vector<int> found;
    // The prefix search also finds longer names: for "/tmp/a" it returns "/tmp/ab" and "/tmp/a
    // (deleted)", which the equality test drops.
    for (const OpenDescriptor& descriptor : openDescriptorsOf(getpid(), path))
        if (descriptor.target == path) found.push_back(descriptor.fd);
    return found;
}

}  // namespace testing_support
