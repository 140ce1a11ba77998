#pragma once

// HDLC framing shared by every DLMS driver (client) and the meter simulator
// (server): the frame check sequence, address bytes, control bytes, and the
// layout of one frame. Nothing here does input or output.
//
// Usage, client side:
//   protocol::HdlcAddress meter{0x11, lower, 0x03};
//   protocol::HdlcSequence seq;
//   Bytes frame = protocol::buildFrame(protocol::toServer(meter), seq.IFrameToServer(true), info);
// Server side: the same with toClient(meter) and the server's own HdlcSequence.
// A received frame (flags included) is looked at through FrameView once
// CheckCrc has accepted it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crc.h"

namespace protocol {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char SNRM = 0x93;
constexpr unsigned char UA = 0x73;
constexpr unsigned char DISC = 0x53;
constexpr unsigned char DM = 0x1F;
constexpr unsigned short initFCS = 0xFFFF;
constexpr unsigned short goodFCS = 0xF0B8;
inline constexpr const std::array<unsigned short, 256>& fcstab = tools::Crc16X25::table;

constexpr unsigned char hdlcFlag = 0x7E;
constexpr unsigned char hdlcFormat = 0xA0;      // type 3, last segment
constexpr unsigned char hdlcSegmentBit = 0x08;  // more segments follow
// Opening flag, format, length, five address bytes, control, header check.
constexpr std::size_t hdlcHeaderSize = 11;
// The length byte counts the bytes between the flags, so one frame carries at
// most 255 - 12 information bytes.
constexpr std::size_t hdlcMaxInformation = 243;
// The smallest length byte that holds addresses, control and a check sequence.
constexpr unsigned char hdlcMinLength = 10;

// LLC bytes that open every information field.
constexpr std::array<unsigned char, 3> llcRequest{0xE6, 0xE6, 0x00};
constexpr std::array<unsigned char, 3> llcResponse{0xE6, 0xE7, 0x00};

// Running FCS-16 (reflected polynomial 0x8408) over count bytes.
unsigned short Crc(unsigned short fcs, const unsigned char* data, std::size_t count);
// A whole received frame, flags included: its own check bytes bring the FCS
// to goodFCS. False for anything shorter than flags plus a check sequence.
bool CheckCrc(const unsigned char* frame, std::size_t count);
// The data followed by its check sequence, low byte first.
Bytes DLMSCrcBuf(const unsigned char* data, std::size_t count);
// The frame between two flags.
Bytes AddStartStopFlag(const Bytes& frame);

// One address part (0..0x3FFF) as its two wire bytes; last marks the end of
// the address field.
std::array<unsigned char, 2> encodeAddress(unsigned short value, bool last);

// A meter's HDLC address: upper and lower server address, and the client
// address byte as sent (0x03, 0x21).
struct HdlcAddress {
    unsigned short upper = 0;
    unsigned short lower = 0;
    unsigned char client = 0x03;
};

// The five address bytes of a frame, destination first.
using AddressField = std::array<unsigned char, 5>;
AddressField toServer(const HdlcAddress& address);

// The address a meter takes from its serial number (NIK): the low and the
// next 14 bits are the lower and upper address, each below 16 (reserved
// addresses) replaced by 0x2000; client 0x21.
HdlcAddress BarcodeToAddr(std::uint32_t number);
AddressField toClient(const HdlcAddress& address);

// The ten header bytes (format, length, addresses, control, check sequence).
// A length of 0 stands for 10, a frame without information field.
Bytes CreateHeader(unsigned char length, const AddressField& address, unsigned char control,
                   bool moreSegments = false);
// Header with length count + 12, the information and the frame check
// sequence, without flags. count must not exceed hdlcMaxInformation.
Bytes FunctionWithData(const AddressField& address, unsigned char control, const unsigned char* info,
                       std::size_t count, bool moreSegments = false);
// A complete frame with flags; an empty information field gives the header
// alone (DISC, RR, UA, DM).
Bytes buildFrame(const AddressField& address, unsigned char control, const Bytes& info = {},
                 bool moreSegments = false);

enum class FrameType { Information, Supervisory, Unnumbered };
FrameType frameType(unsigned char control);
// A U-frame's command with the poll/final bit cleared (SNRM and 0x83 alike).
constexpr unsigned char pollFinalBit = 0x10;
constexpr unsigned char withoutPollFinal(unsigned char control) {
    return static_cast<unsigned char>(control & ~pollFinalBit);
}

// A received I-frame's control byte taken apart (N(R) also of an S-frame).
struct IFrameFServer {
    unsigned char nR = 0;
    unsigned char nS = 0;
    unsigned char pollFinal = 0;
    static IFrameFServer from(unsigned char control);
};

// The sequence numbers of one side of the link and the control bytes made
// from them. The client and the simulated meter each keep their own.
class HdlcSequence {
public:
    // N(R) << 5 | poll << 4 | N(S) << 1; advances N(S).
    unsigned char IFrameToServer(bool poll);
    // N(R) << 5 | type << 1 | 0x11; type 0 is RR.
    unsigned char SFrame(unsigned char type = 0) const;
    // One more I-frame accepted from the peer.
    void acceptIFrame() { set_nRClient(static_cast<unsigned char>(nR_ + 1)); }
    void set_nRClient(unsigned char n) { nR_ = n == 8 ? 0 : n; }
    void set_nSClient(unsigned char n) { nS_ = n == 8 ? 0 : n; }
    void reset() { nR_ = nS_ = 0; }
    unsigned char nR() const { return nR_; }
    unsigned char nS() const { return nS_; }

private:
    unsigned char nR_ = 0;
    unsigned char nS_ = 0;
};

// Read-only look at one complete frame, flags included. Every accessor stays
// inside the frame: a byte outside it reads as -1.
class FrameView {
public:
    FrameView(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    explicit FrameView(const Bytes& frame) : FrameView(frame.data(), frame.size()) {}

    std::size_t size() const { return size_; }
    int byteAt(std::size_t offset) const { return offset < size_ ? data_[offset] : -1; }
    unsigned char format() const { return byte(1); }
    bool moreSegments() const { return (format() & hdlcSegmentBit) != 0; }
    unsigned char length() const { return byte(2); }
    unsigned char control() const { return byte(8); }
    AddressField address() const;
    // Offset of the information field and its size (0 for a frame without one).
    std::size_t informationSize() const;
    const unsigned char* information() const { return data_ + hdlcHeaderSize; }
    // Information byte i, or -1 beyond the information field.
    int info(std::size_t i) const;
    // Information bytes from i to the end (nothing when i lies beyond).
    Bytes informationFrom(std::size_t i) const;

private:
    unsigned char byte(std::size_t offset) const { return offset < size_ ? data_[offset] : 0; }
    const unsigned char* data_;
    std::size_t size_;
};

}  // namespace protocol
