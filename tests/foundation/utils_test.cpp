/*
 * Checks the static conversion helpers of Converter: numbers read from and written to byte
 * buffers, hex and separated text, numbers to and from text, rounding, and the comparison of two
 * moments. The tests call the helpers directly with literal inputs and compare against literal
 * results, mostly from tables of cases walked in a loop, with SCOPED_TRACE or a streamed text
 * naming the failing case. No fixture or global state links the tests, so they can run in any
 * order. Inside a test, though, a buffer or string is often reused, and a later expectation may
 * rest on what an earlier call left there.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils.h"

using tools::Converter;
using Bytes = std::vector<unsigned char>;

namespace {

// One buffer and the four readings expected at the same position. The readings are long long so
// that both -1 and 4294967295 fit without wrapping.
struct IntegerCase {
    Bytes bytes;
    int pos;
    long long int16, ushort, int32, uint32;
};

TEST(ConverterBytes, IntegersAreReadLeastSignificantByteFirst) {
    // The third case starts at position 2, past two zero bytes: 34 12 00 80 gives 0x80001234,
    // which is 2147488308 unsigned and, less 2^32, -2147478988 signed.
    const IntegerCase cases[] = {
        {{0x01, 0x02, 0x03, 0x04}, 0, 0x0201, 0x0201, 0x04030201, 0x04030201},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0, -1, 65535, -1, 4294967295LL},
        {{0x00, 0x00, 0x34, 0x12, 0x00, 0x80}, 2, 0x1234, 0x1234, INT32_C(-2147478988), 2147488308LL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        EXPECT_EQ(Converter::GetInt16(c.bytes.data(), c.pos), c.int16);
        EXPECT_EQ(Converter::GetUShort(c.bytes.data(), c.pos), c.ushort);
        EXPECT_EQ(Converter::GetInt32(c.bytes.data(), c.pos), c.int32);
        EXPECT_EQ(Converter::GetUInt32(c.bytes.data(), c.pos), c.uint32);
        // The overloads without a position read from the first byte, so they can be held only
        // against cases at position 0.
        if (c.pos == 0) {
            EXPECT_EQ(Converter::GetInt16(c.bytes.data()), c.int16);
            EXPECT_EQ(Converter::GetUShort(c.bytes.data()), c.ushort);
            EXPECT_EQ(Converter::GetInt32(c.bytes.data()), c.int32);
            EXPECT_EQ(Converter::GetUInt32(c.bytes.data()), c.uint32);
        }
    }
    // The last byte, 0x88, becomes the highest one and sets the sign bit, so the expected value is
    // negative.
    Bytes eight{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    EXPECT_EQ(Converter::GetInt64(eight.data()), static_cast<std::int64_t>(0x8807060504030201ULL));
}

TEST(ConverterBytes, FloatsAndDoublesAreRead) {
    // The 0xAA in front must be skipped by position 1; the rest is 0x3F800000 read from the low
    // byte up, which is 1.0f.
    Bytes single{0xAA, 0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(Converter::getShortFloat(single.data(), 1), 1.0f);

    // The upper half of the double comes first.
    Bytes one{0x00, 0x00, 0xF0, 0x3F, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Converter::getDouble(one.data(), 0), 1.0);
    // The fifth byte is the lowest one of the lower half. Setting it to 1 moves the value by a
    // single unit in the last place, so swapped halves could not pass unnoticed.
    Bytes oneAndAnUlp{0x00, 0x00, 0xF0, 0x3F, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(Converter::getDouble(oneAndAnUlp.data(), 0), std::nextafter(1.0, 2.0));
}

TEST(ConverterBytes, ValuesAreWrittenLeastSignificantByteFirst) {
    // The 0xEE filling shows that just the four bytes from position 1 change and the neighbours on
    // both sides stay.
    Bytes buf(10, 0xEE);
    Converter::Int32ToUInt8Arr(0x04030201, buf.data(), 1);
    EXPECT_EQ(buf, (Bytes{0xEE, 0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

    buf.assign(4, 0);
    // In two's complement -2 is 0xFFFFFFFE, so the low byte FE comes first.
    Converter::Int32ToUInt8Arr(-2, buf.data(), 0);
    EXPECT_EQ(buf, (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    Converter::UInt32ToUInt8Arr(0xA1B2C3D4u, buf.data(), 0);
    EXPECT_EQ(buf, (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
    Converter::FloatToUInt8Arr(1.0f, buf.data(), 0);
    EXPECT_EQ(buf, (Bytes{0x00, 0x00, 0x80, 0x3F}));

    buf.assign(3, 0xEE);
    Converter::UShortToUInt8Arr(0x1234, buf.data(), 1);
    EXPECT_EQ(buf, (Bytes{0xEE, 0x34, 0x12}));

    // A plain little-endian double, unlike the layout getDouble reads.
    buf.assign(8, 0xEE);
    Converter::DoubleToUInt8Arr(1.0, buf.data(), 0);
    EXPECT_EQ(buf, (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}));
}

TEST(ConverterBytes, WrittenValuesReadBack) {
    Bytes buf(8);
    // Position 2, and 3 below, leave the value unaligned, while its four bytes still end inside
    // the eight of the buffer. Comparing floats with == is right here, because the bytes are
    // copied and nothing is rounded.
    for (float value : {0.0f, -1.5f, 3.14159f, 1e-30f, -7.25e12f}) {
        Converter::FloatToUInt8Arr(value, buf.data(), 2);
        EXPECT_EQ(Converter::getShortFloat(buf.data(), 2), value);
    }
    for (int value : {0, 1, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        Converter::Int32ToUInt8Arr(value, buf.data(), 3);
        EXPECT_EQ(Converter::GetInt32(buf.data(), 3), value);
    }
}

// Exactly sized buffers: the sanitizer catches any read past the end.
TEST(ConverterBytes, CheckedGettersGiveZeroInsteadOfReadingPastTheEnd) {
    Bytes four{0x01, 0x02, 0x03, 0x04};
    const unsigned char* p = four.data();
    EXPECT_EQ(Converter::GetInt32Checked(p, 4, 0), 0x04030201);
    EXPECT_EQ(Converter::GetUInt32Checked(p, 4, 0), 0x04030201u);
    EXPECT_EQ(Converter::GetInt16Checked(p, 4, 2), 0x0403);
    EXPECT_EQ(Converter::GetUShortChecked(p, 4, 2), 0x0403);

    // A read fits when position plus width is at most the length: here 1 + 4 is 5, more than 4, so
    // the result is zero.
    EXPECT_EQ(Converter::GetInt32Checked(p, 4, 1), 0);
    EXPECT_EQ(Converter::GetUInt32Checked(p, 4, 1), 0u);
    EXPECT_EQ(Converter::GetInt16Checked(p, 4, 3), 0);
    // A position equal to the length is already outside.
    EXPECT_EQ(Converter::GetUShortChecked(p, 4, 4), 0);
    EXPECT_EQ(Converter::GetInt16Checked(p, 4, -1), 0);
    // The getter goes by the length it is told: the buffer holds four bytes, but with 3 given a
    // float no longer fits.
    EXPECT_EQ(Converter::getShortFloatChecked(p, 3, 0), 0.0f);
    EXPECT_EQ(Converter::GetInt32Checked(nullptr, 4, 0), 0);

    Bytes eight{0x00, 0x00, 0xF0, 0x3F, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Converter::getDoubleChecked(eight.data(), 8, 0), 1.0);
    EXPECT_EQ(Converter::getDoubleChecked(eight.data(), 8, 1), 0.0);
    // The same bytes that make 1.0 as a double give 0x3FF00000 here, since the 64-bit integer is
    // read plainly from the low byte up, without the swapped halves.
    EXPECT_EQ(Converter::GetInt64Checked(eight.data(), 8, 0), 0x3FF00000LL);
    EXPECT_EQ(Converter::GetInt64Checked(eight.data(), 7, 0), 0);
    // Position plus 8 would overflow an int here, so the bounds check must not depend on such a
    // sum.
    EXPECT_EQ(Converter::GetInt64Checked(eight.data(), 8, std::numeric_limits<int>::max()), 0);
}

// Exactly sized buffers again: reads at the last fitting position and one past it.
TEST(ConverterBytes, BigEndianCheckedGettersReadAtTheEndAndGiveZeroPastIt) {
    // Nine bytes, so that reads of 2, 4 and 8 bytes end exactly at the end from positions 7, 5 and
    // 1. The high bit of the first byte serves the signed reads below.
    const Bytes bytes{0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFE};
    const unsigned char* p = bytes.data();
    const std::size_t n = bytes.size();
    // The getters differ in return type, so each is wrapped in a lambda without captures, which
    // converts to this one function pointer type and widens the result to 64 bits.
    struct Case {
        const char* what;
        int pos;
        std::uint64_t (*read)(const unsigned char*, std::size_t, int);
        std::uint64_t atPos;
    };
    const Case cases[] = {
        {"ushort at end", 7, [](const unsigned char* b, std::size_t l, int q) -> std::uint64_t {
             return Converter::GetUShortBigEndianChecked(b, l, q); }, 0x07FE},
        {"uint32 at end", 5, [](const unsigned char* b, std::size_t l, int q) -> std::uint64_t {
             return Converter::GetUInt32BigEndianChecked(b, l, q); }, 0x050607FE},
        {"uint64 at end", 1, [](const unsigned char* b, std::size_t l, int q) -> std::uint64_t {
             return Converter::GetUInt64BigEndianChecked(b, l, q); }, 0x01020304050607FEull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.read(p, n, c.pos), c.atPos) << c.what;
        // One position further the last byte of the value would lie outside the buffer; the whole
        // result is then zero, not a partly read number.
        EXPECT_EQ(c.read(p, n, c.pos + 1), 0u) << c.what << " one past";
        EXPECT_EQ(c.read(p, n, -1), 0u) << c.what << " negative";
        EXPECT_EQ(c.read(nullptr, n, 0), 0u) << c.what << " null";
    }
    EXPECT_EQ(Converter::GetInt16BigEndianChecked(p, n, 7), 0x07FE);
    // The bytes 80 01 make 0x8001, that is 32769 - 65536 = -32767.
    EXPECT_EQ(Converter::GetInt16BigEndianChecked(p, n, 0), -32767);
    EXPECT_EQ(Converter::GetInt32BigEndianChecked(p, n, 0), std::int32_t(0x80010203));
    EXPECT_EQ(Converter::GetInt32BigEndianChecked(p, n, 6), 0);

    // 0x3FC00000 with the high byte first is 1.5f; with length 3 it no longer fits.
    const Bytes oneAndAHalf{0x3F, 0xC0, 0x00, 0x00};
    EXPECT_EQ(Converter::getFloatBigEndianChecked(oneAndAHalf.data(), 4, 0), 1.5f);
    EXPECT_EQ(Converter::getFloatBigEndianChecked(oneAndAHalf.data(), 3, 0), 0.0f);

    // The last argument is the width in bytes: one byte at position 8 is the last that fits, and
    // three from position 6 give 0x0607FE.
    EXPECT_EQ(Converter::GetUIntBigEndianChecked(p, n, 8, 1), 0xFEu);
    EXPECT_EQ(Converter::GetUIntBigEndianChecked(p, n, 9, 1), 0u);
    EXPECT_EQ(Converter::GetUIntBigEndianChecked(p, n, 6, 3), 0x0607FEu);
    EXPECT_EQ(Converter::GetUIntBigEndianChecked(p, n, 0, 0), 0u);
    // Nine bytes are there to read, so it is the width that is refused, being more than a 64-bit
    // value holds. Widths of zero and below give zero as well.
    EXPECT_EQ(Converter::GetUIntBigEndianChecked(p, n, 0, 9), 0u);
    EXPECT_EQ(Converter::GetUIntBigEndianChecked(p, n, 0, -1), 0u);
}

TEST(ConverterBytes, BlockCopyCopiesFromAndToPositions) {
    Bytes src{1, 2, 3, 4, 5};
    Bytes dst(4, 0);
    // The arguments after the buffers are the start in the source and the count: three bytes from
    // position 2. The fourth byte of the target keeps its zero.
    Converter::blockCopy(src.data(), dst.data(), 2, 3);
    EXPECT_EQ(dst, (Bytes{3, 4, 5, 0}));
    // The optional last argument is the position in the target. The leading 3, 4 are left over
    // from the copy above.
    Converter::blockCopy(src.data(), dst.data(), 0, 2, 2);
    EXPECT_EQ(dst, (Bytes{3, 4, 1, 2}));
}

// Digits are taken in pairs from the right, and missing ones on the left count as zero: "1A2" for
// two bytes gives A2, then 01. A character that is not a digit or an upper case hex letter counts
// as F, so "g9" gives F9 and no error is reported.
TEST(ConverterHex, BytesAreFilledFromTheEndOfTheText) {
    const struct {
        std::string hex;
        int n;
        Bytes bytes;
    } cases[] = {
        {"1A2", 2, {0x01, 0xA2}},
        {"1a", 1, {0x1F}},       // lower case counts as F
        {"0E", 1, {0x0E}},
        {"FF", 1, {0xFF}},
        {"g9", 1, {0xF9}},
        {"", 2, {0x00, 0x00}},
        {"12345678", 2, {0x56, 0x78}},  // only the last 2n characters
        {"ABCD", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(Converter::parseHexStr(c.hex, c.n), c.bytes);
    }
}

TEST(ConverterSplit, SplitsAtTheFirstSeparatorAndAppends) {
    std::string left = "x", right = "y";
    Converter::splitstring("a_b_c", "_", left, right);
    EXPECT_EQ(left, "xa");
    EXPECT_EQ(right, "yb_c");

    // Without a separator the text replaces the left string and empties the right one, unlike the
    // appending above: the "xa" and "yb_c" left by the first call are gone.
    Converter::splitstring("abc", "_", left, right);
    EXPECT_EQ(left, "abc");
    EXPECT_EQ(right, "");

    // Empty text changes neither string, so a caller that reuses them still sees the old values.
    left = "kept", right = "kept";
    Converter::splitstring("", "_", left, right);
    EXPECT_EQ(left, "kept");
    EXPECT_EQ(right, "kept");

    left.clear(), right.clear();
    Converter::splitstring("key::value", "::", left, right);
    EXPECT_EQ(left, "key");
    EXPECT_EQ(right, "value");
}

TEST(ConverterSplit, ListHoldsTheNonEmptyPieces) {
    using Pieces = std::list<std::string>;
    // Empty text gives a null pointer, whereas text made only of separators gives an empty list.
    // Callers must check the pointer before using the list.
    EXPECT_EQ(Converter::splitstring("", "_"), nullptr);
    // A separator of several characters matches only as a whole, so the single ";" in "22;333"
    // stays. An empty separator leaves the text in one piece.
    const struct {
        std::string text, sep;
        Pieces pieces;
    } cases[] = {
        {"abc", "_", {"abc"}},
        {"a__b_", "_", {"a", "b"}},
        {"_a_b", "_", {"a", "b"}},
        {"___", "_", {}},
        {"1;;22;333", ";;", {"1", "22;333"}},
        {"a_b", "", {"a_b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " at " + c.sep);
        auto pieces = Converter::splitstring(c.text, c.sep);
        // An ASSERT, because the next line dereferences the pointer.
        ASSERT_NE(pieces, nullptr);
        EXPECT_EQ(*pieces, c.pieces);
    }
}

TEST(ConverterNumbers, LeadingNumbersAreReadAndNoNumberGivesZero) {
    // Reading stops at the first character that cannot continue the number, and this differs by
    // type: "1e3" is 1 as an integer but 1000 as a float.
    const struct {
        std::string text;
        int integer;
        float real;
    } cases[] = {
        {"12abc", 12, 12.0f},
        {"  -7", -7, -7.0f},
        {"+5", 5, 5.0f},
        {"3.5", 3, 3.5f},
        {" -2.25x", -2, -2.25f},
        {"1e3", 1, 1000.0f},
        {"", 0, 0.0f},
        {"abc", 0, 0.0f},
        {"-", 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Converter::GetInt32s(c.text), c.integer);
        EXPECT_EQ(Converter::StrToFloat(c.text), c.real);
    }
}

TEST(ConverterNumbers, ToStringWritesAsAStreamDoes) {
    EXPECT_EQ(Converter::ToString(-5), "-5");
    EXPECT_EQ(Converter::ToString(4000000000u), "4000000000");
    EXPECT_EQ(Converter::ToString(static_cast<short>(-32768)), "-32768");
    EXPECT_EQ(Converter::ToString(static_cast<unsigned short>(65535)), "65535");
    EXPECT_EQ(Converter::ToString(-1234567890123L), "-1234567890123");
    EXPECT_EQ(Converter::ToString(std::numeric_limits<long long>::min()), "-9223372036854775808");
    EXPECT_EQ(Converter::ToString(3.5f), "3.5");
    EXPECT_EQ(Converter::ToString(1234567.0f), "1.23457e+06");
    EXPECT_EQ(Converter::ToString(0.1), "0.1");
    EXPECT_EQ(Converter::ToString(1234567.0), "1.23457e+06");
    EXPECT_EQ(Converter::ToString(-0.000012345678), "-1.23457e-05");
    // Six significant digits, halves to even, and the texts of the specials.
    const struct {
        // 999999.5 lies halfway between two values of six digits; rounding to even carries it to
        // 1000000, which needs seven digits and so switches to the exponent form. 123456.5 goes
        // down to the even 123456.
        double value;
        const char* text;
    } reals[] = {
        {0.0, "0"},           {-0.0, "-0"},         {1e-5, "1e-05"},
        {100000.0, "100000"}, {123456.5, "123456"}, {999999.5, "1e+06"},
        {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    // Comparing texts tells -0.0 from 0.0 and lets NaN be checked, which is equal to nothing as a
    // number.
    for (const auto& c : reals) EXPECT_EQ(Converter::ToString(c.value), c.text) << c.text;
    EXPECT_EQ(Converter::ToString(0.1f), "0.1");
}

TEST(ConverterNumbers, FloatToIntRoundsHalvesAwayFromZero) {
    // Values beyond long long stop at its limits and NaN gives 0. A bare cast of these would be
    // undefined behaviour, so they need handling before the conversion.
    const struct {
        float value;
        long long result;
    } cases[] = {
        {2.5f, 3}, {-2.5f, -3}, {2.49f, 2}, {-2.49f, -2}, {0.5f, 1}, {-0.5f, -1}, {0.0f, 0},
        {4294967040.0f, 4294967040LL},   // beyond int: callers cut to the width they send
        {1e30f, std::numeric_limits<long long>::max()},
        {-1e30f, std::numeric_limits<long long>::min()},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Converter::FloatToInt(c.value), c.result);
    }
}

TEST(ConverterNumbers, RoundKeepsTheGivenDecimals) {
    EXPECT_DOUBLE_EQ(Converter::round(3.14159, 2), 3.14);
    // 0.125 is exact in binary, so this is a true half, and it goes away from zero on both sides.
    EXPECT_DOUBLE_EQ(Converter::round(0.125, 2), 0.13);
    EXPECT_DOUBLE_EQ(Converter::round(-0.125, 2), -0.13);
    EXPECT_DOUBLE_EQ(Converter::round(2.5, 0), 3.0);
    EXPECT_DOUBLE_EQ(Converter::round(1234.5678, 3), 1234.568);
    // Scaling 1e300 by 10^20 would overflow to infinity; the value must come back unchanged
    // instead.
    EXPECT_DOUBLE_EQ(Converter::round(1e300, 20), 1e300);
}

TEST(ConverterTime, CompareTimeSortsTheDifferenceIntoThreeBands) {
    const long base = 1382439909;
    // With the limits 60 and 5, a distance under 5 gives 1, from 5 to 59 gives 0, and from 60 on
    // gives -1. The sign of the difference does not matter: 3 and -3 both give 1.
    const struct {
        long difference;
        int result;
    } cases[] = {{10, 0}, {-10, 0}, {3, 1}, {-3, 1}, {0, 1}, {5, 0}, {59, 0}, {60, -1}, {-600, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.difference);
        EXPECT_EQ(Converter::compareTime(base, base + c.difference, 60, 5), c.result);
    }
}

}  // namespace
