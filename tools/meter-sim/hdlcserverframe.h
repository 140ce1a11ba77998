#pragma once

// The simulated meter's own HDLC framing (IEC 62056-46), written apart from
// the drivers' so that a misreading of the framing cannot hide on both
// sides: frame format and length, server and client addresses, control
// bytes, header and frame check sequences.
//
// Usage:
//   metersim::ClientFrame frame;
//   std::size_t size = 0;
//   if (metersim::scanFrame(input, size, frame) == metersim::Scan::Good) ...
//   Bytes reply = metersim::serverFrame(frame, hdlc::UA, parameters);

#include <cstddef>
#include <cstdint>
#include <vector>

namespace metersim {

using Bytes = std::vector<unsigned char>;

namespace hdlc {
constexpr unsigned char flag = 0x7E;
constexpr unsigned char pollFinal = 0x10;
// Commands and responses with the poll/final bit clear.
constexpr unsigned char snrm = 0x83;
constexpr unsigned char disc = 0x43;
constexpr unsigned char ua = 0x63;
constexpr unsigned char dm = 0x0F;
constexpr unsigned char rr = 0x01;
}  // namespace hdlc

// The FCS-16 of RFC 1662 over count bytes, already complemented, as sent
// (low byte first). Computed bit by bit from the polynomial
// x^16 + x^12 + x^5 + 1.
std::uint16_t frameCheck(const unsigned char* data, std::size_t count);

// A meter's HDLC address: upper and lower server address, and the client
// address byte the meter expects to see (0x03, 0x21).
struct HdlcAddress {
    unsigned short upper = 0x01;
    unsigned short lower = 0;
    unsigned char client = 0x03;
};

// A frame from the client, checked and taken apart.
struct ClientFrame {
    // The server address as it came (1, 2 or 4 bytes) and its two parts;
    // lower is absent in a one-byte address.
    Bytes serverAddress;
    unsigned short upper = 0;
    int lower = -1;
    unsigned char client = 0;
    unsigned char control = 0;
    Bytes info;

    bool isCommand(unsigned char command) const {
        return static_cast<unsigned char>(control & ~hdlc::pollFinal) == command;
    }
    bool isInformation() const { return (control & 0x01) == 0; }
    bool isSupervisory() const { return (control & 0x03) == 0x01; }
    unsigned char receiveSequence() const { return static_cast<unsigned char>(control >> 5); }
    unsigned char sendSequence() const { return static_cast<unsigned char>((control >> 1) & 0x07); }
};

enum class Scan {
    Incomplete,  // more bytes are needed
    Bad,         // no frame starts here: drop the first byte and look again
    Good,        // a frame of size bytes, flags included
};
Scan scanFrame(const Bytes& input, std::size_t& size, ClientFrame& frame);

// A frame from the meter to the client of frame, with the server address
// written as the client wrote it.
Bytes serverFrame(const ClientFrame& to, unsigned char control, const Bytes& info = {}, bool moreSegments = false);

// The meter's sequence numbers: V(S) of its next I-frame and V(R) of the
// client's next one.
struct LinkSequence {
    unsigned char sent = 0;
    unsigned char received = 0;

    unsigned char informationControl() {
        unsigned char control = static_cast<unsigned char>(received << 5 | hdlc::pollFinal | sent << 1);
        sent = (sent + 1) & 0x07;
        return control;
    }
    unsigned char receiveReady() const { return static_cast<unsigned char>(received << 5 | hdlc::pollFinal | hdlc::rr); }
};

}  // namespace metersim
