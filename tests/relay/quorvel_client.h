#pragma once

// The upper system's side of the Quorvel protocol, written from the frame
// layout alone: 18-byte requests, replies of result code, length, payload
// and check byte, all integers little-endian.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "loopback.h"

namespace relay_test {

using Bytes = std::vector<uint8_t>;

inline void putLe32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint32_t le32(const Bytes& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes.at(at + i);
    return value;
}

inline uint8_t xorCheck(const Bytes& bytes, size_t count) {
    uint8_t check = 0;
    for (size_t i = 0; i < count; ++i) check ^= bytes[i];
    return check & 0x7F;
}

inline Bytes request(int type, int32_t from, int32_t to, int32_t serial, int meterType) {
    Bytes frame(18, 0);
    frame[0] = static_cast<uint8_t>(type);
    putLe32(frame, 2, static_cast<uint32_t>(from));
    putLe32(frame, 6, static_cast<uint32_t>(to));
    putLe32(frame, 10, static_cast<uint32_t>(serial));
    frame[14] = static_cast<uint8_t>(meterType);
    frame[17] = xorCheck(frame, 17);
    return frame;
}

struct Reply {
    int code = -1;
    Bytes payload;
    bool checkMatches = false;
};

// A TCP client of 127.0.0.1, optionally from another loopback address.
class QuorvelClient {
public:
    explicit QuorvelClient(int port, const char* from = nullptr) : fd_(testing_support::dial(port, from)) {}
    ~QuorvelClient() {
        if (fd_ >= 0) close(fd_);
    }
    QuorvelClient(const QuorvelClient&) = delete;
    QuorvelClient& operator=(const QuorvelClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // The connection is reset when it is closed, as by a client that fails.
    void resetOnClose() const {
        linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    void send(const Bytes& bytes) const { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Up to count bytes, each within waitMs (within the guard for 0, see
    // testing_support::readable); fewer when the server closes or falls silent.
    Bytes read(size_t count, int waitMs = 0) const {
        Bytes bytes;
        uint8_t chunk[65536];
        while (bytes.size() < count) {
            if (!testing_support::readable(fd_, waitMs)) break;
            ssize_t got = ::recv(fd_, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
            if (got <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }
    // True when the server has closed the connection (within waitMs, as
    // read's); with a request still unread there, the close comes as a reset.
    bool closedByServer(int waitMs = 0) const {
        if (!testing_support::readable(fd_, waitMs)) return false;
        uint8_t byte;
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }

    Reply ask(const Bytes& frame) const {
        send(frame);
        Reply reply;
        Bytes head = read(5);
        if (head.size() < 5) return reply;
        const uint32_t length = le32(head, 1);
        Bytes rest = read(length + 1);
        if (rest.size() < length + 1) return reply;
        Bytes whole = head;
        whole.insert(whole.end(), rest.begin(), rest.end());
        reply.code = head[0];
        reply.payload.assign(rest.begin(), rest.end() - 1);
        reply.checkMatches = xorCheck(whole, whole.size() - 1) == whole.back();
        return reply;
    }

private:
    int fd_ = -1;
};

}  // namespace relay_test

