// The A1140 message codec and checksums, on the byte examples of the meter's
// protocol: message kinds, block check, hexadecimal and BCD forms, the
// meter's wall-clock seconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "a1140_utils.h"
#include "iohandler.h"
#include "temp_root.h"

namespace {

using protocol::Frame;
using protocol::MFormat;
using testing_support::localTime;
namespace Util = protocol::Util;

// Frame takes a pointer and an int length, so zero bytes such as 0x00 in a packet survive; a C
// string would end at the first one.
Frame bytes(const std::vector<unsigned char>& b) { return Frame(b.data(), static_cast<int>(b.size())); }

// Copies a frame into a vector so that EXPECT_EQ can compare and print it. An empty frame takes
// the other branch, so its value pointer is never used.
std::vector<unsigned char> vec(const Frame& f) {
    return f.getSize() ? std::vector<unsigned char>(f.getValue(), f.getValue() + f.getSize())
                       : std::vector<unsigned char>();
}

Frame chars(const std::string& s) { return Util::text(s); }

class A1140Codec : public ::testing::Test {
protected:
    // A POSIX rule, independent of the host's own zone: two hours ahead of UTC in winter, three
    // from the last Sunday of March to the last Sunday of October. The literal expected values of
    // the time tests rest on it.
    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
};

TEST_F(A1140Codec, BuildsTheOutgoingMessages) {
    // The check skips the leading SOH: 42 xor 30 is 72, xor 03 is 71. With the 01 included it
    // would be 70.
    EXPECT_EQ(vec(Util::BCC(bytes({0x01, 0x42, 0x30, 0x03}))), (std::vector<unsigned char>{0x71}));
    EXPECT_EQ(Util::BCC(Frame()).getSize(), 0);

    const std::vector<unsigned char> breakFrame{0x01, 0x42, 0x30, 0x03, 0x71};
    // The break message is fixed, so the parts passed in must not show up in it.
    EXPECT_EQ(vec(Util::encryptMessage(protocol::mfBreak, {chars("junk"), chars("more")})), breakFrame);
    EXPECT_EQ(Util::str(Util::encryptMessage(protocol::mfRequest, {chars("001"), Frame()})), "/?001!\r\n");
    // The literal is split because a hex escape takes as many hex digits as follow; "\x06056"
    // would be read as one oversized character.
    EXPECT_EQ(Util::str(Util::encryptMessage(protocol::mfOptionSelect, {chars("056"), Frame()})), "\x06" "056\r\n");
    // These kinds have no outgoing form and must give an empty frame, even with both parts filled.
    for (int kind : {0, 2, 4, 5, 7, 9, -1}) {
        EXPECT_EQ(Util::encryptMessage(static_cast<MFormat>(kind), {chars("001"), chars("x")}).getSize(), 0) << kind;
    }

    // SOH R1 STX 861001(07) ETX and the exclusive or of everything from R to ETX.
    const Frame command = Util::packMessage(chars("R1"), chars("861001(07)"));
    std::string expected = "\x01" "R1\x02" "861001(07)\x03";
    unsigned char bcc = 0;
    // Starts at 1 to leave SOH out, the same range as in the BCC example above.
    for (std::size_t i = 1; i < expected.size(); ++i) bcc ^= static_cast<unsigned char>(expected[i]);
    expected += static_cast<char>(bcc & 0x7F);
    EXPECT_EQ(Util::str(command), expected);
    EXPECT_EQ(vec(Util::encryptMessage(protocol::mfCommand, {chars("R1"), chars("861001(07)")})), vec(command));
}

TEST_F(A1140Codec, ClassifiesMessagesByTheirFirstBytes) {
    struct Case {
        std::vector<unsigned char> message;
        MFormat kind;
    };
    // The first byte picks the family and the second may refine it: 06 alone is an
    // acknowledgement, 06 with more bytes an option select. After '/', a '?' makes a request and
    // another character an option select, while a lone '/' falls back to mfAck. Command and data
    // messages are classified without a valid block check.
    const Case cases[] = {
        {{}, protocol::mfNone},
        {{0x06}, protocol::mfAck},
        {{0x06, 0x30}, protocol::mfOptionSelect},
        {{0x15}, protocol::mfNak},
        {{'/', '?', '1', '!'}, protocol::mfRequest},
        {{'/', 'A', 'B', 'C', '5'}, protocol::mfOptionSelect},
        {{'/'}, protocol::mfAck},
        {{0x01, 'P', '0'}, protocol::mfCommand},
        {{0x01, 0x42, 0x30, 0x03, 0x71}, protocol::mfCommand},
        {{0x02, '(', ')'}, protocol::mfData},
        {{'X', 0x06}, protocol::mfNone},
    };
    for (const Case& c : cases) EXPECT_EQ(Util::getMessageFormat(bytes(c.message)), c.kind);
}

TEST_F(A1140Codec, DissectsCommandAndDataMessages) {
    struct Case {
        std::string message;
        std::string part0;
        std::string part1;
    };
    // A command gives the text before STX as part 0 and the text between STX and ETX as part 1. A
    // data message has no command name, so its payload moves to part 0 and part 1 stays empty. The
    // closing "X" and "q" are not real checks: splitting does not verify the block check.
    const Case cases[] = {
        {"\x01" "P0\x02" "(00)\x03" "X", "P0", "(00)"},
        {"\x02" "(0102)\x03" "X", "(0102)", ""},
        {"\x01" "R1\x02" "861001(07)", "R1", ""},         // no ETX
        {"\x01" "B0\x03" "q", "B0", "\x01" "B0"},         // no STX: the range starts at 0
        {"\x06", "", ""},
        {"\x15", "", ""},
        {"\x03\x02" "(1)", "", ""},                        // ETX before STX
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const Util::MessageParts parts = Util::decryptMessage(chars(c.message));
        EXPECT_EQ(Util::str(parts[0]), c.part0);
        EXPECT_EQ(Util::str(parts[1]), c.part1);
    }
}

TEST_F(A1140Codec, ChecksTheBlockCheckOfDataMessages) {
    Frame good = chars("\x02(0102)\x03");
    good = good + Util::BCC(good);
    EXPECT_TRUE(Util::isCheckedDataMessage(good));
    std::vector<unsigned char> spoiled = vec(good);
    spoiled.back() ^= 0x01;
    EXPECT_FALSE(Util::isCheckedDataMessage(bytes(spoiled)));
    spoiled = vec(good);
    // The last byte is the check, so end() - 2 is the ETX.
    spoiled.erase(spoiled.end() - 2);  // no ETX before the check
    EXPECT_FALSE(Util::isCheckedDataMessage(bytes(spoiled)));
    EXPECT_FALSE(Util::isCheckedDataMessage(chars("\x06")));
    EXPECT_FALSE(Util::isCheckedDataMessage(Frame()));
}

TEST_F(A1140Codec, ReadsHexadecimalAndDecimalText) {
    EXPECT_EQ(Util::toHex(chars("4F")), 79);
    EXPECT_EQ(Util::toHex(chars("4")), 0);
    // Only the first two characters count, and fewer than two give 0.
    EXPECT_EQ(Util::toHex(chars("FF00")), 255);
    // fromHex takes the low digit first: "F4" is 4 * 16 + 15 = 79, where toHex needs "4F" for the
    // same number.
    EXPECT_EQ(Util::fromHex("F4"), 79);
    EXPECT_EQ(Util::fromHex(nullptr), 0);
    struct Digit {
        char c;
        int value;
    };
    // Only digits and capitals decode as hexadecimal. Other characters give their code minus 48 in
    // one unsigned byte: 'a' is 97 - 48 = 49, and '!' is 33 - 48 = -15, which wraps to 241.
    for (const Digit& d : {Digit{'0', 0}, Digit{'9', 9}, Digit{'A', 10}, Digit{'F', 15}, Digit{'a', 49},
                           Digit{'!', 241}}) {
        EXPECT_EQ(Util::toNum(d.c), d.value) << d.c;
    }
    EXPECT_EQ(Util::toInt(chars("12)")), 12);
    EXPECT_EQ(Util::toInt(chars("  -7x")), -7);
    EXPECT_EQ(Util::toInt(chars("x")), 0);
    // Empty input gives -1, unlike text without a number, which gives 0.
    EXPECT_EQ(Util::toInt(Frame()), -1);
    EXPECT_EQ(Util::Byte2Hex(0x0A), "0A");
    EXPECT_EQ(Util::Byte2Hex(0xFF), "FF");
}

TEST_F(A1140Codec, HexadecimalTextToNumbersWithStatuses) {
    struct Case {
        const char* text;
        int status;
        int result;  // -5 where the result stays untouched
    };
    // Empty and overlong text leave the result alone, but a bad digit still overwrites it: "G1"
    // leaves 1 and "1G" leaves 0, as if digits were taken from the right until the bad one.
    const Case cases[] = {
        {"1F", 0, 31},        {"1f", 0, 31},   {"0003", 0, 3},     {"7FFFFFFF", 0, 0x7FFFFFFF},
        {"123456789", 2, -5}, {"G1", 4, 1},    {"1G", 4, 0},       {"", 1, -5},
    };
    for (const Case& c : cases) {
        int result = -5;
        const int status = Util::xtoi(c.text, &result);
        EXPECT_EQ(result, c.result) << c.text;
        // Status 0 in the table only means success: the returned value must differ from 2 and 4,
        // and its exact number is not pinned.
        if (c.status == 0) {
            EXPECT_NE(status, 2) << c.text;
            EXPECT_NE(status, 4) << c.text;
        } else {
            EXPECT_EQ(status, c.status) << c.text;
        }
    }
}

TEST_F(A1140Codec, PowersAndPackedBcdValues) {
    EXPECT_DOUBLE_EQ(Util::_pow(10, 0), 1.0);
    EXPECT_DOUBLE_EQ(Util::_pow(10, -3), 0.001);
    EXPECT_DOUBLE_EQ(Util::_pow(2, 10), 1024.0);
    struct Case {
        std::vector<unsigned char> field;
        double value;
    };
    // Five digits are followed by an exponent digit, and the value is digits * 10^(exponent - 6).
    // So 12 34 52 is 12345 * 10^-4 = 1.2345, and 99 99 99 is 99999 * 10^3.
    const Case cases[] = {
        {{0x12, 0x34, 0x52}, 1.2345},
        {{0x00, 0x00, 0x06}, 0.0},
        {{0x99, 0x99, 0x99}, 99999000.0},
        {{0x12, 0x34, 0x50}, 0.012345},
        {{0x1A, 0x34, 0x56}, 1.0},      // the digits end at A
        {{0x12, 0x34, 0x5F}, 0.012345},  // an exponent digit F reads as 0
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Util::GetBcd8Value(c.field.data(), 0), c.value, 1e-12);
        // Two filler bytes in front show that the offset is honoured; EE read as part of the field
        // would change the value.
        std::vector<unsigned char> shifted{0xEE, 0xEE};
        shifted.insert(shifted.end(), c.field.begin(), c.field.end());
        EXPECT_NEAR(Util::GetBcd8Value(shifted.data(), 2), c.value, 1e-12);
    }
}

TEST_F(A1140Codec, MeterTimeTextRunsTwoOrThreeHoursAheadOfUtc) {
    // 14 July 2017: summer time on this host, so 10800 s ahead: 59688969 hex.
    EXPECT_EQ(Util::str(Util::DateTime1970ToStr(1500012345)), "69896859");
    // 26 November 2017, winter: 7200 s ahead of 5A1B2C3D hex - 7200.
    EXPECT_EQ(Util::str(Util::DateTime1970ToStr(0x5A1B2C3D - 7200)), "3D2C1B5A");
    // Times before 1978 still take eight characters.
    EXPECT_EQ(Util::str(Util::DateTime1970ToStr(1800)), "28230000");
    // Irish summer time is summer time too, though tzdata marks winter as daylight saving.
    testing_support::PinnedTimeZone dublin("Europe/Dublin");
    // Dublin is only one hour ahead in summer, yet the text equals the one above: the zone decides
    // the season, not the size of the shift.
    EXPECT_EQ(Util::str(Util::DateTime1970ToStr(1500012345)), "69896859");
    EXPECT_EQ(Util::str(Util::DateTime1970ToStr(0x5A1B2C3D - 7200)), "3D2C1B5A");
}

TEST_F(A1140Codec, MeterBytesAreTheHostTimeShowingTheSameWallClock) {
    const long summer = localTime(2019, 6, 15, 12, 34, 58);
    const long winter = localTime(2019, 1, 5, 0, 30, 0);
    struct Case {
        unsigned long wallSeconds;
        long host;
    };
    // 15 June 2019 12:34:58 and 5 January 2019 00:30 as if they were UTC.
    for (const Case& c : {Case{1560602098UL, summer}, Case{1546648200UL, winter}}) {
        // The AA before the field must be skipped through offset 1.
        unsigned char field[6] = {0xAA};
        // The meter sends the lowest byte first.
        for (int i = 0; i < 4; ++i) field[1 + i] = static_cast<unsigned char>(c.wallSeconds >> (8 * i));
        EXPECT_EQ(Util::BytesToDateTime1970(field, 1), c.host);
    }
    // EmptyTime drops the time of day and keeps local midnight, not UTC midnight.
    EXPECT_EQ(Util::EmptyTime(summer), localTime(2019, 6, 15));
}

TEST_F(A1140Codec, Crc16ArcOfStreamPackets) {
    const Frame digits = chars("123456789");
    EXPECT_EQ(protocol::GetCrc16(digits, 0, 9), 0xBB3D);
    EXPECT_EQ(protocol::GetCrc16(digits, 0, 0), 0);
    // A length beyond the nine bytes gives 0, the same as an empty range.
    EXPECT_EQ(protocol::GetCrc16(digits, 0, 10), 0);
    // The CRC BB3D travels low byte first, as 3D BB; the swapped order below must fail.
    EXPECT_TRUE(protocol::CheckCrc16(bytes({0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3D, 0xBB})));
    EXPECT_FALSE(protocol::CheckCrc16(bytes({0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xBB, 0x3D})));
    EXPECT_FALSE(protocol::CheckCrc16(bytes({0x00})));
    EXPECT_FALSE(protocol::CheckCrc16(Frame()));
    // An empty payload has CRC 0, so two zero bytes form a valid packet, while one byte is too
    // short to hold a CRC.
    EXPECT_TRUE(protocol::CheckCrc16(bytes({0x00, 0x00})));
}

}  // namespace
