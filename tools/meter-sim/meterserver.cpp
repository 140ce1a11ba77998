/*
 * Runs one engine behind a descriptor on a thread of its own. A factory opens a loopback socket or
 * a pseudo-terminal and starts the thread last; the thread reads bytes, hands them to the engine
 * and writes back the answer. Its waits for input also watch a pipe: the destructor writes one
 * byte there, which is never read back, so each loop on the way out still sees the stop. The
 * descriptor being waited on is shared under a mutex, which lets other threads ask whether the
 * line is idle.
 */
#include "meterserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

namespace metersim {

namespace {

// Reads errno, so it has to be called straight after the system call that failed.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool writeAll(int fd, const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A write may take only part of the bytes; the loop goes on from where it stopped.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Guards the set below. allQuiet takes each server's waiting_ while holding this one, so code that
// holds waiting_ must not lock this.
std::mutex serversMutex;
std::set<const MeterServer*> servers;

}  // namespace

MeterServer::MeterServer(Engine& engine) : engine_(engine) {
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) fail("pipe");
}

std::unique_ptr<MeterServer> MeterServer::tcp(Engine& engine, int port) {
    std::unique_ptr<MeterServer> server(new MeterServer(engine));
    server->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A throw from here on destroys the half-made server, whose destructor closes what is open and
    // skips the join, as no thread runs yet.
    if (server->listenFd_ < 0) fail("socket");
    int on = 1;
    ::setsockopt(server->listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(server->listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
    if (::listen(server->listenFd_, 4) != 0) fail("listen");
    // With port 0 the system picks a free port, so the bound one is read back.
    socklen_t size = sizeof address;
    if (::getsockname(server->listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) fail("getsockname");
    server->port_ = ntohs(address.sin_port);
    server->start();
    return server;
}

std::unique_ptr<MeterServer> MeterServer::pty(Engine& engine) {
    std::unique_ptr<MeterServer> server(new MeterServer(engine));
    server->terminal_ = std::make_unique<testing_support::PseudoTerminal>();
    server->start();
    return server;
}

const std::string& MeterServer::device() const {
    static const std::string none;
    return terminal_ ? terminal_->slavePath() : none;
}

void MeterServer::linkAs(const std::string& fixedPath) const {
    if (terminal_) terminal_->linkAs(fixedPath);
}

MeterServer::~MeterServer() {
    {
        // Leaving the set first keeps allQuiet from reaching a server that is being torn down.
        std::lock_guard<std::mutex> lock(serversMutex);
        servers.erase(this);
    }
    if (thread_.joinable()) {
        char stop = 1;
        while (::write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        // Joined before the descriptors close, since the thread polls them until it returns.
        thread_.join();
    }
    closeFd(listenFd_);
    closeFd(stopPipe_[0]);
    closeFd(stopPipe_[1]);
}

void MeterServer::start() {
    {
        std::lock_guard<std::mutex> lock(serversMutex);
        servers.insert(this);
    }
    thread_ = std::thread([this] { run(); });
}

void MeterServer::run() {
    // A listening socket marks the TCP form. On a terminal, serve returns when the peer hangs up
    // and is entered again until the stop.
    if (listenFd_ >= 0) return acceptClients();
    while (!stopping()) serve(terminal_->master());
}

void MeterServer::acceptClients() {
    while (!stopping()) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (waitFor(listenFd_, fds) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        serve(client);
        closeFd(client);
    }
}

void MeterServer::serve(int fd) {
    unsigned char buffer[512];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (waitFor(fd, fds) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        // The engine gets whatever piece one read brought. An empty answer writes nothing and
        // counts as success.
        if (!writeAll(fd, engine_.receive(buffer, static_cast<std::size_t>(n)))) return;
    }
}

// Publishes fd just for the length of the poll, so a server that is reading, computing or writing
// counts as busy.
int MeterServer::waitFor(int fd, pollfd (&fds)[2]) {
    {
        std::lock_guard<std::mutex> lock(waiting_);
        waitingOn_ = fd;
    }
    const int ready = ::poll(fds, 2, -1);
    std::lock_guard<std::mutex> lock(waiting_);
    waitingOn_ = -1;
    return ready;
}

bool MeterServer::quiet() const {
    std::lock_guard<std::mutex> lock(waiting_);
    if (waitingOn_ < 0) return false;
    pollfd unread{waitingOn_, POLLIN, 0};
    // The zero timeout catches bytes that have arrived but for which the serving thread has not
    // woken yet.
    return ::poll(&unread, 1, 0) == 0;
}

bool MeterServer::allQuiet() {
    std::lock_guard<std::mutex> lock(serversMutex);
    return std::all_of(servers.begin(), servers.end(), [](const MeterServer* server) { return server->quiet(); });
}

bool MeterServer::stopping() const {
    pollfd stop{stopPipe_[0], POLLIN, 0};
    return ::poll(&stop, 1, 0) > 0;
}

}  // namespace metersim
