/*
 * Builds the request frames of the Alpha link, checks the CRC of received bytes and prepares the
 * password bytes for the log-on. The request builders lay out their bytes first and hand the frame
 * to appendCrc last, because the CRC covers whatever is in the frame by then. Nothing here sends
 * or receives, and no state is kept between calls.
 */
#include "alphaframes.h"

#include "crc.h"

namespace protocol {

namespace {

void appendCrc(AlphaBytes& frame) {
    unsigned short crc = AbbCrcBuf(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<unsigned char>(crc >> 8));
    frame.push_back(static_cast<unsigned char>(crc & 0xFF));
}

std::uint32_t bigEndian32(const unsigned char* b) {
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

}  // namespace

unsigned short Crc(unsigned short crc, unsigned char byte) { return tools::Crc16Xmodem::step(crc, byte); }

unsigned short AbbCrcBuf(const unsigned char* data, int n) {
    if (!data || n <= 0) return 0;
    return tools::Crc16Xmodem::compute(data, static_cast<std::size_t>(n));
}

bool CheckCRCABB(const unsigned char* buf, int n) {
    // Two CRC bytes and at least one byte before them are needed; a shorter buffer fails without
    // being read.
    if (!buf || n < 3) return false;
    unsigned short sent = static_cast<unsigned short>((buf[n - 2] << 8) | buf[n - 1]);
    return sent == AbbCrcBuf(buf, n - 2);
}

int FunctionWithData(unsigned char* out, unsigned char fn, const unsigned char* data, int n) {
    AlphaBytes frame = functionFrame(fn, AlphaBytes(data, data + n));
    std::copy(frame.begin(), frame.end(), out);
    return static_cast<int>(frame.size());
}

AlphaBytes functionFrame(unsigned char fn, const AlphaBytes& data) {
    // The count is a single byte, so data may hold at most 255 bytes.
    AlphaBytes frame{kAlphaStart, 0x18, fn, 0x00, static_cast<unsigned char>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    appendCrc(frame);
    return frame;
}

AlphaBytes classReadRequest(int offset, int length, int classNumber) {
    AlphaBytes frame{kAlphaStart,
                     0x05,
                     0x00,
                     static_cast<unsigned char>((offset >> 8) & 0xFF),
                     static_cast<unsigned char>(offset & 0xFF),
                     static_cast<unsigned char>((length >> 8) & 0xFF),
                     static_cast<unsigned char>(length & 0xFF),
                     static_cast<unsigned char>(classNumber)};
    appendCrc(frame);
    return frame;
}

AlphaBytes continueRequest() {
    AlphaBytes frame{kAlphaStart, 0x81};
    appendCrc(frame);
    return frame;
}

AlphaBytes instrumentationRequest(unsigned char quantity, unsigned char phase) {
    AlphaBytes frame{kAlphaStart, 0x1C, 0x01, 0x00, 0x03, quantity, phase, 0x00};
    appendCrc(frame);
    return frame;
}

std::array<unsigned char, 4> Password(const std::string& password) {
    // Keeps the first eight characters and fills a shorter password with zeros on the left: "123"
    // becomes 00000123 and comes out as 23 01 00 00.
    std::string text = password.substr(0, 8);
    while (text.size() < 8) text.insert(text.begin(), '0');
    int d[8];
    for (int i = 0; i < 8; ++i) d[i] = (text[i] >= '0' && text[i] <= '9') ? text[i] - '0' : 0;
    return {static_cast<unsigned char>(d[6] * 16 + d[7]), static_cast<unsigned char>(d[4] * 16 + d[5]),
            static_cast<unsigned char>(d[2] * 16 + d[3]), static_cast<unsigned char>(d[0] * 16 + d[1])};
}

std::array<unsigned char, 4> EncryptedPassword(const unsigned char* in8) {
    std::uint32_t p = bigEndian32(in8);
    std::uint32_t k = bigEndian32(in8 + 4) + 0xAB41u;
    // The sum of k's four bytes picks 1 to 16 rounds. Key bytes 00 00 00 01 make k 0xAB42; AB + 42
    // = ED, whose low nibble is 13, hence 14 rounds.
    int steps = static_cast<int>(((k >> 24) + ((k >> 16) & 0xFF) + ((k >> 8) & 0xFF) + (k & 0xFF)) & 0x0F) + 1;
    std::uint32_t carry = 0;
    for (int i = 0; i < steps; ++i) {
        // The bit shifted out at the top comes back at the bottom one round later, so k and carry
        // turn together as a 33-bit ring. A plain 32-bit rotate would give other bytes.
        std::uint32_t out = k >> 31;
        k = (k << 1) | carry;
        carry = out;
        p ^= k;
    }
    return {static_cast<unsigned char>(p >> 24), static_cast<unsigned char>(p >> 16),
            static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)};
}

}  // namespace protocol
