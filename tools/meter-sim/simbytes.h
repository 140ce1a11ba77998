#pragma once

// The bytes the simulated meters' lines are made of, the simulator's own: a
// test peer that took the drivers' definitions would agree with their mistakes.

namespace metersim {

constexpr unsigned char kSoh = 0x01;
constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;
constexpr unsigned char kEot = 0x04;
constexpr unsigned char kAck = 0x06;
constexpr unsigned char kNak = 0x15;

// Packed BCD, two decimal digits a byte with the first in the high nibble:
// value is 0..99.
inline unsigned char bcd(int value) { return static_cast<unsigned char>((value / 10) * 16 + value % 10); }
inline int fromBcd(unsigned char byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

}  // namespace metersim
