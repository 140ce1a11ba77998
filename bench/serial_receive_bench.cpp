// What receiving costs on a serial line at 115200 Bd: CPU time and system
// calls per byte for the serial connection's byte-at-a-time receive. A
// writer thread feeds a pseudo-terminal at the line's byte rate (11520
// bytes/s, in 1 ms slices); the receiver asks for 64 bytes per call, as a
// driver reading a frame would.

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "comconnection.h"
#include "pseudoterminal.h"
#include "seriallines.h"

namespace {

constexpr int kBytesPerSecond = 115200 / 10;  // 8N1: ten bits a byte
constexpr int kSeconds = 3;
constexpr int kTotal = kBytesPerSecond * kSeconds;
constexpr int kFrame = 64;

// Counts the waits; each is one poll.
class CountingLines : public connection::SerialLines {
public:
    CountingLines() { connection::setSerialLines(this); }
    ~CountingLines() override { connection::setSerialLines(nullptr); }
    int waitReadable(int descriptor, int timeoutMs) override {
        ++waits;
        return SerialLines::waitReadable(descriptor, timeoutMs);
    }
    long waits = 0;
};

// Read system calls of this thread so far (task I/O accounting), or -1.
long readCalls() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    long value = -1;
    while (io >> key >> value) {
        if (key == "syscr:") return value;
    }
    return -1;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void feed(const testing_support::PseudoTerminal& pty, bool paced) {
    std::string slice(kBytesPerSecond / 1000 + 1, 'U');
    auto start = std::chrono::steady_clock::now();
    int sent = 0;
    while (sent < kTotal) {
        int due = paced ? static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count() *
                                           kBytesPerSecond / 1000000)
                        : kTotal;
        int now = std::min(due, kTotal) - sent;
        for (; now > 0; now -= static_cast<int>(slice.size())) {
            int part = std::min(now, static_cast<int>(slice.size()));
            pty.write(slice.substr(0, static_cast<size_t>(part)));
            sent += part;
        }
        if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void run(const char* label, bool paced) {
    testing_support::PseudoTerminal pty;
    connection::COMConnection link;
    Ports row;
    row.rsspeed = 115200;
    link.setExternalParameter(row);
    link.setDeviceName(pty.slavePath());
    if (!link.connecting()) {
        std::printf("%s: cannot open %s\n", label, pty.slavePath().c_str());
        return;
    }
    CountingLines lines;
    std::thread writer(feed, std::cref(pty), paced);

    unsigned char frame[kFrame];
    long received = 0;
    long reads = readCalls();
    double cpu = threadCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    while (received < kTotal) {
        int want = static_cast<int>(std::min<long>(kFrame, kTotal - received));
        if (link.receive(1000, frame, want) != want) break;
        received += want;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = threadCpuSeconds() - cpu;
    reads = reads < 0 ? -1 : readCalls() - reads - 1;  // less the accounting read itself
    writer.join();

    std::printf("%-22s %7ld bytes in %5.2f s  CPU %6.3f us/byte", label, received, wall,
                received ? cpu * 1e6 / static_cast<double>(received) : 0.0);
    if (reads >= 0 && received) {
        std::printf("  syscalls/byte %.3f (read %.3f, poll %.3f)\n",
                    static_cast<double>(reads + lines.waits) / static_cast<double>(received),
                    static_cast<double>(reads) / static_cast<double>(received),
                    static_cast<double>(lines.waits) / static_cast<double>(received));
    } else {
        std::printf("  poll/byte %.3f (read count unavailable)\n",
                    received ? static_cast<double>(lines.waits) / static_cast<double>(received) : 0.0);
    }
}

}  // namespace

int main() {
    unsetenv("KESTROVA_ROOT");  // the slave's real path, not one below a root
    std::printf("serial receive over a pseudo-terminal, %d-byte receives\n", kFrame);
    run("paced at 115200 Bd", true);
    run("all at once", false);
    return 0;
}
