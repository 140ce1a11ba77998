// What the UPPD client's receive area costs per byte to cut telegrams out of
// what the server sends, by kind of noise: 4 MiB fed in reads of 1460 bytes
// (a TCP segment), telegrams taken after each read as the client takes them.
// Random bytes are the yardstick; the crafted kind is start bytes whose
// title announces a telegram longer than the area holds. Five runs of each;
// the median time per byte and its ratio to random bytes printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "figures.h"
#include "telegram.h"

namespace {

using outprotocol::nUPPD::ReceiveArea;
using outprotocol::nUPPD::TDatabuf;

constexpr std::size_t kBytes = 4 * 1024 * 1024;
constexpr int kSegment = 1460;
constexpr int kRuns = 5;

double nanosecondsPerByte(const std::vector<unsigned char>& line) {
    ReceiveArea area;
    TDatabuf telegram;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < line.size();) {
        const int count = std::min({area.freeBytes(), kSegment, static_cast<int>(line.size() - at)});
        std::copy(line.begin() + static_cast<std::ptrdiff_t>(at), line.begin() + static_cast<std::ptrdiff_t>(at + count),
                  area.freeSpace());
        area.added(count);
        at += static_cast<std::size_t>(count);
        while (area.takeTelegram(telegram)) {
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds * 1e9 / static_cast<double>(line.size());
}

}  // namespace

int main() {
    std::mt19937 bits(20240607);
    std::vector<unsigned char> random(kBytes);
    for (unsigned char& byte : random) byte = static_cast<unsigned char>(bits());
    const struct {
        const char* what;
        std::vector<unsigned char> line;
    } noises[] = {
        {"random bytes", random},
        {"start bytes announcing too much", std::vector<unsigned char>(kBytes, 0x7E)},
    };
    std::printf("UPPD receive area: %zu MiB of noise in reads of %d bytes\n", kBytes / (1024 * 1024), kSegment);
    std::printf("%-34s %12s %10s\n", "noise", "ns per byte", "x random");
    double yardstick = 0;
    for (const auto& noise : noises) {
        std::vector<double> runs;
        for (int run = 0; run < kRuns; ++run) runs.push_back(nanosecondsPerByte(noise.line));
        const double perByte = benchfigures::median(runs);
        if (yardstick == 0) yardstick = perByte;
        std::printf("%-34s %12.2f %10.1f\n", noise.what, perByte, perByte / yardstick);
    }
    return 0;
}
