// Prints how long building both plug-in catalogues takes over a full set of
// 21 plug-ins (14 meter drivers, 7 connections: copies of the test plug-ins),
// and how long starting a child takes under a high descriptor limit with many
// descriptors open.
//   plugin_scan_bench [test plug-in directory]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "connectionsmanager.h"
#include "protocolsmanager.h"
#include "ptools.h"

namespace fs = std::filesystem;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void fill(const fs::path& directory, const fs::path& plugin, int copies) {
    fs::create_directories(directory);
    for (int i = 0; i < copies; ++i) fs::copy_file(plugin, directory / ("plugin-" + std::to_string(i) + ".so"));
}

void benchScan(const std::string& built) {
    fs::path driver = fs::path(built) / "test-driver-a.so";
    fs::path link = fs::path(built) / "test-loopback.so";
    if (!fs::exists(driver) || !fs::exists(link)) {
        std::printf("catalogue scan: test plug-ins not found in %s (build the tests first)\n", built.c_str());
        return;
    }
    char pattern[] = "/tmp/kestrova-scanbench-XXXXXX";
    if (!mkdtemp(pattern)) return;
    fs::path root = pattern;
    fill(root / "drivers", driver, 14);
    fill(root / "connections", link, 7);

    const int rounds = 50;
    auto start = std::chrono::steady_clock::now();
    size_t listed = 0;
    for (int i = 0; i < rounds; ++i) {
        ProtocolsManager drivers((root / "drivers").string());
        ConnectionManager connections((root / "connections").string());
        listed = drivers.getAllAvailable().size() + connections.getAllAvailable().size();
    }
    double seconds = secondsSince(start);
    std::printf("catalogue scan of 21 plug-ins: %zu listed, %.2f ms per scan (%d rounds)\n", listed,
                seconds * 1000 / rounds, rounds);
    fs::remove_all(root);
}

// As high as this process may go: the system's ceiling when allowed to raise
// the hard limit, else the hard limit.
rlim_t raiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlim_t ceiling = 0;
    std::ifstream("/proc/sys/fs/nr_open") >> ceiling;
    rlimit wanted{ceiling, ceiling};
    if (ceiling > limit.rlim_max && setrlimit(RLIMIT_NOFILE, &wanted) == 0) return ceiling;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

void benchStart() {
    rlim_t limit = raiseDescriptorLimit();
    const int open = 1000;
    for (int i = 0; i < open; ++i) ::open("/dev/null", O_RDONLY);
    ptools::PTools tools;
    const int starts = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < starts; ++i) tools.runByName("/bin/true", "", 0);
    double seconds = secondsSince(start);
    std::printf("child start with descriptor limit %llu and %d descriptors open: %.3f ms per start (%d starts)\n",
                static_cast<unsigned long long>(limit), open, seconds * 1000 / starts, starts);
}

}  // namespace

int main(int argc, char** argv) {
    benchScan(argc > 1 ? argv[1] : KESTROVA_BINARY_DIR "/tests/plugins");
    benchStart();
    return 0;
}
