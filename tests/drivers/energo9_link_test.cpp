// The Energo9 KS link: checksum, compression, masking and the value
// decoders, against the examples a meter's documentation gives.

#include <gtest/gtest.h>

#include <string>

#include "kslink.h"
#include "temp_root.h"

namespace {

using namespace protocol::ks;

// Builds the plain frame the link's functions are checked against: start byte, one length byte,
// command, data, with neither mask nor checksum. On the way out compress packs such a frame, while
// codeFrame masks data and adds the checksum; decodeFrame and decompress undo these steps, and
// decodeValue then reads a typed value at a position in the data. Broken input is expected to end
// in a KsError. The length is a single byte, so the data given here must stay within 255 bytes.
Bytes frameOf(unsigned char command, const Bytes& data) {
    Bytes f{kStart, static_cast<unsigned char>(data.size()), command};
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

TEST(KsChecksum, IsCrc8MaximWithCheckValueA1) {
    const std::string digits = "123456789";
    EXPECT_EQ(0xA1, crc(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()));
    Bytes sent = codeFrame(0x07, {}, std::nullopt);
    // The checksum covers the length and the command but not the start byte, hence two bytes from
    // index 1.
    EXPECT_EQ((Bytes{0x7E, 0x00, 0x07, crc(sent.data() + 1, 2)}), sent);
    EXPECT_TRUE(crcMatches(sent));
    // One flipped bit in the checksum is enough to refuse the frame.
    sent.back() ^= 1;
    EXPECT_FALSE(crcMatches(sent));
}

struct CompressionCase {
    const char* name;
    Bytes data;
    Bytes sent;  // the data as they go out; empty: sent uncompressed
};

TEST(KsCompression, PacksRunsOfFourOrMoreWhenThatIsShorter) {
    // Packed data open with the escape byte, and a run becomes escape, count, value. Two runs of
    // four around a 1 shrink from 9 bytes to 1 + 3 + 1 + 3 = 8, but one run of four with two more
    // bytes stays at 1 + 3 + 2 = 6 and is sent plain.
    const CompressionCase cases[] = {
        {"four bytes stay plain", {5, 5, 5, 5}, {}},
        {"a run of three stays literal", {1, 2, 2, 2, 3, 4}, {}},
        {"a run of four becomes three bytes", {9, 9, 9, 9, 1, 9, 9, 9, 9}, {0xFF, 0xFF, 4, 9, 1, 0xFF, 4, 9}},
        {"kept plain when packing saves nothing", {9, 9, 9, 9, 1, 2}, {}},
        {"a long run", Bytes(200, 0), {0xFF, 0xFF, 200, 0}},
        {"escape below the values present",
         {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 0xF6, 0xF5, 0xF4, 0xF3, 0xF2, 0xF1, 0xF0, 7, 7, 7, 7, 7, 7},
         {0xEF, 0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 0xF6, 0xF5, 0xF4, 0xF3, 0xF2, 0xF1, 0xF0, 0xEF, 6, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out = compress(frameOf(0x06, c.data));
        if (c.sent.empty()) {
            EXPECT_EQ(frameOf(0x06, c.data), out);
        } else {
            // Command 0x06 goes out as 0x86: the top bit marks packed data, and the length counts
            // the packed bytes.
            EXPECT_EQ(frameOf(0x86, c.sent), out);
        }
        // Covers both outcomes, since decompress must leave a plain frame as it is.
        EXPECT_EQ(frameOf(0x06, c.data), decompress(out));
    }
}

TEST(KsCompression, RefusesFramesThatRunPastTheirData) {
    // The second escape opens a run with count 4, but the data end before its value.
    EXPECT_THROW(decompress(frameOf(0x86, {0xEE, 1, 0xEE, 4})), KsError);
    // Runs of 200 and 100 would unpack to 300 bytes, more than the length byte can hold.
    EXPECT_THROW(decompress(frameOf(0x86, {0xEE, 0xEE, 200, 1, 0xEE, 100, 2})), KsError);
    // An escape byte with nothing after it is valid and unpacks to no data.
    EXPECT_EQ(frameOf(0x06, {}), decompress(frameOf(0x86, {0xEE})));
}

TEST(KsMasking, XorsDataByteIWithKeyByteIMod4AndNothingElse) {
    SessionKey key{0x11, 0x22, 0x33, 0x44};
    Bytes data{0, 1, 2, 3, 4, 5};
    Bytes sent = codeFrame(0x06, data, key);
    // Three header bytes, six data bytes and the checksum.
    ASSERT_EQ(10u, sent.size());
    EXPECT_EQ((Bytes{0x7E, 6, 0x06}), Bytes(sent.begin(), sent.begin() + 3));
    // Data byte 5 meets key byte 5 % 4 = 1, which is 0x22, and goes out as 0x27.
    EXPECT_EQ(5 ^ 0x22, sent[3 + 5]);
    // The checksum is taken over the masked bytes, so it can be checked without the key.
    EXPECT_TRUE(crcMatches(sent));
    EXPECT_EQ(frameOf(0x06, data), decodeFrame(sent, key));
    Bytes plain = codeFrame(0x06, data, std::nullopt);
    EXPECT_EQ(frameOf(0x06, data), Bytes(plain.begin(), plain.end() - 1)) << "no key, no masking";
}

TEST(KsValues, DecodeEveryTypeAsTheMeterSendsIt) {
    // Packed dates hold local time, so the expected moments depend on the zone.
    testing_support::PinnedTimeZone zone("MSK-3");
    struct Case {
        const char* name;
        TypeData type;
        Bytes bytes;
        double value;
    };
    const Case cases[] = {
        {"short float, direction clear", E9_SFloat, {0x03, 0x86, 0xA0}, 0.1},
        {"short float, direction set", E9_SFloat, {0x83, 0x86, 0xA0}, 10},
        {"bcd", E9_BCD, {0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x02}, 123.45},
        {"bcd negative", E9_BCD, {0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x82}, -123.45},
        {"bcd fraction form", E9_BCD, {0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41}, 5},
        {"uint little-endian", E9_UINT_BIT, {0x34, 0x12}, 0x1234},
        {"uint big-endian", E9_UINT, {0x12, 0x34}, 0x1234},
        {"ulong", E9_ULONG_BIT, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {"single", E9_SFloat_36, {0x00, 0x00, 0x48, 0x42}, 50},
        {"double", E9_LnDoubl_36, {0, 0, 0, 0, 0, 0x40, 0x8F, 0x40}, 1000},
        {"packed date, big-endian word", E9_ULONGDt, {0x2A, 0x8F, 0x6B, 0x4A},
         double(testing_support::localTime(2021, 4, 15, 13, 26, 20))},
        {"packed date, little-endian word", E9_ULONGDt_36, {0x4A, 0x6B, 0x8F, 0x2A},
         double(testing_support::localTime(2021, 4, 15, 13, 26, 20))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data{0xAA};  // values are read at their position
        data.insert(data.end(), c.bytes.begin(), c.bytes.end());
        // The tolerance grows with the value: 0.1 is held to 0.00001, 1000 to 0.01.
        EXPECT_NEAR(c.value, decodeValue(data, c.type, 1), 1e-5 * std::max(1.0, std::abs(c.value)));
    }
}

TEST(KsValues, AValuePastTheDataFailsWithItsTypeName) {
    const std::pair<TypeData, const char*> cases[] = {
        {E9_UINT_BIT, "EConv:E9_UINT_BIT"}, {E9_BCD, "EConv:E9_BCD"}, {E9_SFloat, "EConv:E9_SFloat"},
        {E9_LnDoubl_36, "EConv:E9_LnDoubl_36"}, {E9_ULONGDt_36, "EConv:E9_ULONGDt"}};
    // Position 5 leaves a single byte, too few for any type listed.
    Bytes data(6, 0);
    for (const auto& [type, text] : cases) {
        try {
            decodeValue(data, type, 5);
            // Reached only when decodeValue did not throw. The try block stands in for
            // EXPECT_THROW because the message is checked too.
            ADD_FAILURE() << text;
        } catch (const KsError& e) {
            EXPECT_STREQ(text, e.what());
        }
    }
    EXPECT_THROW(decodeValue(data, E9_UINT, -1), KsError);
}

}  // namespace
