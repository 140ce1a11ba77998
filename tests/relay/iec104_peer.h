#pragma once
// A controlling station for the IEC 104 tests: a socket with its own
// control-field encoding after the standard, and the station's end of it.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "loopback.h"

namespace relay_test {

using Bytes = std::vector<unsigned char>;
using testing_support::Fd;

// The station's side of an accepted socket, as a connection plug-in offers it.
class SocketConnection : public connection::Connection {
public:
    explicit SocketConnection(int fd) : fd(fd) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    std::string getDeviceName() override { return "127.0.0.1:2404"; }
    void setDeviceName(std::string) override {}
    void setExternalParameter(Ports) override {}
    int getConnectionStatus() override { return 1; }
    std::string getDescriptions() override { return ""; }
    std::string getName() override { return "socket"; }
    bool connecting() override { return true; }
    bool disconnect() override { return true; }
    bool standby() override { return true; }
    int send(int, unsigned char* data, int length) override {
        return static_cast<int>(::send(fd.get(), data, length, MSG_NOSIGNAL));
    }
    int receive(int timeout, unsigned char* buffer, int length) override {
        int got = 0;
        while (got < length) {
            pollfd p{fd.get(), POLLIN, 0};
            if (poll(&p, 1, timeout) <= 0) break;
            ssize_t n = ::recv(fd.get(), buffer + got, length - got, 0);
            if (n <= 0) return got == 0 ? -1 : got;
            got += static_cast<int>(n);
        }
        return got;
    }

private:
    Fd fd;
};

// A controlling station: its own control-field encoding after the standard.
struct Peer {
    Fd socket;
    int ns = 0;

    static Bytes u(unsigned char control) { return {0x68, 0x04, control, 0x00, 0x00, 0x00}; }
    static Bytes s(int nr) { return {0x68, 0x04, 0x01, 0x00, static_cast<unsigned char>(nr << 1), static_cast<unsigned char>(nr >> 7)}; }
    Bytes i(const Bytes& asdu, int nr) {
        Bytes frame = {0x68, static_cast<unsigned char>(asdu.size() + 4), static_cast<unsigned char>(ns << 1),
                       static_cast<unsigned char>(ns >> 7), static_cast<unsigned char>(nr << 1), static_cast<unsigned char>(nr >> 7)};
        frame.insert(frame.end(), asdu.begin(), asdu.end());
        ns = (ns + 1) % 32768;
        return frame;
    }
    bool write(const Bytes& frame) { return static_cast<ssize_t>(frame.size()) == ::send(socket.get(), frame.data(), frame.size(), 0); }
    // The next APDU, or an empty one when none arrives within a second.
    Bytes read() {
        Bytes frame(2);
        if (!readExactly(frame.data(), 2)) return {};
        frame.resize(2 + frame[1]);
        if (!readExactly(frame.data() + 2, frame[1])) return {};
        return frame;
    }
    bool readExactly(unsigned char* into, int length) {
        for (int got = 0; got < length;) {
            pollfd p{socket.get(), POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) return false;
            ssize_t n = ::recv(socket.get(), into + got, length - got, 0);
            if (n <= 0) return false;
            got += static_cast<int>(n);
        }
        return true;
    }
    static int ns_of(const Bytes& frame) { return (frame[2] | frame[3] << 8) >> 1; }
    static int nr_of(const Bytes& frame) { return (frame[4] | frame[5] << 8) >> 1; }
};


// Station and peer on the two ends of one loopback connection.
struct Iec104Pair {
    Iec104Pair() {
        testing_support::Listener listener;
        peer.socket.reset(testing_support::dial(listener.port()));
        station = std::make_unique<SocketConnection>(listener.accept());
    }
    Peer peer;
    std::unique_ptr<SocketConnection> station;
};

}  // namespace relay_test
