// OBIS names of the requested objects: text forms, numbers and the request
// descriptions the server logs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dlms_obisname.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Builds OBIS names from six raw bytes or from separated decimal text and compares what comes
// back: text, wire bytes, the name as one number and the Russian request description. The helper
// supplies names from bytes, so the text parser is not needed to test the writer. Each test makes
// its own names and shares no state, so the order of the tests does not matter.
dlms_OBISNAME nameOf(const Bytes& bytes) { return dlms_OBISNAME(bytes.data(), static_cast<int>(bytes.size()), 0); }

// The bytes 62 and 80 hex must come out as the decimal fields 98 and 128. The separator is free
// text of any length, as " - " shows.
TEST(ObisNameText, ReadsAndWritesDecimalFields) {
    dlms_OBISNAME phaseAngles = nameOf({0x01, 0x01, 0x62, 0x80, 0x01, 0xFF});
    EXPECT_EQ(phaseAngles.toString("."), "1.1.98.128.1.255");
    EXPECT_EQ(phaseAngles.toString(" - "), "1 - 1 - 98 - 128 - 1 - 255");
    EXPECT_EQ(dlms_OBISNAME("1.1.98.128.1.255", ".").toString("."), "1.1.98.128.1.255");
    // An empty field is skipped, not read as zero, so the doubled dot still leaves six fields.
    EXPECT_EQ(dlms_OBISNAME("1..2.3.4.5.6", ".").toString("."), "1.2.3.4.5.6");
    // Fields after the sixth are dropped and the text is still accepted.
    EXPECT_EQ(dlms_OBISNAME("1.2.3.4.5.6.7", ".").toString("."), "1.2.3.4.5.6");

    dlms_bytes wire = phaseAngles.toArray();
    // The next check reads six bytes through the raw pointer, so a wrong size must end the test
    // here.
    ASSERT_EQ(wire.getSize(), 6);
    EXPECT_EQ(Bytes(wire.getValue(), wire.getValue() + 6), (Bytes{0x01, 0x01, 0x62, 0x80, 0x01, 0xFF}));
}

// Text is unusable with fewer than six fields, with an empty separator, or with a separator that
// does not occur in it. The name starts out valid, so a parser that stored fields before finding
// the text too short would be caught. The constructor has no earlier value to keep and leaves an
// empty name of size 0.
TEST(ObisNameText, UnusableTextLeavesTheNameUnchanged) {
    struct Case {
        const char* text;
        const char* separator;
    } cases[] = {{"1.2.3", "."}, {"1.2.3.4.5", "."}, {"1.1.98.128.1.255", ""}, {"1.2.3.4.5.6", ","}};
    for (const Case& c : cases) {
        dlms_OBISNAME name = nameOf({0, 0, 1, 0, 0, 255});
        EXPECT_FALSE(name.fromString(c.text, c.separator)) << c.text;
        EXPECT_EQ(name.toString("."), "0.0.1.0.0.255") << c.text;
        EXPECT_EQ(dlms_OBISNAME(c.text, c.separator).getSize(), 0) << c.text;
    }
}

// From position 2 the name takes bytes 2 to 7 of the nine. From position 4 it would need bytes 4
// to 9, but the last index is 8.
TEST(ObisNameBytes, SixBytesMustLieInsideTheBuffer) {
    const Bytes request{0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x02};
    dlms_OBISNAME clock(request.data(), static_cast<int>(request.size()), 2);
    EXPECT_EQ(clock.toString("."), "0.0.1.0.0.255");
    dlms_OBISNAME cut(request.data(), static_cast<int>(request.size()), 4);
    EXPECT_EQ(cut.getSize(), 0);
    // The stated length counts, not the real one: with 7 bytes, position 2 leaves only five,
    // although the buffer holds nine.
    EXPECT_FALSE(clock.fromArray(request.data(), 7, 2));
    EXPECT_FALSE(clock.fromArray(nullptr, 9, 0));
    EXPECT_EQ(clock.toString("."), "0.0.1.0.0.255");
}

TEST(ObisNameNumber, IsTheBytesAsOneNumberWithTheFRule) {
    // The first byte is the most significant: 99 * 2^24 + 1 * 2^16 + 255 = 1661010175.
    EXPECT_EQ(dlms_OBISNAME("0.0.99.1.0.255", ".").getType(), 1661010175LL);
    EXPECT_EQ(dlms_OBISNAME("1.1.98.128.1.255", ".").getType(), 0x0101628001FFLL);
    // A last field of 7 gives the same number as 255, while the last field 0 in the next line
    // stays 0.
    EXPECT_EQ(dlms_OBISNAME("1.1.98.128.1.7", ".").getType(), 0x0101628001FFLL);
    EXPECT_EQ(dlms_OBISNAME("0.0.99.1.0.0", ".").getType(), 0x000063010000LL);
    EXPECT_EQ(dlms_OBISNAME("255.255.255.255.255.255", ".").getType(), 0xFFFFFFFFFFFFLL);
    // Six bytes give at most 2^48 - 1 and no negative number, so -1 cannot be mistaken for a real
    // name.
    EXPECT_EQ(dlms_OBISNAME().getType(), -1);
}

// A code without a text of its own gets the unknown-request prefix followed by its dotted form
// with the last field as given, so 0.0.99.1.0.0 is logged with its 0.
TEST(ObisNameDescription, EveryServedCodeHasItsRequestText) {
    struct Case {
        const char* code;
        const char* description;
    } cases[] = {
        {"0.0.1.0.0.255", "Запрос времени."},
        {"0.0.0.1.1.255", "Запрос количества записей показаний потребления"},
        {"0.0.96.1.255.255", "Запрос серийного номера счетчика"},
        {"0.0.97.97.1.255", "Запрос фатальных ошибок"},
        {"0.0.97.97.2.255", "Запрос нефатальных ошибок"},
        {"0.0.98.133.5.255", "Запрос Demand registers"},
        {"0.0.98.133.61.255", "Запрос чего-то"},
        {"0.0.98.133.62.255", "Запрос чего-то"},
        {"0.0.98.133.63.255", "Запрос чего-то"},
        {"0.0.98.133.64.255", "Запрос чего-то"},
        {"0.0.98.133.65.255", "Запрос чего-то"},
        {"0.0.98.135.4.255", "Запрос потреблений"},
        {"0.0.99.1.0.255", "Запрос профиля нагрузки"},
        {"0.0.99.98.0.255", "Запрос журнала событий"},
        {"0.0.99.128.1.255", "Запрос параметров профиля нагрузки"},
        {"0.0.133.0.2.255", "Запрос параметров каналов учета(др)"},
        {"0.0.136.0.1.255", "Запрос параметров счетчика"},
        {"0.0.136.0.2.255", "Запрос параметров каналов учета"},
        {"0.0.142.1.1.255", "Запрос версии ПО счетчика"},
        {"0.1.98.1.0.255", "Запрос показаний потребления"},
        {"1.1.14.7.0.255", "Запрос частоты"},
        {"1.1.98.128.1.255", "Запрос фазных углов"},
        {"1.1.98.128.2.255", "Запрос тока и напряжения нейтрали"},
        {"1.1.98.128.3.255", "Запрос всех мощностей"},
        {"1.1.98.128.4.255", "Запрос токов и напряжений на фазах"},
        {"1.1.98.128.5.255", "Запрос коэффициентов мощности"},
        {"1.1.98.128.6.255", "Запрос phase offset"},
        {"1.1.98.134.3.255", "Запрос RMS"},
        {"1.1.98.135.1.255", "Запрос частот"},
        {"1.1.98.135.2.255", "Запрос температур"},
        {"255.255.98.133.1.255", "Запрос текущих показаний потребления по зонам"},
        {"255.255.98.133.2.255", "Запрос общих текущих показаний потребления"},
        // The F rule applies to the descriptions as well.
        {"0.0.1.0.0.1", "Запрос времени."},
        {"0.0.99.1.0.0", "Неизвестный тип запроса: 0.0.99.1.0.0"},
        {"0.0.98.133.66.255", "Неизвестный тип запроса: 0.0.98.133.66.255"},
    };
    for (const Case& c : cases) EXPECT_EQ(dlms_OBISNAME(c.code, ".").getTypeDescr(), c.description) << c.code;
}

TEST(ObisNameDescription, EmptyNameIsAnUnknownRequestWithNothingAfterIt) {
    dlms_OBISNAME empty;
    EXPECT_EQ(empty.toString("."), "");
    EXPECT_EQ(empty.getSize(), 0);
    EXPECT_EQ(empty.getTypeDescr(), "Неизвестный тип запроса: ");
}

}  // namespace
