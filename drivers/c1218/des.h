#pragma once

// The DES block cipher (FIPS 46), one 64-bit block at a time, on bit arrays:
// one byte per bit, each 0 or 1, most significant bit of each byte first, so
// entry 0 is the standard's bit 1. The A1800 logon enciphers its meter's
// ticket with it, the EPQS and LZQM drivers their time-correction challenge.
//
// Usage:
//   unsigned char key[8] = ..., block[8] = ...;
//   protocol::desBlock(key, block, true);       // block now holds the ciphertext
// or on bit arrays:
//   std::vector<unsigned char> k = protocol::ToBinaryArray(key, 8), d = protocol::ToBinaryArray(block, 8);
//   protocol::des(k.data(), d.data(), 1);
//   std::vector<unsigned char> cipher = protocol::BinaryToArray(d.data(), 64);
// Nothing is kept between calls: the key schedule lives inside each call, so
// calls may run at the same time.

#include <vector>

namespace protocol {

// key and data are 64-entry bit arrays; data is replaced by its encryption
// when mode is not 0, by its decryption when it is 0. The key's parity bits
// (entries 7, 15, ..., 63) are not used.
void des(const unsigned char* key, unsigned char* data, int mode);

// The same on 8-byte blocks.
void desBlock(const unsigned char* key, unsigned char* block, bool encrypt);

// dst[k] = src[table[k] - 1] for k < n; with src null dst is permuted in
// place (n and the table's positions at most 64).
void Permutation(unsigned char* dst, const unsigned char* src, unsigned char n, const unsigned char* table);
// a[k] ^= b[k] for k < n.
void Xor(unsigned char* a, const unsigned char* b, unsigned char n);
// Copies n entries.
void Copy(unsigned char* dst, const unsigned char* src, unsigned char n);
// One S-box: the 6 entries of in (row b0 b5, column b1..b4) give the 4 bits
// of the box's value in out[0..3], most significant first.
void SBoxes(unsigned char* out, const unsigned char* in, const unsigned char* box);

// 8n bit entries from n bytes.
std::vector<unsigned char> ToBinaryArray(const unsigned char* bytes, int n);
// n / 8 bytes from n bit entries; an entry equal to 1 sets its bit, any other
// value leaves it clear.
std::vector<unsigned char> BinaryToArray(const unsigned char* bits, int n);

}  // namespace protocol
