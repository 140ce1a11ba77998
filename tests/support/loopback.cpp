#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

#include "waiting.h"

namespace testing_support {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

}  // namespace

void Fd::reset(int fd) {
    // A negative value means nothing is held, so the destructor's reset() after an earlier one
    // closes nothing twice.
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

Listener::Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Port 0 lets the kernel choose; getsockname below reads back which port it took.
    sockaddr_in address = loopback(0);
    bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_.get(), 8);
    socklen_t size = sizeof address;
    getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
}

int Listener::accept() { return accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC); }

bool writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        // write may take only part of the text, so each pass goes on from what is written.
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

bool readable(int fd, int waitMs) {
    const auto ready = [fd](int ms) {
        // poll also reports a closed peer, so true may mean that the next read returns 0.
        pollfd wait{fd, POLLIN, 0};
        return poll(&wait, 1, ms) > 0;
    };
    return waitMs > 0 ? ready(waitMs) : eventually([&] { return ready(0); });
}

std::string bytesArriving(int fd, std::size_t count, int quietMs) {
    std::string bytes;
    char chunk[4096];
    // Until count bytes are in, 0 selects the wait within the guard; after that each further chunk
    // restarts the quiet time.
    while (readable(fd, bytes.size() < count ? 0 : quietMs)) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

// Ports below the kernel's range for outgoing connections: a port the
// kernel hands out for bind(0) may be taken by any test's next connect before
// the program under test binds it. Tests running at once start at different
// places of the range.
int freePort() {
    // Stands when the file cannot be opened.
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    const int first = 10000;
    if (low - first < 1000) return Listener().port();
    std::mt19937 random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(std::random_device{}()));
    const int span = low - first;
    const int start = static_cast<int>(random() % static_cast<unsigned>(span));
    for (int i = 0; i < span; ++i) {
        // Wraps round: with low 32768 the span is 22768, so start 22767 tries 32767 and then
        // 10000.
        const int port = first + (start + i) % span;
        // Closed at the end of each pass, which leaves the port free for the caller.
        Fd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = loopback(port);
        if (bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return port;
    }
    return Listener().port();
}

int dial(int port, const char* from) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
        // The port stays 0, so the kernel picks one on that address.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in address = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace testing_support
