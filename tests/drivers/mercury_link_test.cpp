// The Mercury framing, password data and value decoders, against the
// examples of the meter's protocol.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "helpers/link_driver.h"
#include "mercury.h"
#include "mercurylink.h"
#include "mercuryreaders.h"
#include "temp_root.h"

namespace {

using namespace protocol::mercury;

// The CRC of 01 00 is 0x2000, so its low byte 00 goes on the line before 20. The swapped pair must
// fail, or the checker would accept the wrong byte order.
TEST(MercuryFrame, CarriesCrc16ModbusLeastSignificantByteFirst) {
    const std::string digits = "123456789";
    EXPECT_EQ(0x4B37, crc(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()));
    EXPECT_EQ((Bytes{0x01, 0x00, 0x00, 0x20}), frame(1, 0x00, {}));
    EXPECT_TRUE(crcMatches({0x01, 0x00, 0x00, 0x20}));
    EXPECT_FALSE(crcMatches({0x01, 0x00, 0x20, 0x00}));
    EXPECT_FALSE(crcMatches({0x00, 0x00})) << "two bytes are no frame";
}

// Decoding runs from the high nibble and stops at the first that is no decimal digit: 0x5A keeps
// the 5, while 0xA5 stops at once and gives 0.
TEST(MercuryFrame, BcdBytesEndAtANibbleAboveNine) {
    const std::pair<unsigned char, int> cases[] = {{0x00, 0}, {0x59, 59}, {0x99, 99}, {0x5A, 5}, {0xA5, 0}};
    for (const auto& [byte, value] : cases) EXPECT_EQ(value, BCDtoInt(byte)) << int(byte);
    EXPECT_EQ(0x47, ByteToBCD(47));
}

// The digits follow the first argument as numbers, not character codes. Text overwrites 987654
// from the left: "12" leaves 7 6 5 4 in place, and of eight characters only the first six are
// used.
TEST(MercuryPassword, TextReplacesTheLeadingDefaultDigits) {
    struct Case {
        const char* text;
        Bytes data;
    };
    const Case cases[] = {
        {"", {1, 9, 8, 7, 6, 5, 4}},
        {"12", {1, 1, 2, 7, 6, 5, 4}},
        {"12345678", {1, 1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.data, passwordData(1, c.text, "987654")) << c.text;
}

TEST(MercuryValues, DecodersReadTheMetersLayouts) {
    testing_support::PinnedTimeZone zone("MSK-3");
    testing_support::FakeClock clock(testing_support::localTime(2024, 3, 10, 10, 20, 0));
    // Address, then b1..b4 of one value: b2·2^24 + b1·2^16 + b4·2^8 + b3 Wh.
    const unsigned char energy[] = {0x2C, 0x01, 0x00, 0x34, 0x12};
    // Here b2 b1 b4 b3 is 00 01 12 34, so 0x011234 = 70196 Wh, or 70.196 kWh.
    EXPECT_FLOAT_EQ((0x010000 + 0x1234) / 1000.0f, protocol::getVal(energy, 0)) << "past 65.535 kWh";
    // Value 0 is bytes 1 to 4, all FF, which means no data. Value 1 is bytes 5 to 8, where a
    // single 00 is enough to make it valid.
    const unsigned char none[] = {0x2C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF};
    EXPECT_FALSE(protocol::checkData_Au(none, 0));
    EXPECT_TRUE(protocol::checkData_Au(none, 1));
    const unsigned char measured[] = {0x2C, 0xC1, 0x02, 0x03, 0xFF, 0xFF, 0xFF};
    // The bytes come as high, low, middle: C1 is masked to 01, then 03 and 02 follow.
    EXPECT_EQ(0x010302, protocol::getMeasVal(1, measured)) << "the two top bits are dropped";
    EXPECT_EQ(0, protocol::getMeasVal(4, measured));
    const unsigned char digits[] = {0x12, 0x34};
    EXPECT_EQ(1234, protocol::BCDtoInt2(0, 2, digits));
    // After the first byte come hour, minute, day, month and two-digit year in BCD. Seconds are
    // absent and read as 0.
    const unsigned char stamp[] = {0x01, 0x13, 0x26, 0x15, 0x04, 0x21};
    EXPECT_EQ(testing_support::localTime(2021, 4, 15, 13, 26, 0), protocol::getDatefromBuf(stamp, 0));
}

TEST(MercuryValues, EventCodesMapToTheCommonNumbers) {
    // Indexed by the meter's code, so the table must cover 0 to 13. Codes 11 and 12 share 117, so
    // the mapping cannot be reversed.
    const int common[] = {255, 2, 1, 19, 20, 112, 109, 113, 110, 114, 111, 117, 117, 255};
    for (int code = 0; code <= 13; ++code) {
        EXPECT_EQ(common[code], protocol::Mercury::ConvertJournalCodeToUniversalCode(code)) << code;
    }
}

// The clock reply of the protocol's example, on a scripted line.
TEST(MercuryClock, ReadsTheExampleReply) {
    testing_support::PinnedTimeZone zone("MSK-3");
    testing_support::FakeClock clock(testing_support::localTime(2024, 3, 10, 10, 20, 0));
    testing_support::ScriptedLine line;
    testing_support::RecordingLogger log;
    protocol::Mercury driver;
    driver.setLogger(&log);
    driver.init(&line, "", "1", 1, 1, 100, 0, 0, 30, 0, 1);
    driver.address = "1";
    // A reply has no command byte: the 0x00 passed in that place is the seconds. Minute 30, hour
    // 12, a day-of-week byte 02, then day 15, month 10 and year 13 follow.
    line.meterSends(frame(1, 0x00, {0x30, 0x12, 0x02, 0x15, 0x10, 0x13, 0x01}));
    EXPECT_EQ(testing_support::localTime(2013, 10, 15, 12, 30, 0), driver.getTime());
    ASSERT_EQ(1u, line.sent.size());
    EXPECT_EQ(frame(1, 0x04, {0x00}), line.sent[0]);
    // The log line ends with the two CRC bytes and a space, so the tail is computed from the same
    // frame.
    EXPECT_TRUE(log.has("<<01 00 30 12 02 15 10 13 01 " + [] {
        Bytes f = frame(1, 0x00, {0x30, 0x12, 0x02, 0x15, 0x10, 0x13, 0x01});
        char tail[8];
        std::snprintf(tail, sizeof tail, "%02X %02X ", f[f.size() - 2], f.back());
        return std::string(tail);
    }(), tools::MSG_DEBUG));

    line.meterSends({0x01, 0x00});
    EXPECT_EQ(0, driver.getTime()) << "a two-byte reply fails its check";
    EXPECT_TRUE(log.has("Ошибка целостности пакета данных (CRC)", tools::MSG_ERROR));
    EXPECT_TRUE(log.has("Не могу получить время со счетчика.", tools::MSG_ERROR));
}

TEST(MercuryChannel, TheChannelTestToAddressOneIsLoggedByteForByte) {
    testing_support::ScriptedLine line;
    testing_support::RecordingLogger log;
    protocol::Mercury driver;
    driver.setLogger(&log);
    driver.init(&line, "", "1", 1, 1, 100, 0, 0, 30, 0, 1);
    driver.address = "1";
    EXPECT_FALSE(driver.HandShakeRemoute(2));
    // No reply is scripted, so both attempts fail and each logs its own request.
    EXPECT_EQ(2, log.count(">>01 00 00 20 "));
    driver.address = "";
    EXPECT_FALSE(driver.HandShakeRemoute(1));
    EXPECT_TRUE(log.has("Не определен логический номер счетчика", tools::MSG_ERROR));
    EXPECT_EQ(2u, line.sent.size()) << "nothing is sent without an address";
}

}  // namespace
