/*
 * Reads client frames from a byte buffer and builds the meter's replies. scanFrame proves flags,
 * length and frame check before it looks at an address, then fills a ClientFrame; serverFrame uses
 * such a frame to address the answer. Both run their checks through frameCheck, starting after the
 * opening flag. No state is kept between calls, and scanFrame leaves the buffer as it was.
 */
#include "hdlcserverframe.h"

namespace metersim {

namespace {

constexpr std::size_t kMostAddressBytes = 4;

void appendCheck(Bytes& bytes, std::size_t from) {
    std::uint16_t fcs = frameCheck(bytes.data() + from, bytes.size() - from);
    bytes.push_back(static_cast<unsigned char>(fcs & 0xFF));
    bytes.push_back(static_cast<unsigned char>(fcs >> 8));
}

bool checkAt(const Bytes& bytes, std::size_t from, std::size_t to) {
    std::uint16_t fcs = frameCheck(bytes.data() + from, to - from);
    return bytes[to] == (fcs & 0xFF) && bytes[to + 1] == (fcs >> 8);
}

// An address field ends with the byte whose lowest bit is set; its end, or 0.
std::size_t addressEnd(const Bytes& bytes, std::size_t from, std::size_t limit) {
    // Without an end bit before the limit or within four bytes the result is 0, which no real end
    // can be, as both searches start at 3 or later.
    for (std::size_t i = from; i < limit && i < from + kMostAddressBytes; ++i) {
        if (bytes[i] & 0x01) return i + 1;
    }
    return 0;
}

// Each byte carries seven address bits above its end bit, high part first: 0x04 0x07 gives 2 << 7
// | 3 = 259.
unsigned short addressPart(const unsigned char* bytes, std::size_t count) {
    unsigned short value = 0;
    for (std::size_t i = 0; i < count; ++i) value = static_cast<unsigned short>(value << 7 | bytes[i] >> 1);
    return value;
}

}  // namespace

std::uint16_t frameCheck(const unsigned char* data, std::size_t count) {
    // 0x8408 is x^16 + x^12 + x^5 + 1 with its bits reversed, as the bits go on the line.
    std::uint16_t fcs = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        fcs ^= data[i];
        for (int bit = 0; bit < 8; ++bit) fcs = (fcs & 1) ? static_cast<std::uint16_t>((fcs >> 1) ^ 0x8408) : fcs >> 1;
    }
    return static_cast<std::uint16_t>(~fcs);
}

Scan scanFrame(const Bytes& input, std::size_t& size, ClientFrame& frame) {
    if (input.empty()) return Scan::Incomplete;
    if (input[0] != hdlc::flag) return Scan::Bad;
    if (input.size() < 3) return Scan::Incomplete;
    // Frame format type 3: 1010 S LLL LLLLLLLL.
    if ((input[1] & 0xF0) != 0xA0) return Scan::Bad;
    std::size_t length = static_cast<std::size_t>(input[1] & 0x07) << 8 | input[2];
    // The shortest frame has two format bytes, two one-byte addresses, control and a two-byte
    // check.
    if (length < 7) return Scan::Bad;
    size = length + 2;
    if (input.size() < size) return Scan::Incomplete;
    // The length leaves out both flags, so the check lies at length - 1 and length, and the
    // closing flag at length + 1.
    if (input[size - 1] != hdlc::flag || !checkAt(input, 1, length - 1)) return Scan::Bad;
    std::size_t serverEnd = addressEnd(input, 3, length - 1);
    std::size_t clientEnd = serverEnd ? addressEnd(input, serverEnd, length - 1) : 0;
    if (!serverEnd || clientEnd != serverEnd + 1) return Scan::Bad;
    std::size_t control = clientEnd;
    frame = ClientFrame{};
    frame.serverAddress.assign(input.begin() + 3, input.begin() + static_cast<long>(serverEnd));
    std::size_t width = serverEnd - 3;
    if (width == 3) return Scan::Bad;
    // Four bytes split evenly, two give one each, and a single byte is all upper, leaving lower at
    // -1.
    std::size_t upperWidth = width == 4 ? 2 : 1;
    frame.upper = addressPart(input.data() + 3, upperWidth);
    if (width > 1) frame.lower = addressPart(input.data() + 3 + upperWidth, width - upperWidth);
    frame.client = static_cast<unsigned char>(input[serverEnd] >> 1);
    frame.control = input[control];
    // Without information the frame check follows the control byte; with it,
    // a header check comes first.
    std::size_t fcsAt = length - 1;
    if (control + 1 == fcsAt) return Scan::Good;
    // Also catches addresses that run up to the frame check and leave no control byte.
    if (control + 3 > fcsAt || !checkAt(input, 1, control + 1)) return Scan::Bad;
    frame.info.assign(input.begin() + static_cast<long>(control + 3), input.begin() + static_cast<long>(fcsAt));
    return Scan::Good;
}

Bytes serverFrame(const ClientFrame& to, unsigned char control, const Bytes& info, bool moreSegments) {
    Bytes frame{hdlc::flag, 0, 0, static_cast<unsigned char>(to.client << 1 | 0x01)};
    frame.insert(frame.end(), to.serverAddress.begin(), to.serverAddress.end());
    frame.push_back(control);
    // Length: format and length bytes, addresses, control, the two checks
    // and the information; the flags are not counted.
    std::size_t length = frame.size() - 1 + 2 + (info.empty() ? 0 : info.size() + 2);
    // Must be written before either check is computed, since both cover it. A one-byte server
    // address without information gives 6 - 1 + 2 = 7.
    frame[1] = static_cast<unsigned char>(0xA0 | (moreSegments ? 0x08 : 0) | ((length >> 8) & 0x07));
    frame[2] = static_cast<unsigned char>(length & 0xFF);
    if (!info.empty()) {
        appendCheck(frame, 1);
        frame.insert(frame.end(), info.begin(), info.end());
    }
    // Starts at the format byte again, so it covers the header check as well as the information.
    appendCheck(frame, 1);
    frame.push_back(hdlc::flag);
    return frame;
}

}  // namespace metersim
