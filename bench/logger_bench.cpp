// Prints how many log lines per second the log writer manages at trace level,
// as in production: the file kept open, one write a line.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "logger.h"

int main(int argc, char** argv) {
    int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    char pattern[] = "/tmp/kestrova-logbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string root = std::string(pattern) + "/";

    tools::Logger log(root, "bench.log");
    log.setLogLevel(tools::LEVEL_TRACE);
    const std::string text = ">> 7E A0 21 03 23 93 0E 29 81 80 12 05 01 80 06 01 80 07 04 00 00 00 01";
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i) log.SaveMessage("meter-sl", text, tools::MSG_TRACE);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("log lines at trace level: %d in %.3f s, %.0f lines/s\n", lines, seconds, lines / seconds);
    std::filesystem::remove_all(pattern);
    return 0;
}
