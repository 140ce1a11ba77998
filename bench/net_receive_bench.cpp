// Receive throughput and CPU per byte of the TCP connection over loopback:
// a child process sends 1 MB, the connection reads it in calls of a given
// size. A plain recv loop over the same path gives the floor for comparison;
// five runs of each, the ratio to the floor printed as its minimum and median.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "netconnection.h"

namespace {

const int kTotal = 1 << 20;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Listens on a free loopback port and forks a sender that writes kTotal
// bytes to the first client and closes. Returns the port; the sender's pid in pid.
int startSender(pid_t& pid) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    pid = fork();
    if (pid == 0) {
        int client = accept(listener, nullptr, nullptr);
        std::vector<unsigned char> data(kTotal, 0xA5);
        for (int sent = 0; sent < kTotal;) {
            ssize_t n = send(client, data.data() + sent, size_t(kTotal - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += int(n);
        }
        close(client);
        _exit(0);
    }
    close(listener);
    return ntohs(address.sin_port);
}

struct Figures {
    int received = 0;
    double cpu = 0;   // seconds
    double wall = 0;  // seconds
};

// Runs one reception of kTotal bytes.
Figures measure(const std::function<int(int port)>& receiveAll) {
    pid_t sender = 0;
    int port = startSender(sender);
    double cpu0 = cpuSeconds();
    auto wall0 = std::chrono::steady_clock::now();
    Figures f;
    f.received = receiveAll(port);
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    f.cpu = cpuSeconds() - cpu0;
    waitpid(sender, nullptr, 0);
    return f;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int viaConnection(int port, int chunk) {
    connection::NETConnection net;
    Ports row;
    std::strcpy(row.ipadres, "127.0.0.1");
    row.ipport = port;
    net.setExternalParameter(row);
    if (!net.connecting()) return 0;
    std::vector<unsigned char> buffer(static_cast<size_t>(chunk));
    int total = 0;
    while (total < kTotal) {
        int got = net.receive(1000, buffer.data(), chunk);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

int viaPlainRecv(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::vector<unsigned char> buffer(65536);
    int total = 0;
    ssize_t n;
    while ((n = recv(fd, buffer.data(), buffer.size(), 0)) > 0) total += int(n);
    close(fd);
    return total;
}

}  // namespace

int main() {
    // The connection traces to standard output; the figures go to the original one.
    std::FILE* out = fdopen(dup(1), "w");
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    close(quiet);
    const int runs = 5;
    std::fprintf(out, "TCP receive over loopback, 1 MB per run, %d runs each\n", runs);
    std::fprintf(out, "%-30s %10s %14s %16s\n", "", "MB/s", "ns CPU/byte", "ratio min / med");
    std::vector<double> plainCpu;
    for (int run = 0; run < runs; ++run) plainCpu.push_back(measure(viaPlainRecv).cpu);
    for (int chunk : {1, 64, 4096, 65536}) {
        std::vector<double> rates, cpus, ratios;
        for (int run = 0; run < runs; ++run) {
            Figures plain = measure(viaPlainRecv);
            Figures mine = measure([chunk](int port) { return viaConnection(port, chunk); });
            if (mine.received != kTotal || plain.received != kTotal) {
                std::fprintf(out, "a run lost bytes\n");
                return 1;
            }
            rates.push_back(mine.received / mine.wall / 1e6);
            cpus.push_back(mine.cpu * 1e9 / mine.received);
            ratios.push_back(mine.cpu / plain.cpu);
            plainCpu.push_back(plain.cpu);
        }
        char label[64];
        std::snprintf(label, sizeof label, "NETConnection::receive(%d)", chunk);
        std::fprintf(out, "%-30s %10.2f %14.1f %8.2f / %5.2f\n", label, median(rates), median(cpus),
                     *std::min_element(ratios.begin(), ratios.end()), median(ratios));
    }
    std::fprintf(out, "%-30s %10s %14.1f\n", "recv(65536), the floor", "", median(plainCpu) * 1e9 / kTotal);
    std::fclose(out);
    return 0;
}
