/*
 * Builds the byte frames that EpqsDriver sends, and keeps no state of its own. Each builder starts
 * with opened, appends its body and finishes with closed, so the CRC covers everything before it.
 * The size given to opened is written as it stands, so it has to agree with the body that follows.
 */
#include "epqsframe.h"

#include <algorithm>

#include "crc.h"
#include "utils.h"

namespace protocol {
namespace epqs {

namespace {

constexpr std::size_t kSerialDigits = 10;

// The frame's length byte, the address and the three bytes after it; the
// CRC is appended by closed().
Bytes opened(std::size_t size, const Address& address, unsigned char b6, unsigned char b7, unsigned char b8) {
    // The size includes this byte and the CRC: a plain request is 1 + 5 + 3 + 3 + 2 = 14.
    Bytes frame{static_cast<unsigned char>(size)};
    frame.insert(frame.end(), address.begin(), address.end());
    frame.insert(frame.end(), {b6, b7, b8});
    return frame;
}

Bytes closed(Bytes frame) {
    const std::uint16_t crc = tools::Crc16Arc::compute(frame.data(), frame.size());
    // Low byte first: a CRC of 0x1234 is sent as 34 12.
    frame.push_back(static_cast<unsigned char>(crc & 0xFF));
    frame.push_back(static_cast<unsigned char>(crc >> 8));
    return frame;
}

}  // namespace

Address meterAddress(const std::string& serial) {
    // Only the last ten characters reach the frame, so a long serial cannot overflow it.
    const std::string digits = serial.size() > kSerialDigits ? serial.substr(serial.size() - kSerialDigits) : serial;
    const std::vector<unsigned char> bytes = tools::Converter::parseHexStr(digits, static_cast<int>(Address().size()));
    Address address{};
    // The last pair of digits goes first: 0123456789 becomes 89 67 45 23 01.
    std::reverse_copy(bytes.begin(), bytes.end(), address.begin());
    return address;
}

Bytes requestFrame(const Address& address, unsigned char command, unsigned char p1, unsigned char p2) {
    Bytes frame = opened(kRequestSize, address, 0x00, 0x11, 0x01);
    frame.insert(frame.end(), {command, p1, p2});
    return closed(std::move(frame));
}

Bytes correctionFrame(const Address& address, const Block& constant, int seconds) {
    Bytes frame = opened(kCorrectionSize, address, 0x00, 0x01, 0x03);
    frame.insert(frame.end(), constant.begin(), constant.end());
    frame.insert(frame.end(), 8, 0x00);
    // A negative shift travels as two's complement: -7 is sent as F9.
    frame.insert(frame.end(), {0xA0, 0x00, static_cast<unsigned char>(static_cast<signed char>(seconds))});
    return closed(std::move(frame));
}

Bytes answerFrame(const Address& address, const Block& answer) {
    Bytes frame = opened(kAnswerSize, address, 0x00, 0x01, 0x05);
    // Zeros fill the place where correctionFrame has the constant, which puts the answer at bytes
    // 17 to 24, counted from 0. correct hides it by kAnswerAt, so the layout and that offset must
    // change together.
    frame.insert(frame.end(), 8, 0x00);
    frame.insert(frame.end(), answer.begin(), answer.end());
    return closed(std::move(frame));
}

}  // namespace epqs
}  // namespace protocol
