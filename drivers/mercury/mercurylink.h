#pragma once

// The Mercury request/reply framing: address, command, data, CRC-16/MODBUS
// least significant byte first. Replies carry the address first; a 4-byte
// reply carries a status byte (0 accepted).

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {
namespace mercury {

using Bytes = std::vector<unsigned char>;

// The address every meter answers, whatever its own.
constexpr unsigned char kBroadcast = 0x00;
// Where the six password digits stand in an open-channel request.
constexpr std::size_t kPasswordAt = 3;
constexpr std::size_t kPasswordDigits = 6;

// A reply read to its full length is whole: the silence that ends a reply
// of unknown length is not waited for. A reply of n data bytes holds the
// address, the n bytes and the CRC: a status reply one, a memory read the
// bytes asked for.
constexpr int memoryReplyBytes(int n) { return 1 + n + 2; }
constexpr int kStatusReplyBytes = memoryReplyBytes(1);
constexpr int kVersionReplyBytes = memoryReplyBytes(3);
constexpr int kTimeReplyBytes = memoryReplyBytes(8);  // seconds to year, then the winter flag

std::uint16_t crc(const unsigned char* data, std::size_t count);
Bytes frame(unsigned char address, unsigned char command, const Bytes& data);
// False for 2 bytes or fewer, or when the last two are not the CRC of the rest.
bool crcMatches(const Bytes& reply);

// The open-channel data: level, then six digit values. Characters of text
// replace the leading digits of fallback (six digits); past the sixth they
// are ignored.
Bytes passwordData(unsigned char level, const std::string& text, const std::string& fallback);

// A packed BCD byte for 0..99, and back with a nibble above 9 ending the number.
unsigned char ByteToBCD(int value);
int BCDtoInt(unsigned char byte);

}  // namespace mercury
}  // namespace protocol
