// The DES block cipher against the published FIPS 46 / NBS test vectors and,
// on random keys and blocks, against OpenSSL's single DES.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "des.h"
#include "helpers/openssl_des.h"

namespace {

using Block = std::array<unsigned char, 8>;

// Needs at least 16 hex digits, as each pass reads two without checking for the end of the text:
// "85E8..." gives 0x85, then 0xE8. Text that is not hex makes stoi throw.
Block hex(const char* text) {
    Block b{};
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(std::stoi(std::string(text + 2 * i, 2), nullptr, 16));
    return b;
}

// The block comes by value because desBlock works in place, so the caller's block keeps its
// contents and can be used again.
Block run(const Block& key, Block block, bool encrypt) {
    protocol::desBlock(key.data(), block.data(), encrypt);
    return block;
}

struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published vectors: the worked example, the NBS validation set's
// variable-plaintext, variable-key and permutation entries, and "Now is t".
const Vector kVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
    {"0101010101010101", "166B40B44ABA4BD6", "0000000000000001"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"0101010101010102", "0000000000000000", "869EFD7F9F265A09"},
    {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
};

TEST(Des, PublishedVectorsHoldBothWaysWhateverTheKeyParity) {
    for (const Vector& v : kVectors) {
        for (unsigned char parity : {0x00, 0x01}) {
            Block key = hex(v.key);
            // DES leaves the low bit of each key byte out of the key schedule. Flipping it, 0x13
            // to 0x12 for instance, must therefore change no result; the pass with 0x00 keeps the
            // key as published.
            for (unsigned char& b : key) b ^= parity;
            EXPECT_EQ(hex(v.cipher), run(key, hex(v.plain), true)) << v.key << " parity " << int(parity);
            EXPECT_EQ(hex(v.plain), run(key, hex(v.cipher), false)) << v.key << " parity " << int(parity);
        }
    }
}

TEST(Des, BitArraysConvertMostSignificantBitFirst) {
    const unsigned char bytes[] = {0xA5, 0x01};
    // 0xA5 is 1010 0101 and 0x01 is 0000 0001, so an order with the lowest bit first would show up
    // in both bytes.
    std::vector<unsigned char> bits = protocol::ToBinaryArray(bytes, 2);
    EXPECT_EQ((std::vector<unsigned char>{1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}), bits);
    EXPECT_TRUE(protocol::ToBinaryArray(bytes, 0).empty());

    // Twelve entries make one byte; an entry of 2 reads as a clear bit.
    const unsigned char twelve[] = {1, 2, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1};
    // The first eight entries read as 1011 0001, which is 0xB1; the four ones left over are
    // dropped, not padded into a second byte.
    EXPECT_EQ((std::vector<unsigned char>{0xB1}), protocol::BinaryToArray(twelve, 12));
}

TEST(Des, PermutationInPlaceReadsEveryEntryBeforeWritingOne) {
    unsigned char entries[4] = {10, 20, 30, 40};
    const unsigned char reverse[4] = {4, 3, 2, 1};
    // The table counts from 1, so its first entry, 4, fetches 40. Writing while reading would
    // already have put 40 over the 10 by the time the last entry is fetched, leaving 40 there as
    // well.
    protocol::Permutation(entries, nullptr, 4, reverse);
    EXPECT_EQ(40, entries[0]);
    EXPECT_EQ(10, entries[3]);
}

TEST(Des, AgreesWithOpenSslOnRandomKeysAndBlocksBothWays) {
    testing_support::OpenSslDes reference;
    ASSERT_TRUE(reference.ready());
    // The fixed seed repeats the same pairs on each run of a build, so the pair number in a
    // failure is enough to find it again.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 2000; ++i) {
        Block key{}, block{};
        for (unsigned char& b : key) b = static_cast<unsigned char>(byte(random));
        for (unsigned char& b : block) b = static_cast<unsigned char>(byte(random));
        // Decryption gets the same random block, not the result of the encryption, so each
        // direction is compared with OpenSSL on its own and two errors cannot cancel out.
        for (bool encrypt : {true, false}) {
            ASSERT_EQ(reference.run(key, block, encrypt), run(key, block, encrypt)) << "pair " << i;
        }
    }
}

}  // namespace
