// The EPQS and LZQM frames, value forms and event maps as the meters define
// them, byte for byte, and the correction key of a password.

#include <gtest/gtest.h>

#include <cmath>

#include "crc.h"
#include "epqs.h"
#include "epqsframe.h"
#include "helpers/epqs_meter.h"
#include "lzqm.h"
#include "utils.h"

namespace {

using protocol::epqs::Bytes;
using testing_support::TempRoot;

TEST(EpqsFrame, TheClockRequestOfSerial0123456789IsTheMetersOwnExample) {
    // The first byte is the length of the whole frame, checksum included: 0x0E is 14 bytes here,
    // and the correction frames below open the same way with 0x1E for 30 and 0x1B for 27. Bytes 1
    // to 5 are the address, and the last two are the checksum.
    const Bytes expected{0x0E, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x11, 0x01, 0x90, 0x00, 0x00, 0x7D, 0x61};
    EXPECT_EQ(protocol::epqs::requestFrame(protocol::epqs::meterAddress("0123456789"), 0x90, 0, 0), expected);
}

TEST(EpqsFrame, CrcIsCrc16ArcSentLowByteFirst) {
    const std::string digits = "123456789";
    // 0xBB3D is the published check value of CRC-16/ARC for these nine digits, so this pins the
    // algorithm apart from any frame layout.
    EXPECT_EQ(tools::Crc16Arc::compute(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()), 0xBB3D);
    const Bytes frame = protocol::epqs::requestFrame(protocol::epqs::meterAddress("0123456789"), 0x90, 0, 0);
    // The checksum covers the 12 bytes before it, length byte included. 0x617D goes out as 7D 61,
    // the end of the frame expected in the test above.
    EXPECT_EQ(tools::Crc16Arc::compute(frame.data(), 12), 0x617D);
}

TEST(EpqsFrame, TheAddressIsTheLastTenCharactersOfTheSerialAsBcdLeastSignificantFirst) {
    struct Case {
        std::string serial;
        protocol::epqs::Address address;
    };
    // Pairs are taken from the end of the serial and stored in that order: "12ab5" splits into b5,
    // 2a and 1, giving F5, 2F, 01. A short serial leaves zero bytes at the end, and characters
    // before the last ten are dropped.
    const Case cases[] = {
        {"0123456789", {0x89, 0x67, 0x45, 0x23, 0x01}},
        {"12345", {0x45, 0x23, 0x01, 0x00, 0x00}},
        {"112233445566", {0x66, 0x55, 0x44, 0x33, 0x22}},
        {"12ab5", {0xF5, 0x2F, 0x01, 0x00, 0x00}},  // lower case counts as F
        {"98-7", {0xF7, 0x98, 0x00, 0x00, 0x00}},
        {"", {0, 0, 0, 0, 0}},
        {std::string(40, '7') + "0123456789", {0x89, 0x67, 0x45, 0x23, 0x01}},
    };
    for (const Case& c : cases) EXPECT_EQ(protocol::epqs::meterAddress(c.serial), c.address) << c.serial;
}

TEST(EpqsFrame, ParseHexStrTakesPairsFromTheEndAndCountsOtherCharactersAsF) {
    struct Case {
        std::string text;
        int n;
        std::vector<unsigned char> bytes;
    };
    // Unlike the meter address, the bytes keep the order of the text. Exactly n come back: "12345"
    // with n = 5 gets two zero bytes in front, while "ABC" with n = 1 loses its A.
    const Case cases[] = {
        {"ABC", 1, {0xBC}},
        {"0123456789", 5, {0x01, 0x23, 0x45, 0x67, 0x89}},
        {"12345", 5, {0x00, 0x00, 0x01, 0x23, 0x45}},
        {"1F2g", 2, {0x1F, 0x2F}},
        {"112233445566", 5, {0x22, 0x33, 0x44, 0x55, 0x66}},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::Converter::parseHexStr(c.text, c.n), c.bytes) << c.text;
}

TEST(EpqsFrame, TheCorrectionRequestsCarryTheConstantTheSecondsAndTheAnswer) {
    const auto address = protocol::epqs::meterAddress("0123456789");
    const protocol::epqs::Block constant{1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        int seconds;
        unsigned char byte;
    };
    // The seconds travel as one signed byte in two's complement, so -50 becomes 256 - 50 = 206, or
    // 0xCE. Both signs are tried because the clock may have to move either way.
    for (const Case c : {Case{30, 0x1E}, Case{-50, 0xCE}, Case{50, 0x32}, Case{-1, 0xFF}}) {
        const Bytes frame = protocol::epqs::correctionFrame(address, constant, c.seconds);
        ASSERT_EQ(frame.size(), 30u);
        const Bytes head{0x1E, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x01, 0x03, 1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 17), head);
        // Eight zero bytes separate the constant from the command bytes. The answer frame has such
        // a block too, but there it comes before the data.
        EXPECT_EQ(Bytes(frame.begin() + 17, frame.begin() + 25), Bytes(8, 0));
        EXPECT_EQ(Bytes(frame.begin() + 25, frame.begin() + 28), (Bytes{0xA0, 0x00, c.byte}));
        // The checksum is rebuilt from its two bytes, low one first, over everything ahead of it.
        EXPECT_EQ(tools::Crc16Arc::compute(frame.data(), 28), frame[28] | frame[29] << 8);
    }
    // The answer block must go out in the order given, since a reversed or shifted block would be
    // a different DES answer to the meter.
    const Bytes answer = protocol::epqs::answerFrame(address, {9, 10, 11, 12, 13, 14, 15, 16});
    ASSERT_EQ(answer.size(), 27u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 9), (Bytes{0x1B, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x01, 0x05}));
    EXPECT_EQ(Bytes(answer.begin() + 9, answer.begin() + 17), Bytes(8, 0));
    EXPECT_EQ(Bytes(answer.begin() + 17, answer.begin() + 25), (Bytes{9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(tools::Crc16Arc::compute(answer.data(), 25), answer[25] | answer[26] << 8);
}

TEST(EpqsValues, ScaleFieldPrefixAndPowerFollowTheMetersRules) {
    // Offset 1 skips the 0xAA. The expected number comes from the last two of the six bytes, 34
    // 12, read low byte first as plain binary: 4660, not decimal 1234.
    const unsigned char field[] = {0xAA, 0x11, 0x22, 0x33, 0x44, 0x34, 0x12};
    EXPECT_EQ(protocol::Epqs::MakeValueFromBCD_6(field, 1), 0x1234);
    struct Case {
        unsigned char decimals;
        unsigned char prefix;
        double value;
    };
    // The value is the product of the first two arguments, divided by ten to the decimals and
    // multiplied by the prefix. For 2 and 'M' that is 1.5 * 2 / 100 * 1e6 = 30000. An unknown
    // prefix such as 'x' leaves the scale at one.
    for (const Case c : {Case{0, 'k', 3000}, Case{2, 'M', 30000}, Case{3, 'G', 3e6}, Case{1, 'x', 0.3}}) {
        EXPECT_DOUBLE_EQ(protocol::Epqs::MakeVal(1.5, 2, c.decimals, c.prefix), c.value) << c.prefix;
    }
    EXPECT_DOUBLE_EQ(protocol::Epqs::pow(10, 3), 1000);
    EXPECT_DOUBLE_EQ(protocol::Epqs::pow(10, -2), 0.01);
    EXPECT_DOUBLE_EQ(protocol::Epqs::pow(7, 0), 1);
}

TEST(LzqmValues, BcdRegistersAndTheMetersFloatReadAsTheMeterWritesThem) {
    // Here the six bytes really are decimal digit pairs, lowest pair first, so 12 34 56 reads as
    // 563412.
    const unsigned char bcd[] = {0x12, 0x34, 0x56, 0x00, 0x00, 0x00};
    EXPECT_EQ(protocol::Lzqm::MakeValueFromBCD_6(bcd, 0), 563412);
    // Twelve nines do not fit in 32 bits, so this catches a sum kept in too narrow an integer.
    const unsigned char full[] = {0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
    EXPECT_EQ(protocol::Lzqm::MakeValueFromBCD_6(full, 0), 999999999999.0);
    // The last byte is the whole exponent, 0x7F for 2 to the power 0, and the sign comes
    // separately in the third argument. In IEEE form 1.5 is 0x3FC00000, where the exponent
    // straddles two bytes, so the four bytes cannot simply be copied into a float.
    const unsigned char oneAndHalf[] = {0x00, 0x00, 0xC0, 0x7F};
    EXPECT_FLOAT_EQ(protocol::Lzqm::GetFloatFromBuf(oneAndHalf, 0, 0), 1.5f);
    EXPECT_FLOAT_EQ(protocol::Lzqm::GetFloatFromBuf(oneAndHalf, 0, 0x40), -1.5f);
    // 230.0 is 0x43660000: the exponent byte 0x86, the mantissa 66 00 00.
    const unsigned char volts[] = {0x00, 0x00, 0x66, 0x86};
    EXPECT_FLOAT_EQ(protocol::Lzqm::GetFloatFromBuf(volts, 0, 0), 230.0f);
}

TEST(EpqsEvents, BothMetersMapTheirCodesOntoTheUniversalNumbering) {
    // A high flag outranks the low code: 7 alone is 2, but 0x8007 is 22 and 0x20007 is 19. -1 has
    // every bit set and still must give 255, the result for an unknown code.
    const std::pair<int, int> epqs[] = {{0, 1},        {1, 11},       {2, 12},       {3, 13},
                                        {4, 14},       {5, 15},       {6, 16},       {7, 2},
                                        {0x8000, 22},  {0x8007, 22},  {0x20007, 19}, {0x40007, 20},
                                        {0x4000007, 20}, {9, 255},    {8, 255},      {-1, 255}};
    for (const auto& [code, universal] : epqs) EXPECT_EQ(protocol::Epqs::ConvertJournalCodeToUniversalCode(code), universal) << code;
    // The same code can mean different events on the two meters: 1 becomes 14 here but 11 above,
    // so the maps cannot be shared. 300 and 301 give the same results as 0 and 7.
    const std::pair<int, int> lzqm[] = {{0, 1},  {1, 14},   {2, 12},   {3, 16},   {4, 11},  {5, 15}, {6, 13},
                                        {7, 2},  {300, 1},  {301, 2},  {302, 255}, {9, 255}, {8, 255}};
    for (const auto& [code, universal] : lzqm) EXPECT_EQ(protocol::Lzqm::ConvertJournalCodeToUniversalCode(code), universal) << code;
}

TEST(EpqsKey, APasswordIsPaddedWithZerosAndTheSentinelTakesTheDefaultKeyOfTheSettings) {
    TempRoot root;
    testing_support::writePluginSettings(root, testing_support::bothSecrets());
    using protocol::EpqsDriver;
    const protocol::epqs::Block abc{'a', 'b', 'c', '0', '0', '0', '0', '0'};
    EXPECT_EQ(EpqsDriver::PwdToArray("abc"), abc);
    // Only the first eight characters count, so longer passwords that share them give the same
    // key.
    const protocol::epqs::Block long8{'1', '2', '3', '4', '5', '6', '7', '8'};
    EXPECT_EQ(EpqsDriver::PwdToArray("1234567890"), long8);
    EXPECT_EQ(EpqsDriver::PwdToArray(""), testing_support::kDefaultKey);
    EXPECT_EQ(EpqsDriver::PwdToArray("5173"), testing_support::kDefaultKey);

    // Another sentinel makes 5173 an ordinary password.
    testing_support::writePluginSettings(root, testing_support::bothSecrets() + "epqs_default_password:\t0000\n");
    const protocol::epqs::Block plain{'5', '1', '7', '3', '0', '0', '0', '0'};
    // The result changes after the settings are rewritten, so a sentinel remembered from the
    // earlier calls would fail here.
    EXPECT_EQ(EpqsDriver::PwdToArray("5173"), plain);
    EXPECT_EQ(EpqsDriver::PwdToArray("0000"), testing_support::kDefaultKey);

    // No default key, or a malformed one: none.
    for (const std::string& settings : {std::string(""), std::string("epqs_default_key:\t1334577\n"),
                                        std::string("epqs_default_key:\t133457799BBCDFG1\n")}) {
        testing_support::writePluginSettings(root, settings);
        // One key is too short and the other has a character that is not hexadecimal. Both must
        // yield no key at all rather than a partly filled block.
        EXPECT_FALSE(EpqsDriver::PwdToArray("").has_value()) << settings;
        // An ordinary password builds its key by itself, so broken settings must not block it.
        EXPECT_TRUE(EpqsDriver::PwdToArray("abc").has_value());
    }
}

}  // namespace
