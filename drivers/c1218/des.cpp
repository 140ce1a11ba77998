/*
 * Enciphers or deciphers one 64-bit block, with each bit held in a byte of its own so that the
 * standard's tables can be applied as plain index lists. desBlock unpacks key and data into bits,
 * des runs the sixteen rounds, and the result is packed again. Both directions share the same
 * rounds: keySchedule merely hands over the subkeys in reverse order for decryption. The small
 * helpers Permutation, Xor, Copy and SBoxes do the work on caller-owned arrays and check no
 * lengths.
 */
#include "des.h"

#include <algorithm>
#include <array>

namespace protocol {

namespace {

// The tables as FIPS 46 prints them: 1-based source positions.
const unsigned char perm1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                 10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                 63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// One left rotation of each 28-entry half.
const unsigned char perm2[56] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 1,
                                 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
                                 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 29};
// Picks 48 of the 56 key bits: the first 24 from the left half (1 to 28), the other 24 from the
// right half.
const unsigned char perm3[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                 26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Applied before the rounds and undone by perm7 after them: entry 1 here is 58, and entry 58 of
// perm7 is 1. A change to one table without the other would break decryption.
const unsigned char perm4[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                 62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                 57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                 61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Widens 32 bits to 48: each group of six takes four bits of its own and one from each neighbour,
// wrapping round at both ends.
const unsigned char perm5[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                 12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const unsigned char perm6[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
const unsigned char perm7[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                 38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                 36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                 34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// S1 to S8, each 4 rows of 16.
const unsigned char sboxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3, 4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2, 12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4, 15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

using Subkeys = std::array<std::array<unsigned char, 48>, 16>;

// K1..K16 in the order the rounds take them: reversed for decryption.
Subkeys keySchedule(const unsigned char* key, bool encrypt) {
    Subkeys keys{};
    unsigned char cd[56];
    // Reads 56 of the 64 key entries; the parity entries appear nowhere in the table.
    Permutation(cd, key, 56, perm1);
    for (int i = 1; i <= 16; ++i) {
        Permutation(cd, nullptr, 56, perm2);
        // Rounds 1, 2, 9 and 16 rotate once, the others twice: 4 + 2 * 12 = 28 steps, a full turn
        // of each half. The rotations build on each other, so the rounds must be computed in this
        // order even for decryption.
        if (i != 1 && i != 2 && i != 9 && i != 16) Permutation(cd, nullptr, 56, perm2);
        // For decryption K1 goes to index 15 and K16 to index 0, so des can walk the array
        // forwards either way.
        Permutation(keys[encrypt ? i - 1 : 16 - i].data(), cd, 48, perm3);
    }
    return keys;
}

}  // namespace

// A given src must not overlap dst, since entries are written while others are still to be read.
// Passing null instead copies dst aside first, which makes an in-place permutation possible.
void Permutation(unsigned char* dst, const unsigned char* src, unsigned char n, const unsigned char* table) {
    unsigned char work[64];
    if (src == nullptr) {
        // Only the entries the table reads: dst may be shorter than 64.
        unsigned char used = 0;
        for (unsigned char k = 0; k < n; ++k) used = std::max(used, table[k]);
        Copy(work, dst, used);
        src = work;
    }
    for (unsigned char k = 0; k < n; ++k) dst[k] = src[table[k] - 1];
}

void Xor(unsigned char* a, const unsigned char* b, unsigned char n) {
    for (unsigned char k = 0; k < n; ++k) a[k] ^= b[k];
}

void Copy(unsigned char* dst, const unsigned char* src, unsigned char n) {
    for (unsigned char k = 0; k < n; ++k) dst[k] = src[k];
}

// The box value is looked up before anything is written, so out may overlap in. Input 0 1 1 0 1 1
// is row 1, column 13, index 29; the first box holds 5 there, and out becomes 0 1 0 1.
void SBoxes(unsigned char* out, const unsigned char* in, const unsigned char* box) {
    unsigned char value = box[in[0] * 32 + in[5] * 16 + in[1] * 8 + in[2] * 4 + in[3] * 2 + in[4]];
    for (int bit = 0; bit < 4; ++bit) out[bit] = (value >> (3 - bit)) & 1;
}

// The data is copied into block at the start and written back only at the end, so the rounds work
// on local copies.
void des(const unsigned char* key, unsigned char* data, int mode) {
    const Subkeys keys = keySchedule(key, mode != 0);
    unsigned char block[64];
    Permutation(block, data, 64, perm4);
    unsigned char* left = block;
    unsigned char* right = block + 32;
    for (const auto& subkey : keys) {
        unsigned char t[48];
        Permutation(t, right, 48, perm5);
        Xor(t, subkey.data(), 48);
        // Each box writes 4 entries below the 6 it reads, over inputs already used.
        for (int j = 0; j < 8; ++j) SBoxes(t + 4 * j, t + 6 * j, sboxes[j]);
        // Only the first 32 entries of t matter from here on; the rest is left over from the box
        // inputs.
        Permutation(t, nullptr, 32, perm6);
        Xor(t, left, 32);
        // By now t holds the new right half, so the old left half is no longer needed. The old
        // right half must move left before t overwrites it.
        Copy(left, right, 32);
        Copy(right, t, 32);
    }
    unsigned char swapped[64];
    // The halves are joined right first, which takes back the exchange of the last round. This is
    // what lets the same loop decrypt when the subkeys are reversed.
    Copy(swapped, right, 32);
    Copy(swapped + 32, left, 32);
    Permutation(data, swapped, 64, perm7);
}

// Both pointers must lead to 8 bytes. The block is replaced in place, the key is left as it was.
void desBlock(const unsigned char* key, unsigned char* block, bool encrypt) {
    std::vector<unsigned char> keyBits = ToBinaryArray(key, 8);
    std::vector<unsigned char> bits = ToBinaryArray(block, 8);
    des(keyBits.data(), bits.data(), encrypt ? 1 : 0);
    std::vector<unsigned char> result = BinaryToArray(bits.data(), 64);
    Copy(block, result.data(), 8);
}

// Example: A1 gives 1 0 1 0 0 0 0 1. A count of zero or less gives an empty vector.
std::vector<unsigned char> ToBinaryArray(const unsigned char* bytes, int n) {
    std::vector<unsigned char> bits;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 8; ++k) bits.push_back((bytes[i] >> (7 - k)) & 1);
    }
    return bits;
}

std::vector<unsigned char> BinaryToArray(const unsigned char* bits, int n) {
    // A count that is not positive gives no bytes; without the test a negative one would turn into
    // a huge size. Bits beyond the last full byte are dropped: 70 entries give 8 bytes.
    std::vector<unsigned char> bytes(n > 0 ? static_cast<std::size_t>(n / 8) : 0, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (int k = 0; k < 8; ++k) {
            if (bits[8 * i + k] == 1) bytes[i] |= static_cast<unsigned char>(0x80 >> k);
        }
    }
    return bytes;
}

}  // namespace protocol
