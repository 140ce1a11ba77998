// The IEC 62056-21 framing and command exchange: parity, block check, frames
// and the classes of the meter's reply.
#include <gtest/gtest.h>

#include "helpers/iec_driver.h"
#include "iecframe.h"

namespace {

using protocol::Bytes;
using protocol::IecReply;
using testing_support::IecDriver;

// The message comes with its leading STX, which BCC leaves out of the sum, and its closing ETX,
// which BCC includes.
std::string withBcc(std::string message) { return message + static_cast<char>(protocol::BCC(message)); }

TEST(IecFraming, EvenParityGoesIntoBitSeven) {
    // Bit seven is set where a character has an odd number of ones: '/' is 0x2F with five, so it
    // becomes 0xAF, while '?' is 0x3F with six and stays.
    EXPECT_EQ(protocol::Convert7to8(std::string("/?!\r\n")), (Bytes{0xAF, 0x3F, 0x21, 0x8D, 0x0A}));
    // The literal is split after \x06 because a hex escape would swallow the digits 051 as well.
    EXPECT_EQ(protocol::Convert7to8(std::string("\x06" "051\r\n")), (Bytes{0x06, 0x30, 0x35, 0xB1, 0x8D, 0x0A}));
    Bytes line = protocol::Convert7to8(std::string("\x06" "051\r\n"));
    protocol::ConvertChar8to7(line.data(), line.size());
    EXPECT_EQ(std::string(line.begin(), line.end()), "\x06" "051\r\n");
    EXPECT_EQ(protocol::ConvertStr8to7("\xAF\x3F"), "/?");
}

TEST(IecFraming, BlockCheckAndFrames) {
    // The check is the XOR of all that follows the first character: 0x42 ^ 0x30 ^ 0x03 = 0x71,
    // with SOH left out.
    EXPECT_EQ(protocol::BCC(std::string("\x01" "B0\x03")), 0x71);
    // An STX inside the frame is counted; only the leading SOH is skipped.
    EXPECT_EQ(protocol::BCC(std::string("\x01" "R2\x02" "C003()\x03")), 0x10);
    EXPECT_EQ(protocol::breakFrame(), std::string("\x01" "B0\x03\x71"));
    EXPECT_EQ(protocol::commandFrame("R2", "C003()"), std::string("\x01" "R2\x02" "C003()\x03\x10"));
    // An acknowledgement with option digits ends in CR LF and carries no block check.
    EXPECT_EQ(protocol::commandFrame("\x06" "050", ""), "\x06" "050\r\n");
    // The break message as it goes on the line.
    EXPECT_EQ(protocol::Convert7to8(protocol::breakFrame()), (Bytes{0x81, 0x42, 0x30, 0x03, 0x71}));
}

TEST(IecFraming, ControlCharactersAreNamedInTheLog) {
    // The last character is the block check, 0x10 here, which passes through unnamed, as CR and LF
    // do below.
    EXPECT_EQ(protocol::PrepareStrToLog(protocol::commandFrame("R2", "C003()")),
              "<SOH>R2<STX>C003()<ETX>\x10");
    EXPECT_EQ(protocol::PrepareStrToLog("\x06\x15\r\n"), "<ACK><NAK>\r\n");
}

// One reply and the state expected after it. The length counts every character kept, framing and
// block check included; an empty logged text means that no log line is looked for.
struct ReplyCase {
    const char* name;
    std::string meter;  // what the meter sends, before parity
    bool ok;
    IecReply kind;
    std::size_t length;
    bool staysSignedOn;
    const char* logged;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// object's bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class IecReplyClasses : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(IecReplyClasses, ClassifyTheReply) {
    const ReplyCase& c = GetParam();
    IecDriver driver;
    // Signed on beforehand, so that a reply which ends the session shows as a change: of the cases
    // below, Break and Silence clear the flag, and a damaged or refused reply leaves it set.
    driver.link.signedOn = true;
    driver.meterSends(c.meter);
    EXPECT_EQ(driver.link.sendCommand("R2", "C003()"), c.ok);
    EXPECT_EQ(driver.link.lastReply(), c.kind);
    EXPECT_EQ(driver.link.reply().size(), c.length);
    EXPECT_EQ(driver.link.signedOn, c.staysSignedOn);
    if (*c.logged) {
        EXPECT_TRUE(driver.log.has(c.logged, tools::MSG_ERROR)) << c.logged;
    }
    // The request went out once, with parity.
    ASSERT_EQ(driver.line.sent.size(), 1u);
    // Indexing is sound here because the ASSERT before it ends the test unless exactly one frame
    // was sent.
    EXPECT_EQ(driver.line.sent[0], protocol::Convert7to8(protocol::commandFrame("R2", "C003()")));
}

// Lengths can be checked by hand: Data is STX, 18 characters of text, ETX and the block check, 21
// in all. WrongBcc carries 0x7F where the XOR gives 0x43. The case names become part of the test
// names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Replies, IecReplyClasses,
    ::testing::Values(
        ReplyCase{"Ack", "\x06", true, IecReply::Ack, 1, true, ""},
        // A NAK with its parity bit is read as the start of a message and
        // classified once the wait runs out.
        ReplyCase{"Nak", "\x15", false, IecReply::Nak, 1, true,
                  "Error|, Команда R2 C003() не поддерживается (или отвегнута)"},
        ReplyCase{"Data", withBcc("\x02" "C003(130305070900)\x03"), true, IecReply::Data, 21, true, ""},
        ReplyCase{"WrongBcc", "\x02" "C003(1)\x03\x7F", false, IecReply::BadBcc, 10, true, "Error|, Ошибка CRC "},
        // Without its BCC nothing checks the data: not accepted.
        ReplyCase{"MissingBcc", "\x02" "C003(1)\x03", false, IecReply::BadBcc, 9, true, "Error|, Ошибка CRC "},
        ReplyCase{"Break", protocol::breakFrame(), false, IecReply::Break, 5, false,
                  "Error|, На команду  R2 C003() получена команда разрыва связи"},
        ReplyCase{"Silence", "", false, IecReply::NoData, 0, false,
                  "Error|, Данные не получены (команда R2 C003())"},
        ReplyCase{"CutShort", "\x02" "C003(1", false, IecReply::BadBcc, 7, true, "Error|, Ошибка CRC "}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// The meter sends 43 characters, and the limit of 16 keeps STX and 15 of the x's. ETX and the
// block check are lost, so the cut reply is classed as BadBcc although the meter's message was
// valid.
TEST(IecLink, AReplyLongerThanTheLimitIsCutAndFails) {
    IecDriver driver(protocol::IecLinkPolicy{true, 16});
    driver.meterSends(withBcc("\x02" + std::string(40, 'x') + "\x03"));
    EXPECT_FALSE(driver.link.sendCommand("R5", "P.01()"));
    EXPECT_EQ(driver.link.reply().size(), 16u);
    EXPECT_EQ(driver.link.lastReply(), IecReply::BadBcc);
}

TEST(IecLink, ReadStringStopsAtLineFeedOrLength) {
    IecDriver driver;
    driver.meterSends("/LGZ5ZMD4104407.B24\r\nrest");
    // The line feed is consumed but not returned: CR ends this string and the next read starts at
    // "rest".
    EXPECT_EQ(protocol::ConvertStr8to7(driver.link.readString(100, 50)), "/LGZ5ZMD4104407.B24\r");
    EXPECT_EQ(protocol::ConvertStr8to7(driver.link.readString(100, 2)), "re");
    // Here neither a line feed nor the length ends the read; what had arrived is returned.
    EXPECT_EQ(protocol::ConvertStr8to7(driver.link.readString(100, 50)), "st");
}

TEST(IecLink, DumpsNameControlCharactersAndHideTheSecret) {
    IecDriver driver;
    driver.link.setSecret("73915482");
    driver.meterSends("\x15");
    EXPECT_FALSE(driver.link.sendCommand("P1", "(73915482)"));
    const std::string frame = protocol::commandFrame("P1", "(73915482)");
    // Only the text is masked. The block check stays that of the real frame, so it is taken from
    // the unmasked one.
    const std::string masked = ">> <SOH>P1<STX>(***)<ETX>" + std::string(1, frame.back());
    EXPECT_TRUE(driver.log.has(masked, tools::MSG_DEBUG));
    EXPECT_TRUE(driver.log.has("<<<NAK>", tools::MSG_DEBUG));
    EXPECT_TRUE(driver.log.has("Error|, Команда P1 (***) не поддерживается (или отвегнута)", tools::MSG_ERROR));
    // Covers every recorded line at any level, so the error text must hide the secret as well as
    // the dumps.
    for (const auto& line : driver.log.lines) EXPECT_EQ(line.second.find("73915482"), std::string::npos) << line.second;
}

// A successful exchange leaves the log wholly empty at this level, not merely free of dumps.
TEST(IecLink, NoDumpsAtNormalLevel) {
    IecDriver driver;
    driver.log.setLogLevel(tools::LEVEL_NORMAL);
    driver.meterSends("\x06");
    EXPECT_TRUE(driver.link.sendCommand("\x06" "051", ""));
    EXPECT_TRUE(driver.log.lines.empty());
}

}  // namespace
