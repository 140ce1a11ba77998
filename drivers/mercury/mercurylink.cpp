/*
 * Builds the bytes the driver sends and checks those it receives. frame and crcMatches must agree
 * on the CRC and its byte order, so a change to one needs the same in the other. passwordData
 * makes only the data part, which frame then wraps.
 */
#include "mercurylink.h"

#include "bcd.h"
#include "crc.h"

namespace protocol {
namespace mercury {

std::uint16_t crc(const unsigned char* data, std::size_t count) { return tools::Crc16Modbus::compute(data, count); }

Bytes frame(unsigned char address, unsigned char command, const Bytes& data) {
    Bytes out{address, command};
    out.insert(out.end(), data.begin(), data.end());
    std::uint16_t sum = crc(out.data(), out.size());
    out.push_back(static_cast<unsigned char>(sum & 0xFF));
    out.push_back(static_cast<unsigned char>(sum >> 8));
    return out;
}

bool crcMatches(const Bytes& reply) {
    if (reply.size() <= 2) return false;
    std::uint16_t sum = crc(reply.data(), reply.size() - 2);
    return reply[reply.size() - 2] == (sum & 0xFF) && reply.back() == (sum >> 8);
}

// Digits go out as values, '7' as 7 rather than its character code; a position neither string
// reaches becomes 0.
Bytes passwordData(unsigned char level, const std::string& text, const std::string& fallback) {
    Bytes out{level};
    for (std::size_t i = 0; i < kPasswordDigits; ++i) {
        char c = i < text.size() ? text[i] : (i < fallback.size() ? fallback[i] : '0');
        out.push_back(static_cast<unsigned char>(c - '0'));
    }
    return out;
}

unsigned char ByteToBCD(int value) { return tools::toBcdByte(value); }

int BCDtoInt(unsigned char byte) { return tools::bcdByteUpToNonDigit(byte); }

}  // namespace mercury
}  // namespace protocol
