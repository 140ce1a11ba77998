/*
 * Checks five CRC models against known values, first at compile time for two of them, then at run
 * time for the whole input and for every way to cut it in two. Each model offers compute for a
 * whole buffer, or init, update and finish for a stream; both ways must agree. Two further tests
 * cover the HDLC residue and the detection of single-bit errors.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "crc.h"

namespace {

// Spelled as single characters so that sizeof gives 9; a string literal would add its terminating
// zero to the sum.
constexpr unsigned char kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// The tables are built at compile time, so the check values can be proved there too.
static_assert(tools::Crc16X25::compute(kCheckInput, sizeof kCheckInput) == 0x906E);
static_assert(tools::Crc8Maxim::compute(kCheckInput, sizeof kCheckInput) == 0xA1);

template <typename Model>
unsigned computeOf(const std::string& text) {
    return Model::compute(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Feeds the text in two pieces through update and finish.
template <typename Model>
unsigned computeInPieces(const std::string& text, std::size_t split) {
    // The register passes from one update to the next unfinished; finish may come only once, after
    // the last piece, since it can alter the register.
    auto bytes = reinterpret_cast<const unsigned char*>(text.data());
    auto reg = Model::update(Model::init, bytes, split);
    return Model::finish(Model::update(reg, bytes + split, text.size() - split));
}

// Plain function pointers and unsigned results let models with 8-bit and 16-bit registers share
// one table.
struct ModelCase {
    const char* name;
    unsigned (*whole)(const std::string&);
    unsigned (*pieces)(const std::string&, std::size_t);
    unsigned checkValue;
    unsigned ofEmpty;
};

template <typename Model>
ModelCase caseOf(const char* name, unsigned checkValue, unsigned ofEmpty) {
    return {name, &computeOf<Model>, &computeInPieces<Model>, checkValue, ofEmpty};
}

TEST(CrcModels, EachModelGivesItsCatalogueCheckValueWholeOrInPieces) {
    const ModelCase cases[] = {
        caseOf<tools::Crc16X25>("CRC-16/X-25", 0x906E, 0x0000),
        caseOf<tools::Crc16Arc>("CRC-16/ARC", 0xBB3D, 0x0000),
        caseOf<tools::Crc16Xmodem>("CRC-16/XMODEM", 0x31C3, 0x0000),
        caseOf<tools::Crc16Modbus>("CRC-16/MODBUS", 0x4B37, 0xFFFF),
        caseOf<tools::Crc8Maxim>("CRC-8/MAXIM", 0xA1, 0x00),
    };
    const std::string input = "123456789";
    for (const auto& c : cases) {
        EXPECT_EQ(c.whole(input), c.checkValue) << c.name;
        EXPECT_EQ(c.whole(""), c.ofEmpty) << c.name;
        // Splits 0 and 9 make one piece empty, which must leave the register unchanged.
        for (std::size_t split = 0; split <= input.size(); ++split) {
            EXPECT_EQ(c.pieces(input, split), c.checkValue) << c.name << " split at " << split;
        }
    }
}

TEST(CrcModels, TheHdlcCheckSequenceAppendedLowByteFirstLeavesTheGoodResidue) {
    // The last two bytes are room for the check sequence, computed over the first five only. It
    // comes out as 0x010F, so 0x0F goes in first, then 0x01.
    unsigned char frame[] = {0xA0, 0x07, 0x03, 0x21, 0x93, 0, 0};
    std::uint16_t fcs = tools::Crc16X25::compute(frame, 5);
    frame[5] = static_cast<unsigned char>(fcs & 0xFF);
    frame[6] = static_cast<unsigned char>(fcs >> 8);
    // Uses update without finish, because the residue 0xF0B8 is the value of the raw register.
    EXPECT_EQ(tools::Crc16X25::update(tools::Crc16X25::init, frame, sizeof frame), 0xF0B8);
    EXPECT_EQ(frame[5], 0x0F);  // the SNRM frame 7E A0 07 03 21 93 0F 01 7E
    EXPECT_EQ(frame[6], 0x01);
}

TEST(CrcModels, AnySingleBitErrorChangesTheSixteenBitChecks) {
    unsigned char data[32];
    for (unsigned i = 0; i < sizeof data; ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
    const unsigned arc = tools::Crc16Arc::compute(data, sizeof data);
    const unsigned xmodem = tools::Crc16Xmodem::compute(data, sizeof data);
    // Walks all 256 bits: bit 13 is mask 0x20 in byte 1. The second XOR restores the byte, so each
    // round differs from the original by one bit only.
    for (unsigned bit = 0; bit < 8 * sizeof data; ++bit) {
        data[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        EXPECT_NE(tools::Crc16Arc::compute(data, sizeof data), arc) << bit;
        EXPECT_NE(tools::Crc16Xmodem::compute(data, sizeof data), xmodem) << bit;
        data[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    }
}

}  // namespace
