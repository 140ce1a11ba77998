#pragma once

// An upper system reading a DLMS/COSEM meter over HDLC on a loopback TCP
// socket: the client side of IEC 62056-46/-53 as a standard reader speaks
// it, one frame at a time. Its framing, addresses and check sequences are
// written here from the standard, apart from the code under test; it checks
// the HCS and FCS of every frame it reads and the N(S) of every I-frame.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "loopback.h"

namespace emulation_test {

using Bytes = std::vector<unsigned char>;

namespace hdlc {

constexpr unsigned char kFlag = 0x7E;
constexpr unsigned char kSnrm = 0x93;
constexpr unsigned char kDisc = 0x53;
constexpr unsigned char kSegmented = 0x08;

// FCS-16 of RFC 1662, bit by bit: the one's complement of the register,
// low byte first.
inline Bytes checkSequence(const unsigned char* data, std::size_t count) {
    std::uint16_t fcs = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        fcs ^= data[i];
        for (int bit = 0; bit < 8; ++bit) fcs = (fcs & 1) ? static_cast<std::uint16_t>((fcs >> 1) ^ 0x8408) : fcs >> 1;
    }
    fcs = static_cast<std::uint16_t>(~fcs);
    return {static_cast<unsigned char>(fcs & 0xFF), static_cast<unsigned char>(fcs >> 8)};
}

// One address part as two bytes of seven bits each; last marks the end of
// the address field.
inline Bytes addressPart(unsigned short value, bool last) {
    return {static_cast<unsigned char>((value >> 7 & 0x7F) << 1),
            static_cast<unsigned char>((value & 0x7F) << 1 | (last ? 1 : 0))};
}

// A frame of format type 3, flags included: the HCS follows the header when
// there is an information field, the FCS covers everything between the flags.
inline Bytes frame(const Bytes& destination, const Bytes& source, unsigned char control, const Bytes& info = {},
                   bool more = false) {
    const std::size_t header = 2 + destination.size() + source.size() + 1;
    const std::size_t length = header + (info.empty() ? 0 : 2 + info.size()) + 2;
    Bytes body{static_cast<unsigned char>(0xA0 | (more ? kSegmented : 0) | (length >> 8 & 0x07)),
               static_cast<unsigned char>(length & 0xFF)};
    body.insert(body.end(), destination.begin(), destination.end());
    body.insert(body.end(), source.begin(), source.end());
    body.push_back(control);
    if (!info.empty()) {
        const Bytes hcs = checkSequence(body.data(), body.size());
        body.insert(body.end(), hcs.begin(), hcs.end());
        body.insert(body.end(), info.begin(), info.end());
    }
    const Bytes fcs = checkSequence(body.data(), body.size());
    body.insert(body.end(), fcs.begin(), fcs.end());
    Bytes framed{kFlag};
    framed.insert(framed.end(), body.begin(), body.end());
    framed.push_back(kFlag);
    return framed;
}

// The parts of a frame sent to this client (a one-byte client address, a
// four-byte server address), flags included.
struct ServerFrame {
    explicit ServerFrame(const Bytes& bytes) : bytes(bytes) {}
    unsigned char format() const { return bytes.at(1); }
    bool more() const { return (format() & kSegmented) != 0; }
    unsigned char control() const { return bytes.at(8); }
    bool isIFrame() const { return (control() & 0x01) == 0; }
    int ns() const { return control() >> 1 & 0x07; }
    int nr() const { return control() >> 5; }
    Bytes information() const {
        return bytes.size() > 14 ? Bytes(bytes.begin() + 11, bytes.end() - 3) : Bytes();
    }
    // The length byte fits, the HCS (when there is information) and the FCS hold.
    bool wellFormed() const {
        const std::size_t n = bytes.size();
        if (n < 12 || bytes[0] != kFlag || bytes[n - 1] != kFlag) return false;
        if (((bytes[1] & 0x07) << 8 | bytes[2]) + 2u != n) return false;
        if (checkSequence(bytes.data() + 1, n - 4) != Bytes(bytes.end() - 3, bytes.end() - 1)) return false;
        return n == 12 || checkSequence(bytes.data() + 1, 8) == Bytes(bytes.begin() + 9, bytes.begin() + 11);
    }
    Bytes bytes;
};

// V(S) and V(R) of the client.
struct Sequence {
    // An I-frame's control byte with P/F set; V(S) advances.
    unsigned char iframe() {
        const auto control = static_cast<unsigned char>(nr << 5 | 0x10 | ns << 1);
        ns = (ns + 1) % 8;
        return control;
    }
    unsigned char rr() const { return static_cast<unsigned char>(nr << 5 | 0x11); }
    void acceptIFrame() { nr = (nr + 1) % 8; }
    void reset() { ns = nr = 0; }
    int ns = 0;
    int nr = 0;
};

}  // namespace hdlc

class HdlcTestClient {
public:
    // The meter's upper HDLC address is 1 unless given.
    HdlcTestClient(int tcpPort, unsigned short lower, unsigned short upper = 1) : upper_(upper), lower_(lower) {
        fd_.reset(testing_support::dial(tcpPort));
    }
    bool connected() const { return fd_.get() >= 0; }
    // The next SNRM goes to another lower address.
    void callMeter(unsigned short lower) { lower_ = lower; }
    // The next SNRM comes from another client address byte.
    void callAs(unsigned char client) { client_ = client; }

    void send(const Bytes& bytes) const { ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fd_.get(), bytes.data(), bytes.size())); }

    // The next whole frame, or nothing when none came in time (within the
    // guard for 0, see testing_support::readable). A frame whose length, HCS
    // or FCS is wrong fails the test.
    Bytes readFrame(int timeoutMs = 0) {
        Bytes frame;
        if (!readBytes(frame, 3, timeoutMs)) return Bytes();
        if (!readBytes(frame, ((frame[1] & 0x07) << 8 | frame[2]) + 2u, timeoutMs)) return Bytes();
        EXPECT_TRUE(hdlc::ServerFrame(frame).wellFormed()) << "a frame a standard client discards";
        received.push_back(frame);
        return frame;
    }
    // True when the server closed the connection within the time (as readFrame's).
    bool closedByServer(int timeoutMs = 0) const {
        if (!testing_support::readable(fd_.get(), timeoutMs)) return false;
        unsigned char byte;
        // A server closing on unread bytes resets the connection.
        return ::read(fd_.get(), &byte, 1) <= 0;
    }
    void close() { fd_.reset(); }

    // The address field of a frame to the meter, and of one from it.
    Bytes serverAddress() const {
        Bytes address = hdlc::addressPart(upper_, false);
        const Bytes lower = hdlc::addressPart(lower_, true);
        address.insert(address.end(), lower.begin(), lower.end());
        return address;
    }
    Bytes clientAddress() const { return {client_}; }

    // Client frames.
    Bytes frame(unsigned char control, const Bytes& info = {}) const {
        return hdlc::frame(serverAddress(), clientAddress(), control, info);
    }
    Bytes snrm() {
        sequence.reset();
        return frame(hdlc::kSnrm);
    }
    Bytes iframe(const Bytes& info) { return frame(sequence.iframe(), info); }
    Bytes rr() const { return frame(sequence.rr()); }
    Bytes disc() const { return frame(hdlc::kDisc); }
    // An AARQ with low-level security and this calling-authentication value,
    // proposing the given application context (1: logical names, no ciphering).
    static Bytes aarqApdu(const std::string& password, unsigned char context = 0x01) {
        Bytes info{0xE6, 0xE6, 0x00, 0x60, 0x00, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, context,
                   0x8A, 0x02, 0x07, 0x80, 0x8B, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02, 0x01, 0xAC,
                   static_cast<unsigned char>(password.size() + 2), 0x80, static_cast<unsigned char>(password.size())};
        info.insert(info.end(), password.begin(), password.end());
        const Bytes initiate{0xBE, 0x10, 0x04, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x06,
                             0x5F, 0x1F, 0x04, 0x00, 0x00, 0x18, 0x1D, 0xFF, 0xFF};
        info.insert(info.end(), initiate.begin(), initiate.end());
        info[4] = static_cast<unsigned char>(info.size() - 5);
        return info;
    }
    Bytes aarq(const std::string& password, unsigned char context = 0x01) {
        return iframe(aarqApdu(password, context));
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
        return hdlc::frame(clientAddress(), serverAddress(), control, info, more);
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

    // One request and its whole answer: segments acknowledged with RR, every
    // further data block asked for with GET-Request-Next. One APDU per block.
    // An I-frame out of sequence fails the test.
    std::vector<Bytes> get(const Bytes& request) {
        std::vector<Bytes> apdus;
        send(iframe(request));
        Bytes apdu;
        for (;;) {
            Bytes frame = readFrame();
            if (frame.empty()) return apdus;
            const hdlc::ServerFrame view(frame);
            EXPECT_TRUE(view.isIFrame());
            EXPECT_EQ(sequence.nr, view.ns()) << "N(S) out of sequence";
            sequence.acceptIFrame();
            Bytes info = view.information();
            apdu.insert(apdu.end(), info.begin(), info.end());
            if (view.more()) {
                send(rr());
                continue;
            }
            apdus.push_back(apdu);
            const bool lastBlock = apdu.size() < 7 || apdu[3] != 0xC4 || apdu[4] != 0x02 || apdu[6] == 1;
            if (lastBlock) return apdus;
            send(iframe({0xE6, 0xE6, 0x00, 0xC0, 0x02, request[5], apdu[7], apdu[8], apdu[9], apdu[10]}));
            apdu.clear();
        }
    }

    hdlc::Sequence sequence;
    std::vector<Bytes> received;

private:
    bool readBytes(Bytes& into, std::size_t total, int timeoutMs) const {
        while (into.size() < total) {
            if (!testing_support::readable(fd_.get(), timeoutMs)) return false;
            unsigned char chunk[512];
            ssize_t got = ::read(fd_.get(), chunk, std::min(sizeof chunk, total - into.size()));
            if (got <= 0) return false;
            into.insert(into.end(), chunk, chunk + got);
        }
        return true;
    }

    unsigned short upper_;
    unsigned short lower_;
    unsigned char client_ = 0x21;
    testing_support::Fd fd_;
};

}  // namespace emulation_test
