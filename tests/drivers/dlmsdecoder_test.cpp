/*
 * Checks how DLMS data bytes become a flat list of values, and which bytes are refused. Byte
 * strings go to CreateHT, directly or through decodedData, with a flag for profile mode, which
 * changes how null-data and a long array count are read. A refusal is an empty optional, while
 * data that holds no values is a success with an empty list. The tests of shortReplyCut and
 * decodeReply work one level up, with a driver on a scripted line, and check its log as well as
 * the result. That log gathers lines across calls, so it is cleared before a new count is taken.
 */
#include "dlmsdecoder.h"

#include <gtest/gtest.h>

#include "helpers/link_driver.h"

namespace {

using protocol::Bytes;
using protocol::CreateHT;
using protocol::DlmsData;

// A profile array in its two-byte count form 01 81 count, holding that many
// structures of four unsigned values 1 to 4.
Bytes profileArray(unsigned char count, int structures) {
    // The count announced and the number of structures supplied are separate, so a caller can
    // promise 0x81 structures and deliver 0x80 to imitate a cut reply.
    Bytes data{0x01, 0x81, count};
    for (int i = 0; i < structures; ++i) {
        data.insert(data.end(), {0x02, 0x04, 0x11, 0x01, 0x11, 0x02, 0x11, 0x03, 0x11, 0x04});
    }
    return data;
}

// For data expected to decode. A failure is recorded but does not stop the test, and empty data is
// returned, so a caller should assert the size before it indexes the values. Data expected to fail
// goes to CreateHT directly.
DlmsData decodedData(const Bytes& data, bool profile) {
    std::optional<DlmsData> result = CreateHT(data, profile);
    EXPECT_TRUE(result.has_value());
    return result ? std::move(*result) : DlmsData{};
}

TEST(DlmsDecoder, ArrayOfTwoStructuresGivesFlatValuesAndStructureCount) {
    // 01 02 opens an array of two and each 02 02 a structure of two; 12 00 1E is then 30 and 11 05
    // is 5. The headers yield no values of their own, and the array is not counted among the
    // structures.
    DlmsData data = decodedData({0x01, 0x02, 0x02, 0x02, 0x12, 0x00, 0x1E, 0x11, 0x05,
                             0x02, 0x02, 0x12, 0x00, 0x0F, 0x11, 0x06}, false);
    ASSERT_EQ(4u, data.size());
    EXPECT_EQ(2, data.structures);
    const unsigned char kinds[] = {protocol::KIND_INT16, protocol::KIND_BYTE, protocol::KIND_INT16, protocol::KIND_BYTE};
    const long long values[] = {30, 5, 15, 6};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(kinds[i], data.at(i)->kind()) << i;
        EXPECT_EQ(values[i], data.at(i)->integer().value_or(-1)) << i;
    }
    // One past the last value, at() answers with a null pointer, so a reader can probe for a
    // member that a meter left out.
    EXPECT_EQ(nullptr, data.at(4));
}

TEST(DlmsDecoder, EveryElementKindAndNumber) {
    // The content bytes exclude the tag and any length byte. A bit-string gives its length in
    // bits, so 12 bits take two content bytes. The number is absent for floating-point values and
    // strings. It can also be narrower than the content: the long64 keeps all eight bytes but
    // reports only 7.
    struct Case {
        const char* what;
        Bytes data;
        unsigned char kind;
        std::optional<long long> number;
        std::size_t contentBytes;
    } cases[] = {
        {"double-long -2", {0x05, 0xFF, 0xFF, 0xFF, 0xFE}, protocol::KIND_WORD, -2, 4},
        {"double-long-unsigned max", {0x06, 0xFF, 0xFF, 0xFF, 0xFF}, protocol::KIND_WORD, 4294967295LL, 4},
        {"floating-point", {0x07, 0x3F, 0xC0, 0x00, 0x00}, protocol::KIND_WORD, std::nullopt, 4},
        {"integer -1 widened", {0x0F, 0xFF}, protocol::KIND_INT16, -1, 1},
        {"long -300", {0x10, 0xFE, 0xD4}, protocol::KIND_INT16, -300, 2},
        {"unsigned", {0x11, 0xC8}, protocol::KIND_BYTE, 200, 1},
        {"long-unsigned 40000", {0x12, 0x9C, 0x40}, protocol::KIND_INT16, 40000, 2},
        {"long64 2^32 + 7 keeps its low word", {0x14, 0, 0, 0, 1, 0, 0, 0, 7}, protocol::KIND_LONG64, 7, 8},
        {"enum", {0x16, 0x1E}, protocol::KIND_BYTE, 30, 1},
        {"octet-string, empty", {0x09, 0x00}, protocol::KIND_BYTES, std::nullopt, 0},
        {"visible-string ABC", {0x0A, 0x03, 0x41, 0x42, 0x43}, protocol::KIND_TEXT, std::nullopt, 3},
        {"bit-string of 8 bits takes three bytes", {0x04, 0x08, 0xA5}, protocol::KIND_BYTES, std::nullopt, 1},
        {"bit-string of 12 bits takes four bytes", {0x04, 0x0C, 0xA5, 0xF0}, protocol::KIND_BYTES, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        DlmsData data = decodedData(c.data, false);
        // Stops here on a wrong size, since the next line indexes the first value.
        ASSERT_EQ(1u, data.size()) << c.what;
        const protocol::DlmsValue& v = data.values[0];
        EXPECT_EQ(c.kind, v.kind()) << c.what;
        EXPECT_EQ(c.number, v.integer()) << c.what;
        EXPECT_EQ(c.contentBytes, v.bytes().size()) << c.what;
    }
    EXPECT_EQ("ABC", decodedData({0x0A, 0x03, 0x41, 0x42, 0x43}, false).values[0].text());
    EXPECT_FLOAT_EQ(1.5f, decodedData({0x07, 0x3F, 0xC0, 0x00, 0x00}, false).values[0].real().value_or(0));
    // The same four bytes as the 1.5 above: word() hands out the raw bits and real() reads them as
    // a float.
    EXPECT_EQ(0x3FC00000u, decodedData({0x07, 0x3F, 0xC0, 0x00, 0x00}, false).values[0].word().value_or(0));
}

TEST(DlmsDecoder, NullDataIsTheSentinelOnlyInProfileMode) {
    // The null keeps its place in profile mode, so the 5 stays second and columns do not shift.
    // Without the mode it is dropped and the 5 moves to the front, as the plain decode below
    // shows.
    DlmsData profile = decodedData({0x02, 0x02, 0x00, 0x12, 0x00, 0x05}, true);
    ASSERT_EQ(2u, profile.size());
    EXPECT_EQ(protocol::KIND_WORD, profile.values[0].kind());
    EXPECT_TRUE(profile.values[0].isNull());
    EXPECT_EQ(0xF8A432EBu, profile.values[0].word().value_or(0));
    // The sentinel has the kind of a 32-bit word, yet integer() gives nothing for it, so it cannot
    // be taken for a reading.
    EXPECT_FALSE(profile.values[0].integer().has_value());

    DlmsData plain = decodedData({0x02, 0x02, 0x00, 0x12, 0x00, 0x05}, false);
    ASSERT_EQ(1u, plain.size());
    EXPECT_EQ(5, plain.values[0].integer().value_or(0));
}

TEST(DlmsDecoder, ProfileArrayWithTwoByteCount) {
    // 01 81 nn is read as a three-byte array header only in profile mode, and
    // only when a structure of 4, 9, 10 or 13 members follows.
    const Bytes data = profileArray(0x80, 0x80);
    DlmsData profile = decodedData(data, true);
    // 0x80 is 128, so 128 structures of four members give 512 values.
    ASSERT_EQ(4u * 0x80, profile.size());
    EXPECT_EQ(0x80, profile.structures);
    EXPECT_EQ(1, profile.values[0].integer().value_or(0));
    // Without profile mode the count byte 0x80 is taken for a tag and fails.
    EXPECT_FALSE(CreateHT(data, false).has_value());
}

TEST(DlmsDecoder, FailsOnUnknownTagsAndOnElementsRunningPastTheEnd) {
    struct Case {
        const char* what;
        Bytes data;
    } cases[] = {
        {"boolean", {0x03, 0x01}},
        {"date-time", {0x19}},
        {"float64", {0x18, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"octet-string longer than the data", {0x09, 0x05, 0x01, 0x02}},
        {"visible-string without its length", {0x0A}},
        {"double-long cut short", {0x06, 0x00, 0x01}},
        {"long64 cut short", {0x14, 0, 0, 0, 0, 0, 0, 0}},
        {"bit-string of 200 bits in three bytes", {0x04, 0xC8, 0x00}},
        {"structure without its count", {0x02}},
        {"array without its count", {0x01}},
        {"a good value, then garbage", {0x11, 0x05, 0xE6}},
    };
    // Both modes must refuse each entry. The last one shows that values already decoded are not
    // handed out when a later tag is unknown.
    for (const Case& c : cases) {
        EXPECT_FALSE(CreateHT(c.data, true).has_value()) << c.what;
        EXPECT_FALSE(CreateHT(c.data, false).has_value()) << c.what;
    }
}

// A reply cut short on the way is no shorter answer: an array or structure
// whose elements end before its count fails, wherever the cut falls, also
// between two whole elements. Counts are kept at every depth; an empty array
// or structure owes nothing.
TEST(DlmsDecoder, AReplyCutBeforeItsCountsFails) {
    const Bytes whole{0x01, 0x02, 0x02, 0x02, 0x12, 0x00, 0x1E, 0x11, 0x05,
                      0x02, 0x02, 0x12, 0x00, 0x0F, 0x11, 0x06};
    // Starts at 1 because empty data decodes successfully to nothing. The cut at 9 bytes falls
    // right after the first structure: nothing in it is broken, but the array still owes its
    // second element.
    for (std::size_t length = 1; length < whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length));
        EXPECT_FALSE(CreateHT(cut, false).has_value()) << length << " bytes";
        EXPECT_FALSE(CreateHT(cut, true).has_value()) << length << " bytes";
    }
    // In the entry with the short inner structure, nesting makes the second 02 02 a member of the
    // first structure, not the array's second element. It then lacks one member itself, and the
    // array lacks one element.
    struct Case {
        const char* what;
        Bytes data;
        bool whole;
    } cases[] = {
        {"an array of two holding one", {0x01, 0x02, 0x11, 0x01}, false},
        {"a structure of three holding two", {0x02, 0x03, 0x11, 0x01, 0x11, 0x02}, false},
        {"the inner structure short, the outer count met by the next",
         {0x01, 0x02, 0x02, 0x02, 0x11, 0x01, 0x02, 0x02, 0x11, 0x02},
         false},
        {"an empty array", {0x01, 0x00}, true},
        {"an empty structure inside an array", {0x01, 0x02, 0x02, 0x00, 0x11, 0x01}, true},
        {"null-data counts as an element", {0x02, 0x02, 0x00, 0x11, 0x01}, true},
        {"filler counts as none", {0x02, 0x01, 0xFF, 0x11, 0x01}, true},
        {"elements after a whole array", {0x01, 0x01, 0x11, 0x01, 0x11, 0x02}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.whole, CreateHT(c.data, false).has_value()) << c.what;
        EXPECT_EQ(c.whole, CreateHT(c.data, true).has_value()) << c.what;
    }
    // The profile array's two-byte count is kept too.
    EXPECT_FALSE(CreateHT(profileArray(0x81, 0x80), true).has_value());
}

// A reply of one or two bytes is the meter's answer that it has no data when
// it is a whole Data; any other came cut short, which is said. Longer
// replies are left to their decoding.
TEST(DlmsDecoder, AShortReplyIsNoDataOnlyWhenWhole) {
    testing_support::ScriptedLine line;
    testing_support::LinkDriver driver(&line);
    // Compared with the logged text by count, so a change to the driver's wording has to be made
    // here too.
    const std::string message = "Error reading data: reply cut short!";
    struct Case {
        const char* what;
        Bytes reply;
        bool cut;
    } cases[] = {
        {"null-data", {0x00}, false},
        {"an empty array", {0x01, 0x00}, false},
        {"an empty octet string", {0x09, 0x00}, false},
        {"an empty text", {0x0A, 0x00}, false},
        {"an unsigned", {0x11, 0x05}, false},
        {"an array tag alone", {0x01}, true},
        {"an array of 48 without its elements", {0x01, 0x30}, true},
        {"an array without the byte of its long count", {0x01, 0x81}, true},
        {"an octet string without its bytes", {0x09, 0x05}, true},
        {"a structure without its members", {0x02, 0x02}, true},
        {"a double-long tag alone", {0x06}, true},
        {"a control byte (DM) in place of the Data", {0x1F}, true},
        {"three bytes, left to the decoding", {0x01, 0x30, 0x02}, false},
    };
    for (const Case& c : cases) {
        // One driver serves all the cases, so a message left from the case before would be counted
        // again.
        driver.log.lines.clear();
        // A false answer means only that the reply was not judged cut here. The three-byte entry
        // is an array of 48 with hardly any content, yet it gives false because its length puts it
        // beyond this check.
        EXPECT_EQ(c.cut, protocol::shortReplyCut(driver, c.reply)) << c.what;
        EXPECT_EQ(c.cut ? 1 : 0, driver.log.count(message)) << c.what;
    }
}

TEST(DlmsDecoder, FillerAndEmptyDataDecodeToNothing) {
    // 0xFF is skipped as filler, so two of them give a successful decode without values, which
    // differs from the empty optional of a failure.
    DlmsData data = decodedData({0xFF, 0xFF}, false);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(decodedData({}, false).empty());
}

TEST(DlmsDecoder, RefusedPasswordIsLoggedOnlyForTheSixByteExceptionShape) {
    testing_support::ScriptedLine line;
    testing_support::LinkDriver driver(&line);
    const std::string message = "Error reading data: password incorrect!";

    // Decoding fails for each reply in this test; what differs is whether the password is named as
    // the cause.
    EXPECT_FALSE(protocol::decodeReply(driver, {0xE6, 0xE7, 0x00, 0xD8, 0x01, 0x01}, true).has_value());
    EXPECT_TRUE(driver.log.has(message, tools::MSG_ERROR));

    driver.log.lines.clear();
    // The same reply one byte short must fail without blaming the password, and so must an unknown
    // tag that has nothing to do with an exception.
    EXPECT_FALSE(protocol::decodeReply(driver, {0xE6, 0xE7, 0x00, 0xD8, 0x01}, true).has_value());
    EXPECT_FALSE(protocol::decodeReply(driver, {0x03, 0x01}, true).has_value());
    EXPECT_EQ(0, driver.log.count(message));

    // Written to the log interface even while the driver is silent.
    driver.silent = true;
    // The result is ignored, as only the log matters. No such message has been logged since the
    // clearing above, so a count of exactly one belongs to this call.
    protocol::decodeReply(driver, {0xE6, 0xE7, 0x00, 0xD8, 0x01, 0x01}, true);
    EXPECT_EQ(1, driver.log.count(message));
}

}  // namespace
