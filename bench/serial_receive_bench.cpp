// What receiving costs on a serial line: CPU time of the receiving thread
// per byte for the serial connection's receive, against a plain buffered
// read (poll, then read what the line holds) of the same data on the same
// kind of line. A writer thread feeds a pseudo-terminal at the line's byte
// rate (in 1 ms slices) or all at once; the connection is asked for 64 bytes
// per call, as a driver reading a frame would. Five runs of each; the ratio
// is printed as its minimum and median.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comconnection.h"
#include "pseudoterminal.h"

namespace {

constexpr int kFrame = 64;
constexpr int kRuns = 5;

struct Scenario {
    const char* label;
    int baud;      // 0: everything written at once
    int total;     // bytes per round
    int rounds;    // rounds per run
};

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void feed(const testing_support::PseudoTerminal& pty, int bytesPerSecond, int total) {
    std::string slice(4096, 'U');
    auto start = std::chrono::steady_clock::now();
    int sent = 0;
    while (sent < total) {
        long elapsedUs =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        int due = bytesPerSecond ? static_cast<int>(elapsedUs * bytesPerSecond / 1000000) : total;
        for (int now = std::min(due, total) - sent; now > 0;) {
            int part = std::min(now, static_cast<int>(slice.size()));
            pty.write(slice.substr(0, static_cast<size_t>(part)));
            sent += part;
            now -= part;
        }
        if (bytesPerSecond) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

using Start = std::function<void()>;
// A way of receiving: opens the line, then per round calls start (the data
// then flows, or is all there) and reads the round's bytes; returns the CPU
// seconds its reading took, or a negative value when it did not get everything.
using Way = std::function<double(const std::string& device, const Scenario& s, const Start& start)>;

// CPU seconds per byte of the receiving thread for one run; 0 when the run failed.
double perByte(const Scenario& s, const Way& way) {
    testing_support::PseudoTerminal pty;
    Start start = [&] {
        std::thread writer(feed, std::cref(pty), s.baud / 10, s.total);
        // Everything at once is on the line before the reader looks.
        if (s.baud) writer.detach();
        else writer.join();
    };
    double cpu = way(pty.slavePath(), s, start);
    // A paced writer ends once its bytes are read; give it the moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return cpu > 0 ? cpu / (static_cast<double>(s.total) * s.rounds) : 0;
}

double viaConnection(const std::string& device, const Scenario& s, const Start& start) {
    connection::COMConnection link;
    Ports row;
    row.rsspeed = 115200;
    link.setExternalParameter(row);
    link.setDeviceName(device);
    if (!link.connecting()) return -1;
    unsigned char frame[kFrame];
    double cpu = 0;
    for (int round = 0; round < s.rounds; ++round) {
        start();
        double begin = threadCpuSeconds();
        for (int received = 0; received < s.total;) {
            int want = std::min(kFrame, s.total - received);
            if (link.receive(1000, frame, want) != want) return -1;
            received += want;
        }
        cpu += threadCpuSeconds() - begin;
    }
    return cpu;
}

double viaPlainRead(const std::string& device, const Scenario& s, const Start& start) {
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios raw{};
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    unsigned char buffer[4096];
    double cpu = 0;
    bool whole = true;
    for (int round = 0; round < s.rounds && whole; ++round) {
        start();
        int received = 0;
        double begin = threadCpuSeconds();
        while (received < s.total) {
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, 1000) != 1) break;
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            received += static_cast<int>(got);
        }
        cpu += threadCpuSeconds() - begin;
        whole = received >= s.total;
    }
    close(fd);
    return whole ? cpu : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    unsetenv("KESTROVA_ROOT");  // the slave's real path, not one below a root
    // The connection traces to standard output; the figures go to the original one.
    std::FILE* out = fdopen(dup(1), "w");
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    close(quiet);
    const Scenario scenarios[] = {
        {"9600 Bd paced", 9600, 960 * 2, 1},
        {"115200 Bd paced", 115200, 11520 * 2, 1},
        {"all already buffered", 0, 3000, 200},
    };
    std::fprintf(out, "serial receive over a pseudo-terminal, %d-byte receives, %d runs each\n", kFrame, kRuns);
    std::fprintf(out, "%-22s %14s %14s %16s\n", "", "us CPU/byte", "plain us/byte", "ratio min / med");
    for (const Scenario& s : scenarios) {
        std::vector<double> mine, plain, ratios;
        for (int run = 0; run < kRuns; ++run) {
            mine.push_back(perByte(s, viaConnection));
            plain.push_back(perByte(s, viaPlainRead));
            ratios.push_back(plain.back() > 0 ? mine.back() / plain.back() : 0);
        }
        std::fprintf(out, "%-22s %14.3f %14.3f %8.2f / %5.2f\n", s.label, median(mine) * 1e6, median(plain) * 1e6,
                     *std::min_element(ratios.begin(), ratios.end()), median(ratios));
    }
    std::fclose(out);
    return 0;
}
