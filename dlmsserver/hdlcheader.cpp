/*
 * Parses the frames an upper system sends and builds the meter's replies, with no state kept
 * between calls. Field extraction works at fixed offsets that fit a four-byte server and a
 * one-byte client address, while the check sequences are located by walking the address extension
 * bits, so they can be judged for other address lengths too. The structure check parses the frame
 * itself but ignores the check results, which callers get separately as flags or as a log text.
 * Replies are assembled header first, then information, then FCS, and flags last.
 */
#include "hdlcheader.h"

#include <algorithm>

namespace protocols {
namespace outprotocols {

namespace {

constexpr int minFrameSize = 12;           // flags, format, length, addresses, control, FCS
constexpr int headerWithCheckSize = 14;    // the same with a header check sequence
constexpr int formatOffset = 1;
constexpr int lengthOffset = 2;
constexpr int destinationOffset = 3;
constexpr int sourceOffset = 7;
constexpr int controlOffset = 8;
constexpr int hcsOffset = 9;
// Bytes between the flags other than the information field.
constexpr int headerAndFcsLength = 12;
// Two fewer than with information, since no HCS is sent: format, length, five address bytes,
// control and two of FCS.
constexpr int lengthWithoutInformation = 10;

protocol::Bytes toBytes(const FrameBytes& buffer) {
    const unsigned char* data = buffer.getValue();
    return data ? protocol::Bytes(data, data + buffer.getSize()) : protocol::Bytes();
}

FrameBytes toBuffer(const protocol::Bytes& bytes) { return FrameBytes(bytes.data(), static_cast<int>(bytes.size())); }

// Address bytes end with the one whose low bit is set; a server address has
// at most four, a client address at most four as well.
constexpr int longestAddress = 4;

// Whether the HCS (when the frame has one) and the FCS of a frame with
// flags are right.
void checkSequences(const unsigned char* bytes, int n, bool& hcsGood, bool& fcsGood) {
    fcsGood = protocol::CheckCrc(bytes, static_cast<std::size_t>(n));
    hcsGood = HDLCHeader::headerCheckGood(bytes, n);
}

bool isFramed(const FrameBytes& frame) {
    int n = frame.getSize();
    // The size test comes first so that an empty frame is never indexed.
    return n >= minFrameSize && n <= HDLCHeader::maxFrameSize && frame[0] == protocol::hdlcFlag &&
           frame[n - 1] == protocol::hdlcFlag;
}

}  // namespace

// A frame that fails isFramed gives a default header, whose check flags are still true; only the
// empty srcAddress tells that nothing was parsed.
HDLC HDLCHeader::getHeaderForClient(const FrameBytes& frame) {
    HDLC header;
    if (!isFramed(frame)) return header;
    int n = frame.getSize();
    const unsigned char* bytes = frame.getValue();
    protocol::FrameView view(bytes, static_cast<std::size_t>(n));
    header.format = frame.subdiv(formatOffset, 1);
    header.length = view.length();
    header.destAddress = frame.subdiv(destinationOffset, serverAddressSize);
    header.srcAddress = frame.subdiv(sourceOffset, clientAddressSize);
    unsigned char control = view.control();
    header.frameType = getFrameType(control);
    if (header.frameType == IFRAME) {
        protocol::IFrameFServer numbers = protocol::IFrameFServer::from(control);
        header.nr = numbers.nR;
        header.ns = numbers.nS;
    }
    header.fcs = frame.subdiv(n - 3, 2);
    // At 12 bytes the FCS itself sits at this offset, so reading an HCS there would return the
    // wrong field.
    if (n >= headerWithCheckSize) header.hcs = frame.subdiv(hcsOffset, 2);
    checkSequences(bytes, n, header.hcsGood, header.fcsGood);
    return header;
}

int HDLCHeader::getFrameType(unsigned char control) {
    if ((control & 0x01) == 0) return IFRAME;
    // The upper bits hold N(R), so 0x11 and 0x31 are both RR.
    if ((control & 0x0F) == 0x01) return RR;
    switch (control) {
        case SNRM: case UA: case DISC: case DM: return control;
        default: return UNKNOWN;
    }
}

bool HDLCHeader::checkClientHDLC(const FrameBytes& frame, const FrameBytes& address, unsigned char frameType) {
    if (frame.getSize() == 0) return false;
    HDLC header = getHeaderForClient(frame);
    if (header.srcAddress.getSize() == 0) return false;
    // The length byte leaves out the two flags: a 12-byte frame announces 10.
    if (frame.getSize() != header.length + 2) return false;
    if (header.frameType == UNKNOWN) return false;
    if (frameType != UNKNOWN && header.frameType != frameType) return false;
    if (address.getSize() != 0 && header.destAddress != address) return false;
    return true;
}

// Only the size is looked at, so the structure has to be checked beforehand. A 20-byte frame
// yields 6 bytes from offset 11, leaving the FCS and closing flag.
FrameBytes HDLCHeader::getDataFromClientHDLC(const FrameBytes& frame) {
    int n = frame.getSize();
    if (n <= headerWithCheckSize || n > maxFrameSize) return FrameBytes();
    return frame.subdiv(HDLCHeader::informationOffset, n - headerWithCheckSize);
}

FrameBytes HDLCHeader::packToServerHDLC(unsigned char format, const FrameBytes& information,
                                        const FrameBytes& serverAddress, const FrameBytes& clientAddress,
                                        unsigned char control) {
    int infoSize = information.getSize();
    // Must precede the cast to one byte below: 244 bytes of information would make a length of
    // 256, which wraps to 0.
    if (infoSize > maxInformation || serverAddress.getSize() != serverAddressSize ||
        clientAddress.getSize() != clientAddressSize) {
        return FrameBytes();
    }
    int length = infoSize > 0 ? infoSize + headerAndFcsLength : lengthWithoutInformation;
    // The length goes in final, because both check sequences cover it. With 20 bytes of
    // information it is 32 and the whole frame takes 34.
    protocol::Bytes frame{format, static_cast<unsigned char>(length)};
    // The destination comes first, and in a reply that is the client.
    frame.push_back(clientAddress[0]);
    for (int i = 0; i < serverAddressSize; ++i) frame.push_back(serverAddress[i]);
    frame.push_back(control);
    if (infoSize > 0) {
        // Appends the HCS over the eight header bytes; the FCS added later covers these, the HCS
        // and the information.
        frame = protocol::DLMSCrcBuf(frame.data(), frame.size());
        protocol::Bytes info = toBytes(information);
        frame.insert(frame.end(), info.begin(), info.end());
    }
    frame = protocol::DLMSCrcBuf(frame.data(), frame.size());
    return toBuffer(protocol::AddStartStopFlag(frame));
}

FrameBytes HDLCHeader::getCrc(const FrameBytes& bytes) {
    protocol::Bytes withCheck = protocol::DLMSCrcBuf(bytes.getValue(), static_cast<std::size_t>(bytes.getSize()));
    return toBuffer(protocol::Bytes(withCheck.end() - 2, withCheck.end()));
}

// With four server bytes and one client byte, the walk starts at 3, passes the server address at 7
// and the client address at 8, and returns 9. The control byte itself is not tested against n, so
// the result may exceed n and callers must compare it.
int HDLCHeader::headerEnd(const unsigned char* bytes, int n) {
    int at = destinationOffset;
    for (int part = 0; part < 2; ++part) {
        const int limit = at + longestAddress;
        while (at < limit && at < n && (bytes[at] & 0x01) == 0) ++at;
        if (at >= limit || at >= n) return 0;
        ++at;
    }
    return at + 1;
}

// Whatever lies between the control byte and the FCS opens with the HCS.
bool HDLCHeader::headerCheckGood(const unsigned char* bytes, int n) {
    // FrameHunt passes the full frame size as n but at most the first headerCheckReach bytes, so
    // nothing may be indexed from n here. The longest addresses give an end of 12, and the CRC
    // call then spans 15 bytes.
    const int end = headerEnd(bytes, std::min(n, headerCheckReach));
    const int fcsAt = n - 3;
    // A 12-byte frame with five address bytes has end and FCS both at 9 and passes without an HCS;
    // at 13 bytes the single byte between cannot hold one, so it fails. The CRC length counts the
    // opening flag, the HCS and one byte in the closing flag's place.
    return end > 0 && end <= fcsAt &&
           (end == fcsAt || (end + 2 <= fcsAt && protocol::CheckCrc(bytes, static_cast<std::size_t>(end + 3))));
}

std::string HDLCHeader::sequenceFault(const FrameBytes& frame) {
    const int n = frame.getSize();
    if (n < 4 || frame[0] != protocol::hdlcFlag || frame[n - 1] != protocol::hdlcFlag) {
        return "Кадр без флагов в начале и в конце";
    }
    bool hcsGood = true;
    bool fcsGood = true;
    checkSequences(frame.getValue(), n, hcsGood, fcsGood);
    return faultText(hcsGood, fcsGood);
}

// FrameHunt accepts a frame when this is empty, so each fault needs a text. If both sequences are
// wrong, the HCS is named.
std::string HDLCHeader::faultText(bool hcsGood, bool fcsGood) {
    if (!hcsGood) return "Неверная контрольная сумма заголовка (HCS) в принятом пакете";
    if (!fcsGood) return "Неверная контрольная сумма пакета (FCS) в принятом пакете";
    return std::string();
}

}  // namespace outprotocols
}  // namespace protocols
