#pragma once

// An upper system reading a DLMS/COSEM meter over HDLC on a loopback TCP
// socket, with frames built by the drivers' HDLC framing: the client side of
// IEC 62056-46/-53 as a standard reader speaks it, one frame at a time.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hdlcframe.h"
#include "loopback.h"

namespace emulation_test {

using Bytes = std::vector<unsigned char>;

class HdlcTestClient {
public:
    HdlcTestClient(int tcpPort, unsigned short lower) : address_{1, lower, 0x21} {
        fd_.reset(testing_support::dial(tcpPort));
    }
    bool connected() const { return fd_.get() >= 0; }
    // The next SNRM goes to another lower address.
    void callMeter(unsigned short lower) { address_.lower = lower; }

    void send(const Bytes& bytes) const { ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fd_.get(), bytes.data(), bytes.size())); }

    // The next whole frame, or nothing when none came in time.
    Bytes readFrame(int timeoutMs = 10000) {
        Bytes frame;
        if (!readBytes(frame, 3, timeoutMs)) return Bytes();
        if (!readBytes(frame, frame[2] + 2u, timeoutMs)) return Bytes();
        received.push_back(frame);
        return frame;
    }
    // True when the server closed the connection within the time.
    bool closedByServer(int timeoutMs) const {
        pollfd waiting{fd_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) <= 0) return false;
        unsigned char byte;
        // A server closing on unread bytes resets the connection.
        return ::read(fd_.get(), &byte, 1) <= 0;
    }
    void close() { fd_.reset(); }

    // Client frames.
    Bytes frame(unsigned char control, const Bytes& info = {}) const {
        return protocol::buildFrame(protocol::toServer(address_), control, info);
    }
    Bytes snrm() {
        sequence.reset();
        return frame(protocol::SNRM);
    }
    Bytes iframe(const Bytes& info) { return frame(sequence.IFrameToServer(true), info); }
    Bytes rr() const { return frame(sequence.SFrame()); }
    Bytes disc() const { return frame(protocol::DISC); }
    // An AARQ with low-level security and this calling-authentication value.
    Bytes aarq(const std::string& password) {
        Bytes info{0xE6, 0xE6, 0x00, 0x60, 0x00, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, 0x01,
                   0x8A, 0x02, 0x07, 0x80, 0x8B, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, 0x01, 0xAC,
                   static_cast<unsigned char>(password.size() + 2), 0x80, static_cast<unsigned char>(password.size())};
        info.insert(info.end(), password.begin(), password.end());
        const Bytes initiate{0xBE, 0x10, 0x04, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x06,
                             0x5F, 0x1F, 0x04, 0x00, 0x00, 0x18, 0x1D, 0xFF, 0xFF};
        info.insert(info.end(), initiate.begin(), initiate.end());
        info[4] = static_cast<unsigned char>(info.size() - 5);
        return iframe(info);
    }
    static Bytes getRequest(int classId, const Bytes& obis, int attribute, unsigned char invokeId = 0x81) {
        Bytes info{0xE6, 0xE6, 0x00, 0xC0, 0x01, invokeId, 0x00, static_cast<unsigned char>(classId)};
        info.insert(info.end(), obis.begin(), obis.end());
        info.push_back(static_cast<unsigned char>(attribute));
        info.push_back(0x00);
        return info;
    }

    // Server frames as the meter must send them.
    Bytes fromServer(unsigned char control, const Bytes& info = {}, bool more = false) const {
        return protocol::buildFrame(protocol::toClient(address_), control, info, more);
    }

    // SNRM, AARQ and the RR after the AARE; true when each was answered.
    bool associate(const std::string& password) {
        send(snrm());
        if (readFrame().empty()) return false;
        send(aarq(password));
        if (readFrame().empty()) return false;
        sequence.acceptIFrame();
        send(rr());
        return !readFrame().empty();
    }

    // One GET and its whole answer: segments acknowledged with RR, every
    // further data block asked for with GET-Request-Next. One APDU per block.
    std::vector<Bytes> get(const Bytes& request) {
        std::vector<Bytes> apdus;
        send(iframe(request));
        Bytes apdu;
        for (;;) {
            Bytes frame = readFrame();
            if (frame.empty()) return apdus;
            sequence.acceptIFrame();
            protocol::FrameView view(frame);
            Bytes info = view.informationFrom(0);
            apdu.insert(apdu.end(), info.begin(), info.end());
            if (view.moreSegments()) {
                send(rr());
                continue;
            }
            apdus.push_back(apdu);
            const bool lastBlock = apdu.size() < 7 || apdu[4] != 0x02 || apdu[6] == 1;
            if (lastBlock) return apdus;
            send(iframe({0xE6, 0xE6, 0x00, 0xC0, 0x02, request[5], apdu[7], apdu[8], apdu[9], apdu[10]}));
            apdu.clear();
        }
    }

    protocol::HdlcSequence sequence;
    std::vector<Bytes> received;

private:
    bool readBytes(Bytes& into, std::size_t total, int timeoutMs) const {
        while (into.size() < total) {
            pollfd waiting{fd_.get(), POLLIN, 0};
            if (::poll(&waiting, 1, timeoutMs) <= 0) return false;
            unsigned char chunk[512];
            ssize_t got = ::read(fd_.get(), chunk, std::min(sizeof chunk, total - into.size()));
            if (got <= 0) return false;
            into.insert(into.end(), chunk, chunk + got);
        }
        return true;
    }

    protocol::HdlcAddress address_;
    testing_support::Fd fd_;
};

}  // namespace emulation_test
