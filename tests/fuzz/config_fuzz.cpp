// Arbitrary bytes as a configuration file. Whatever is read, written back
// (when it can be) and read again must give the same records.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ConfigLoader.h"

namespace {

std::string scratchFile(const char* pattern) {
    std::string path = std::string("/tmp/") + pattern;
    int fd = mkstemp(&path[0]);
    if (fd < 0) std::abort();
    close(fd);
    return path;
}

// The records a file can hold: the empty key is never written.
tools::ConfigLoader::Values writable(tools::ConfigLoader::Values values) {
    values.erase("");
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string input = scratchFile("kestrova-config-fuzz.XXXXXX");
    static const std::string copy = scratchFile("kestrova-config-copy.XXXXXX");
    std::ofstream(input, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                    static_cast<std::streamsize>(size));

    tools::ConfigLoader read(input);
    if (read.loadConfig() != 0) std::abort();
    read.getValue("PORT");

    tools::ConfigLoader written(copy);
    for (const auto& [key, value] : read.values()) written.setValue(key, value);
    // A record it refuses to write, or nothing to write at all.
    if (writable(written.values()) != writable(read.values()) || written.values().empty()) return 0;
    if (written.saveConfig() != 0) std::abort();
    tools::ConfigLoader reread(copy);
    if (reread.loadConfig() != 0 || writable(reread.values()) != writable(read.values())) std::abort();
    return 0;
}
