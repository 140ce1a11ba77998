/*
 * Carries one IPv4 TCP byte stream, opened by connecting() as a client or accepted by
 * waitForConnect() once standby() has a listening socket. The socket in use is held in socketFd,
 * and status tells whether it is a stream or a listener. While an accepted client is served, the
 * listener waits in parkedListeningFd, and disconnect() or the next waitForConnect() moves it
 * back. receive() empties the read-ahead buffer before it waits on the socket, so bytes buffered
 * from one peer must be dropped before another peer's socket takes its place.
 */
#include "netconnection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

#include "clock/descriptorwait.h"

namespace connection {
namespace {

// Clients accepted by the server role are shown with this port, whatever port
// is listened on: the upper systems know the peer by it.
const char* const kAcceptedPortText = ":2404";

bool validPort(int port) { return port > 0 && port <= 65535; }

// Every user of this connection sends small requests and answers and waits
// for the other side: Nagle's algorithm would hold each small write back
// until the peer's delayed acknowledgement.
void sendWithoutDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// 1500000 becomes 1 s and 500000000 ns. nanosleep writes the unslept rest back into left, so a
// signal neither shortens the pause nor starts it over.
void pauseMicroseconds(int microseconds) {
    if (microseconds <= 0) return;
    timespec left{microseconds / 1000000, (microseconds % 1000000) * 1000L};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

// The IPv4 address of a dotted text or a host name; on failure the reason.
bool resolve(const std::string& host, in_addr& result, std::string& error) {
    if (inet_pton(AF_INET, host.c_str(), &result) == 1) return true;
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the cast to sockaddr_in below valid. Only the first
    // address found is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        error = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return false;
    }
    result = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// connect, carried on when a signal interrupts it: 0 or an error number.
int connectTo(int fd, const sockaddr_in& peer) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
    if (errno != EINTR) return errno;
    // An interrupted connect goes on in the kernel, and calling it again would report EALREADY.
    // The socket turns writable when the attempt ends either way, and SO_ERROR then tells success
    // from failure.
    pollfd wait{fd, POLLOUT, 0};
    while (poll(&wait, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return errno;
    return error;
}

// The port number that starts text after leading blanks, or -1 when there is none.
int leadingPort(const std::string& text) {
    auto digit = std::find_if(text.begin(), text.end(), [](unsigned char c) { return !std::isspace(c); });
    long value = -1;
    for (; digit != text.end() && std::isdigit(static_cast<unsigned char>(*digit)); ++digit) {
        value = (value < 0 ? 0 : value) * 10 + (*digit - '0');
        // Checked after each digit, so a long run of digits cannot overflow value. " 2404x" gives
        // 2404, "70000" gives -1 at its fifth digit, and a text without a leading digit keeps the
        // initial -1.
        if (value > 65535) return -1;
    }
    return static_cast<int>(value);
}

}  // namespace

NETConnection::~NETConnection() { closeAll(); }

std::string NETConnection::getDeviceName() { return deviceName; }

void NETConnection::setDeviceName(std::string name) {
    deviceName = name;
    std::string::size_type colon = name.find(':');
    // Without a colon the count is npos and the whole text becomes the address. "meter:4059" gives
    // "meter" and 4059, while "meter:x" leaves tcpPort as it was.
    address = name.substr(0, colon);
    if (colon != std::string::npos) {
        int number = leadingPort(name.substr(colon + 1));
        if (number >= 0) tcpPort = number;
    }
    std::cout << "ip = " << address << " port = " << tcpPort << std::endl;
}

void NETConnection::setExternalParameter(Ports port) {
    portRecord = port;
    tcpPort = port.ipport;
    // The length is bounded by the field's size because a completely filled field has no
    // terminating zero.
    address.assign(port.ipadres, strnlen(port.ipadres, sizeof port.ipadres));
    deviceName = address + ":" + std::to_string(tcpPort);
}

int NETConnection::getConnectionStatus() { return status; }

std::string NETConnection::getDescriptions() { return "Ethernet"; }

std::string NETConnection::getName() { return "Ethernet"; }

std::string NETConnection::getVersion() { return "1.0.3"; }

bool NETConnection::connecting() {
    std::cout << "NETConnection call connecting " << std::endl;
    if (status == 1) return true;
    // A listener gives up its socket first, or openClientSocket() would overwrite the descriptor
    // and leak it. Status 4 is set at once so that a failed connect does not leave the object
    // claiming to listen.
    if (status == 3) {
        closeAll();
        status = 4;
    }
    // The caller logs the last error: "none" would hide a row without an end point.
    if (deviceName.empty() || address.empty()) {
        lastError = "No address to connect to";
        return false;
    }
    if (!validPort(tcpPort)) {
        lastError = "Port " + std::to_string(tcpPort) + " is outside 1-65535";
        return false;
    }
    if (!openClientSocket()) return false;
    status = 1;
    receivedTotal = 0;
    sentTotal = 0;
    return true;
}

bool NETConnection::openClientSocket() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastError = std::strerror(errno);
        return false;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(tcpPort));
    if (!resolve(address, peer.sin_addr, lastError)) {
        closeSocket(fd);
        return false;
    }
    if (int error = connectTo(fd, peer)) {
        lastError = std::strerror(error);
        closeSocket(fd);
        return false;
    }
    sendWithoutDelay(fd);
    // The member is set only after the connect succeeded; until then each failure path closes the
    // local descriptor itself.
    socketFd = fd;
    return true;
}

bool NETConnection::standby() {
    std::cout << "NETConnection::standby() ..." << std::endl;
    // Dropping an accepted client brings the parked listener back with status 3, so the next line
    // returns without a new bind. After an outgoing connection the status is 4 and a listener is
    // opened below.
    if (status == 1) disconnect();
    if (status == 3) return true;
    if (deviceName.empty() || address.empty() || !validPort(tcpPort)) {
        std::cout << "NETConnection::standby() error DeviceName=" << deviceName << " deviceIP=" << address
                  << " devicePort=" << tcpPort << std::endl;
        return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::cout << "NETConnection::standby() error this->TD < 0" << std::endl;
        return false;
    }
    int one = 1;
    // Lets bind succeed while connections from an earlier listener on this port are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(tcpPort));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        closeSocket(fd);
        std::cout << "NETConnection::standby() bind < 0" << std::endl;
        return false;
    }
    if (listen(fd, 5) < 0) {
        closeSocket(fd);
        return false;
    }
    socketFd = fd;
    status = 3;
    return true;
}

bool NETConnection::holdsListeningSocket() const { return status == 3 || parkedListeningFd >= 0; }

int NETConnection::waitForConnect() {
    if (!holdsListeningSocket()) {
        std::cout << "doesn't sleep" << std::endl;
        lastError = "not listening";
        return -1;
    }
    // A client still attached is closed and the listener takes its place. With status back at 3, a
    // failing accept leaves the object listening and the call can be repeated.
    if (parkedListeningFd >= 0) {
        closeSocket(socketFd);
        socketFd = parkedListeningFd;
        parkedListeningFd = -1;
        status = 3;
    }
    sockaddr_in client{};
    socklen_t size = sizeof client;
    // Blocks until a client arrives; a signal can also end it, with -1.
    int fd = accept4(socketFd, reinterpret_cast<sockaddr*>(&client), &size, SOCK_CLOEXEC);
    if (fd < 0) {
        lastError = std::strerror(errno);
        return -1;
    }
    sendWithoutDelay(fd);
    parkedListeningFd = socketFd;
    socketFd = fd;
    readAhead.discard();
    char text[INET_ADDRSTRLEN] = {};
    bool formatted = inet_ntop(AF_INET, &client.sin_addr, text, sizeof text) != nullptr;
    // Only the shown name changes; address and tcpPort keep the configured end point.
    deviceName = std::string(formatted ? text : "unknown") + kAcceptedPortText;
    status = 1;
    receivedTotal = 0;
    sentTotal = 0;
    return 0;
}

bool NETConnection::disconnect() {
    if (status == 1 || status == 3) {
        closeSocket(socketFd);
        // A served client gives way to the listener, status 1 to 3. With nothing parked the socket
        // just closed was the last one, so a server serving a client needs a second call to stop
        // listening.
        if (parkedListeningFd >= 0) {
            socketFd = parkedListeningFd;
            parkedListeningFd = -1;
            status = 3;
        } else {
            status = 4;
        }
    }
    receivedTotal = 0;
    sentTotal = 0;
    return true;
}

int NETConnection::send(int pause, unsigned char* data, int length) {
    if (status == 0 || socketFd < 0) return 0;
    if (length < 0 || (data == nullptr && length > 0)) {
        errno = EINVAL;
        return -1;
    }
    pauseMicroseconds(pause);
    ssize_t written;
    do {
        // A closed peer makes the write fail instead of raising SIGPIPE.
        written = ::send(socketFd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (written < 0 && errno == EINTR);
    // A short write is not continued: the caller gets the smaller count and has to send the rest
    // itself.
    if (written > 0) sentTotal += static_cast<int32_t>(written);
    return static_cast<int>(written);
}

int NETConnection::receive(int timeout, unsigned char* buffer, int length) {
    if (socketFd < 0) return -ENOTCONN;
    if (length <= 0) return 0;
    if (buffer == nullptr) return -EINVAL;
    int count = 0;
    int silences = 0;
    // Silent waits add up over the whole call and arriving data does not reset them. One empty
    // wait, then 6 of 10 bytes, then another empty wait returns 6.
    while (count < length && silences < 2) {
        if (!readAhead.empty()) {
            count += readAhead.take(buffer + count, length - count);
            continue;
        }
        int got = readMore(timeout);
        if (got < 0) {
            // After an orderly close the bytes already here are all the peer
            // said: they are handed over and the close shows on the next call.
            // A reset cuts the reply short: the read failed.
            if (count > 0 && got == -ENOTCONN) break;
            return got;
        }
        if (got == 0) ++silences;
    }
    receivedTotal += count;
    return count;
}

// Call it only with the read-ahead empty, since fill() resets the buffer's positions and would
// lose waiting bytes.
int NETConnection::readMore(int timeout) {
    for (;;) {
        int ready = tools::readyWithin(socketFd, POLLIN, std::max(timeout, 0));
        if (ready == 0) return 0;
        if (ready < 0) return -errno;
        ssize_t got = readAhead.fill([this](unsigned char* data, size_t size) { return recv(socketFd, data, size, 0); });
        if (got > 0) return 1;
        // recv reports an orderly close as 0, which here would read as silence, so it gets an
        // error number of its own.
        if (got == 0) return -ENOTCONN;
        // An interrupted recv returns to the wait, which begins again with the full timeout.
        if (errno != EINTR) return -errno;
    }
}

// Takes the descriptor by reference so that it is left at -1, which makes a second close harmless.
// The address comparison separates the active socket from the parked one or a local, whose closing
// must not touch the buffer.
void NETConnection::closeSocket(int& descriptor) {
    // Whatever socket goes, what was read ahead from the client goes with it.
    if (&descriptor == &socketFd) readAhead.discard();
    if (descriptor >= 0) close(descriptor);
    descriptor = -1;
}

// Leaves status alone; a caller that goes on using the object sets it, as connecting() does.
void NETConnection::closeAll() {
    closeSocket(socketFd);
    closeSocket(parkedListeningFd);
}

}  // namespace connection
