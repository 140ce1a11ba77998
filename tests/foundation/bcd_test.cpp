/*
 * Checks the conversions between packed decimal bytes and numbers, from single bytes through byte
 * pairs to runs of nibbles. They differ in what a nibble above 9 does: the arithmetic rule counts
 * it at its value, the other rule ends the number there. Input that cannot be converted gives 0,
 * the same result as a real zero.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bcd.h"

using tools::BcdOrder;

namespace {

// 0x1A is 1 * 10 + 10 = 20 by arithmetic, but 1 when reading stops at the A. 0xA5 stops at once
// and gives 0.
TEST(Bcd, TheTwoNibbleRulesReadEachByteTheirOwnWay) {
    struct Case {
        unsigned char byte;
        int arithmetic;
        int upToNonDigit;
    };
    const Case cases[] = {
        {0x00, 0, 0},   {0x09, 9, 9},     {0x10, 10, 10}, {0x59, 59, 59},   {0x99, 99, 99},
        {0x1A, 20, 1},  {0x5A, 60, 5},    {0xA5, 105, 0}, {0xFF, 165, 0},   {0x0F, 15, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools::bcdByteArithmetic(c.byte), c.arithmetic) << std::hex << int(c.byte);
        EXPECT_EQ(tools::bcdByteUpToNonDigit(c.byte), c.upToNonDigit) << std::hex << int(c.byte);
    }
}

TEST(Bcd, EveryTwoDigitNumberSurvivesTheRoundTrip) {
    for (int value = 0; value <= 99; ++value) {
        unsigned char byte = tools::toBcdByte(value);
        EXPECT_EQ(tools::bcdByteArithmetic(byte), value);
        EXPECT_EQ(tools::bcdByteUpToNonDigit(byte), value);
    }
    // Pins the byte itself, which the round trip alone would not.
    EXPECT_EQ(tools::toBcdByte(59), 0x59);
}

TEST(Bcd, DigitPairsReadInEitherByteOrder) {
    const std::vector<unsigned char> lzqmField{0x12, 0x34, 0x56, 0x00, 0x00, 0x00};
    EXPECT_EQ(tools::bcdDigitPairsToNumber(lzqmField.data(), 6, BcdOrder::LeastSignificantFirst), 563412u);
    EXPECT_EQ(tools::bcdDigitPairsToNumber(lzqmField.data(), 6, BcdOrder::MostSignificantFirst), 123456000000u);

    const std::vector<unsigned char> full(9, 0x99);
    EXPECT_EQ(tools::bcdDigitPairsToNumber(full.data(), 9, BcdOrder::MostSignificantFirst),
              999999999999999999u);
    const unsigned char withHexNibble[] = {0x01, 0x1A};
    // Pairs follow the arithmetic rule: 1 * 100 + 20 = 120.
    EXPECT_EQ(tools::bcdDigitPairsToNumber(withHexNibble, 2, BcdOrder::MostSignificantFirst), 120u);
}

// Nine bytes, 18 digits, are accepted above; ten are refused whatever they hold, since 20 digits
// can exceed 64 bits.
TEST(Bcd, DigitPairsGiveZeroForInputThatHoldsNoNumber) {
    const std::vector<unsigned char> ten(10, 0x11);
    EXPECT_EQ(tools::bcdDigitPairsToNumber(nullptr, 3, BcdOrder::MostSignificantFirst), 0u);
    EXPECT_EQ(tools::bcdDigitPairsToNumber(ten.data(), 0, BcdOrder::MostSignificantFirst), 0u);
    EXPECT_EQ(tools::bcdDigitPairsToNumber(ten.data(), -1, BcdOrder::LeastSignificantFirst), 0u);
    EXPECT_EQ(tools::bcdDigitPairsToNumber(ten.data(), 10, BcdOrder::LeastSignificantFirst), 0u);
}

TEST(Bcd, NibblesReadAsDecimalUpToTheFirstNonDigit) {
    const unsigned char bytes[] = {0x12, 0x3A, 0x45, 0x99};
    struct Case {
        int first;
        int count;
        std::uint64_t number;
    };
    // Positions count nibbles from 0, high nibble first: 4 and 3 select 4, 5, 9. A count of 20
    // gives 0 although the run starts with digits.
    const Case cases[] = {
        {0, 3, 123u}, {0, 5, 123u}, {4, 3, 459u}, {5, 1, 5u}, {3, 1, 0u}, {4, 4, 4599u},
        {0, 0, 0u},   {-1, 2, 0u},  {0, 20, 0u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tools::bcdNibblesUpToNonDigit(bytes, c.first, c.count), c.number) << c.first << " " << c.count;
    }
    EXPECT_EQ(tools::bcdNibblesUpToNonDigit(nullptr, 0, 2), 0u);
    const std::vector<unsigned char> digits(10, 0x99);
    // Nineteen nines still fit in 64 unsigned bits.
    EXPECT_EQ(tools::bcdNibblesUpToNonDigit(digits.data(), 0, 19), 9999999999999999999u);
}

}  // namespace
