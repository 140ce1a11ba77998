#pragma once

// Packed BCD as meters send it: two decimal digits a byte, the first digit in
// the high nibble. Meters disagree on what a nibble above 9 means, so the two
// readings of one byte are named apart.

#include <cstdint>

namespace tools {

// High nibble · 10 + low nibble, a nibble above 9 taken at its value: 0x1A is 20.
int bcdByteArithmetic(unsigned char byte);

// The byte's two hexadecimal digits read as a decimal number, a nibble above 9
// ending it: 0x5A is 5, 0xA5 is 0.
int bcdByteUpToNonDigit(unsigned char byte);

// (value / 10) · 16 + value mod 10, the low 8 bits: meant for 0..99.
unsigned char toBcdByte(int value);

enum class BcdOrder { MostSignificantFirst, LeastSignificantFirst };

// count bytes of digit pairs (each byte read by bcdByteArithmetic) as one
// number. 0 for a null pointer, count below 1, or more than 9 bytes, which no
// 64-bit number holds.
std::uint64_t bcdDigitPairsToNumber(const unsigned char* bytes, int count, BcdOrder order);

// count nibbles from nibble first on (two a byte, the high one first) read as
// one decimal number that ends at the first nibble above 9: 12 3A 45 from
// nibble 0 over 5 nibbles is 123. 0 for a null pointer, a negative first,
// count below 1, or more than 19 nibbles, which no 64-bit number holds.
std::uint64_t bcdNibblesUpToNonDigit(const unsigned char* bytes, int first, int count);

}  // namespace tools
