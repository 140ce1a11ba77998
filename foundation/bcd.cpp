/*
 * Turns packed BCD bytes into numbers, the multi-byte readers accumulating digits from the most
 * significant down and returning 0 for arguments they refuse.
 */
#include "bcd.h"

namespace tools {

namespace {

// Nine bytes of 0xFF, each counting 165, still stay below 2^64; a tenth could overflow.
constexpr int kMaxPairs = 9;
constexpr int kMaxNibbles = 19;

}  // namespace

int bcdByteArithmetic(unsigned char byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

int bcdByteUpToNonDigit(unsigned char byte) {
    int high = byte >> 4;
    int low = byte & 0x0F;
    if (high > 9) return 0;
    if (low > 9) return high;
    return high * 10 + low;
}

unsigned char toBcdByte(int value) { return static_cast<unsigned char>((value / 10) * 16 + value % 10); }

std::uint64_t bcdDigitPairsToNumber(const unsigned char* bytes, int count, BcdOrder order) {
    if (bytes == nullptr || count < 1 || count > kMaxPairs) return 0;
    std::uint64_t number = 0;
    for (int i = 0; i < count; ++i) {
        // Least significant first walks backwards: bytes 34 12 give 12 · 100 + 34 = 1234.
        int index = order == BcdOrder::MostSignificantFirst ? i : count - 1 - i;
        number = number * 100 + static_cast<std::uint64_t>(bcdByteArithmetic(bytes[index]));
    }
    return number;
}

std::uint64_t bcdNibblesUpToNonDigit(const unsigned char* bytes, int first, int count) {
    if (bytes == nullptr || first < 0 || count < 1 || count > kMaxNibbles) return 0;
    std::uint64_t number = 0;
    for (int n = first; n < first + count; ++n) {
        const unsigned char byte = bytes[n / 2];
        // An even n is a high nibble: bytes 12 34 from nibble 1 over 3 nibbles give 234.
        const int digit = n % 2 == 0 ? byte >> 4 : byte & 0x0F;
        if (digit > 9) break;
        number = number * 10 + static_cast<std::uint64_t>(digit);
    }
    return number;
}

}  // namespace tools
