#pragma once

// ANSI C12.18 packets as the simulated meter frames them, with its own CRC
// (the standard's CCITT polynomial, reflected, bit by bit): independent of the
// driver's link layer, which the simulator must never share.
//
//   Bytes p = metersim::c1218Packet(identity, data);             // one packet
//   Bytes ps = metersim::c1218Packets(identity, response, 128);  // split, sequence counting down

#include <cstddef>
#include <cstdint>
#include <vector>

namespace metersim {

using Bytes = std::vector<unsigned char>;

// The C12.18 CRC of count bytes: initial value the complement of the first
// two bytes' feed, every byte least significant bit first, complemented.
std::uint16_t c1218Crc(const unsigned char* data, std::size_t count);

// One packet: EE identity control sequence length(2) data CRC(2, low byte first).
Bytes c1218Packet(unsigned char identity, const Bytes& data, unsigned char control = 0, unsigned char sequence = 0);

// A response cut into packets of at most maxData data bytes, their sequence
// numbers counting down to 0, the first of several marked in the control byte.
std::vector<Bytes> c1218Packets(unsigned char identity, const Bytes& response, std::size_t maxData);

// The data of a good packet (start byte to CRC), or false.
bool c1218Parse(const Bytes& packet, unsigned char& identity, Bytes& data);

// The C12.19 table checksum: two's complement of the byte sum.
unsigned char c1219Checksum(const Bytes& bytes);

}  // namespace metersim
