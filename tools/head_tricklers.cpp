#include "head_tricklers.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace testing_support {

int beginConnection(int port, const char* from, int window) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (window > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (from && (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
                 bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)) {
        close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

bool closedByServer(int fd) {
    char buffer[512];
    for (;;) {
        ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) continue;
        return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

void acknowledgeWhatCame(const std::vector<int>& fds) {
    std::vector<int> sent;
    for (int fd : fds)
        if (fd >= 0 && send(fd, "a", 1, MSG_NOSIGNAL) == 1) sent.push_back(fd);
    // A connection the server has closed answers the byte with a reset: it
    // is taken by nobody.
    const auto waiting = [](int fd) {
        tcp_info state{};
        socklen_t length = sizeof state;
        int unacknowledged = 0;
        return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &state, &length) == 0 && state.tcpi_state != TCP_CLOSE &&
               ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0;
    };
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int fd : sent)
        while (waiting(fd) && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void takeMoreAndAcknowledge(int fd) {
    closedByServer(fd);
    pollfd readable{fd, POLLIN, 0};
    poll(&readable, 1, 30000);
    closedByServer(fd);
    acknowledgeWhatCame({fd});
}

namespace {

// Every address of from each times over.
std::vector<std::string> eachOf(const std::vector<std::string>& from, size_t each) {
    std::vector<std::string> all;
    for (const std::string& address : from) all.insert(all.end(), each, address);
    return all;
}

void closeAll(const std::vector<int>& fds) {
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

}  // namespace

HeadTricklers::HeadTricklers(int port, const std::vector<std::string>& from, size_t each, std::string head)
    : port_(port), head_(std::move(head)), from_(eachOf(from, each)) {
    for (const std::string& address : from_) fds_.push_back(begin(address));
    thread_ = std::thread([this] { trickle(); });
}

HeadTricklers::~HeadTricklers() {
    stop_ = true;
    thread_.join();
    closeAll(fds_);
}

int HeadTricklers::begin(const std::string& address) const { return connectionSending(port_, address, head_); }

int connectionSending(int port, const std::string& from, const std::string& what, int window) {
    int fd = beginConnection(port, from.c_str(), window);
    if (fd < 0) return fd;
    pollfd connected{fd, POLLOUT, 0};
    poll(&connected, 1, 5000);
    send(fd, what.data(), what.size(), MSG_NOSIGNAL);
    return fd;
}

NonReaders::NonReaders(int port, const std::vector<std::string>& from, size_t each, std::string request,
                       std::chrono::milliseconds period)
    : port_(port), request_(std::move(request)), period_(period), from_(eachOf(from, each)) {
    askAgain();
    if (period_.count() > 0) thread_ = std::thread([this] { askAgainEveryPeriod(); });
}

NonReaders::~NonReaders() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    closeAll(fds_);
}

void NonReaders::askAgain() {
    std::lock_guard<std::mutex> lock(mutex_);
    closeAll(fds_);
    fds_.clear();
    for (const std::string& address : from_) fds_.push_back(connectionSending(port_, address, request_, 1));
    asked_ += static_cast<long>(fds_.size());
}

void NonReaders::askAgainEveryPeriod() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        next += period_;
        while (!stop_ && std::chrono::steady_clock::now() < next)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!stop_) askAgain();
    }
}

void NonReaders::acknowledge() {
    std::lock_guard<std::mutex> lock(mutex_);
    acknowledgeWhatCame(fds_);
}

size_t NonReaders::unanswered() {
    std::lock_guard<std::mutex> lock(mutex_);
    char byte;
    size_t waiting = 0;
    for (int fd : fds_)
        if (fd >= 0 && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0) ++waiting;
    return waiting;
}

void HeadTricklers::trickle() {
    while (!stop_) {
        for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (size_t i = 0; i < fds_.size() && !stop_; ++i) {
            if (fds_[i] >= 0 && !closedByServer(fds_[i]) && send(fds_[i], "a", 1, MSG_NOSIGNAL) == 1) continue;
            if (fds_[i] >= 0) close(fds_[i]);
            fds_[i] = begin(from_[i]);
            ++reconnects_;
        }
    }
}

std::vector<std::string> loopbackAddresses(int third, size_t count) {
    std::vector<std::string> made;
    for (size_t i = 0; i < count; ++i)
        made.push_back("127.0." + std::to_string(third + static_cast<int>(i / 250)) + "." +
                       std::to_string(1 + i % 250));
    return made;
}

}  // namespace testing_support
