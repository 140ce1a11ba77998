#pragma once

// The frame layer of the emulated meter: reads and checks the frames the
// upper system (the HDLC client) sends, and builds the frames sent back. One
// addressing scheme only: a four-byte server address, a one-byte client
// address.
//
//   HDLC header = HDLCHeader::getHeaderForClient(frame);
//   if (!HDLCHeader::checkClientHDLC(frame, dlms_bytes(), HDLCHeader::SNRM)) ...
//   std::string fault = HDLCHeader::sequenceFault(frame);   // a frame with a fault is discarded
//   dlms_bytes reply = HDLCHeader::packToServerHDLC(0xA0, info, header.destAddress, header.srcAddress, 0x30);
//
// checkClientHDLC looks at the structure only: the frame reader has already
// discarded every frame whose HCS or FCS is wrong.

#include <string>

#include "hdlcframe.h"
#include "spbyte.h"

namespace protocols {
namespace outprotocols {

using FrameBytes = tools::spbyte<unsigned char>;

// Nothing came, or less than the length its header gives.
inline bool incomplete(const FrameBytes& frame) { return frame.getSize() == 0 || frame.getSize() < frame[2] + 2; }

// A parsed client header. srcAddress is empty when the frame did not parse.
struct HDLC {
    FrameBytes format;
    int length = 0;
    FrameBytes destAddress;
    FrameBytes srcAddress;
    int frameType = 0;
    FrameBytes fcs;
    FrameBytes hcs;  // empty when the frame has no information field
    int nr = 0;      // N(R) and N(S), set for I-frames only
    int ns = 0;
    // The check sequences, found from the frame's own address lengths.
    bool hcsGood = true;
    bool fcsGood = true;
};

class HDLCHeader {
public:
    // Frame types as getFrameType reports them.
    static constexpr int IFRAME = 0x22;
    static constexpr int RR = 0xF1;
    static constexpr int SNRM = protocol::SNRM;
    static constexpr int UA = protocol::UA;
    static constexpr int DISC = protocol::DISC;
    static constexpr int DM = protocol::DM;
    static constexpr int UNKNOWN = 0;

    static constexpr int serverAddressSize = 4;
    static constexpr int clientAddressSize = 1;
    // A one-byte length field: at most 255 bytes between the flags.
    static constexpr int maxFrameSize = 257;
    static constexpr int maxInformation = protocol::hdlcMaxInformation;
    // Where the information field of a frame with these addresses starts:
    // flag, format, length, addresses, control and HCS before it.
    static constexpr int informationOffset = 11;

    static HDLC getHeaderForClient(const FrameBytes& frame);
    // The unnumbered frames count only with P/F set (0x83 is not an SNRM).
    static int getFrameType(unsigned char control);
    // An empty address accepts any destination; type 0 any recognised type.
    static bool checkClientHDLC(const FrameBytes& frame, const FrameBytes& address, unsigned char frameType);
    // The information field; empty for a frame of 14 bytes or fewer or one
    // longer than maxFrameSize.
    static FrameBytes getDataFromClientHDLC(const FrameBytes& frame);
    // The whole frame, flags included. Empty when the information would not fit
    // the length byte or an address has the wrong size.
    static FrameBytes packToServerHDLC(unsigned char format, const FrameBytes& information,
                                       const FrameBytes& serverAddress, const FrameBytes& clientAddress,
                                       unsigned char control);
    // The FCS of the bytes, low byte first.
    static FrameBytes getCrc(const FrameBytes& bytes);
    // A log text naming a wrong HCS or FCS of a frame with its flags, read
    // with the frame's own address lengths; empty when both are right.
    static std::string sequenceFault(const FrameBytes& frame);
    // The offset just past the control byte of a frame with flags, found
    // from the address extension bits; 0 when an address does not end in time.
    static int headerEnd(const unsigned char* bytes, int n);
    // Whether the HCS of a frame of n bytes with flags is right (a frame
    // without information field has none to be wrong). Reads no further than
    // headerCheckReach bytes: the longest addresses, the control byte and the HCS.
    static bool headerCheckGood(const unsigned char* bytes, int n);
    static constexpr int headerCheckReach = 16;
    // The log text naming a wrong HCS or FCS; empty when both are right.
    static std::string faultText(bool hcsGood, bool fcsGood);
    // The length the frame format field announces, flags not counted; bytes
    // point at the opening flag and hold at least two more.
    static int announcedLength(const unsigned char* bytes) { return (bytes[1] & 0x07) << 8 | bytes[2]; }
};

}  // namespace outprotocols
}  // namespace protocols
