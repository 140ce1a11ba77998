// The Elvin link on a scripted line: bytes go out and come in as they are,
// every reply falls in one class, and the password shows in no dump, log
// line or printed line.
#include <gtest/gtest.h>

#include "elvinlink.h"
#include "helpers/link_driver.h"

namespace {

using protocol::ElvinLink;
using protocol::ElvinReply;
using testing_support::BareDriver;
using testing_support::ScriptedLine;

const std::string kMessageStart = "\x02";
const std::string kMessageEnd = "\x03";

// A data message as the meter frames it: the 7-bit sum after its STX.
std::string meterMessage(const std::string& text) {
    std::string m = kMessageStart + text + kMessageEnd;
    unsigned sum = 0;
    for (std::size_t i = 1; i < m.size(); ++i) sum += static_cast<unsigned char>(m[i]);
    return m + static_cast<char>(sum % 128);
}

class ElvinLinkOnALine : public ::testing::Test {
protected:
    void meterSends(const std::string& bytes) { line.incoming.insert(line.incoming.end(), bytes.begin(), bytes.end()); }
    std::string logText() const {
        std::string all;
        for (const auto& l : driver.log.lines) all += l.second + "\n";
        return all;
    }

    ScriptedLine line;
    BareDriver driver{&line};
    ElvinLink link{driver};
};

TEST_F(ElvinLinkOnALine, RepliesAreClassified) {
    struct Case {
        const char* name;
        std::string reply;
        bool accepted;
        ElvinReply kind;
        bool staysSignedOn;
        const char* logged;
    };
    const std::string good = meterMessage("(3412)");
    const std::string wrong = good.substr(0, good.size() - 1) + static_cast<char>((good.back() + 1) & 0x7F);
    for (const Case& c : {
             Case{"data", good, true, ElvinReply::Data, true, nullptr},
             // Bytes arrive as sent: bit 7 is the data's own.
             Case{"eight-bit data", meterMessage("(\xB1\xB2)"), true, ElvinReply::Data, true, nullptr},
             Case{"lone ACK", "\x06", false, ElvinReply::BadBcc, true, "Error|, Ошибка CRC "},
             Case{"NAK", "\x15", false, ElvinReply::Nak, true,
                  "Error|, Команда R2 0020() не поддерживается (или отвегнута)"},
             Case{"line drop", "\xFF", false, ElvinReply::LineDrop, false, "Счетчик разорвал соединение"},
             Case{"break", std::string("\x01" "B0\x03\x75"), false, ElvinReply::Break, true,
                  "Error|, На команду  R2 0020() получена команда разрыва связи"},
             Case{"wrong BCC", wrong, false, ElvinReply::BadBcc, true, "Error|, Ошибка CRC "},
             // A message whose BCC never came is not taken unchecked.
             Case{"missing BCC", good.substr(0, good.size() - 1), false, ElvinReply::BadBcc, true,
                  "Error|, Ошибка CRC "},
             Case{"silence", "", false, ElvinReply::NoData, false, "Error|, Данные не получены (команда R2 0020())"},
         }) {
        line.incoming.clear();
        driver.log.lines.clear();
        link.signedOn = true;
        meterSends(c.reply);
        EXPECT_EQ(link.sendCommand("R2", "0020()", 100), c.accepted) << c.name;
        EXPECT_EQ(link.lastReply(), c.kind) << c.name;
        EXPECT_EQ(link.signedOn, c.staysSignedOn) << c.name;
        const std::string kept(link.reply().begin(), link.reply().end());
        EXPECT_EQ(kept, c.accepted ? c.reply : "") << c.name;
        if (c.logged) {
            EXPECT_TRUE(driver.log.has(c.logged, tools::MSG_ERROR)) << c.name << "\n" << logText();
        }
    }
}

TEST_F(ElvinLinkOnALine, FramesGoOutWithoutParity) {
    meterSends(meterMessage("()"));
    link.sendCommand("R2", "D000()", 50);
    link.send(ElvinLink::breakFrame());
    ASSERT_EQ(line.sent.size(), 2u);
    EXPECT_EQ(line.sent[0], protocol::Bytes({0x01, 'R', '2', 0x02, 'D', '0', '0', '0', '(', ')', 0x03, 0x2E}));
    EXPECT_EQ(line.sent[1], protocol::Bytes({0x01, 'B', '0', 0x03, 0x75}));
    EXPECT_TRUE(driver.log.has(">>01 52 32 02 44 30 30 30 28 29 03 2E ", tools::MSG_DEBUG)) << logText();
}

// A reply is cut at size - 1 bytes, then the BCC after an ETX.
TEST_F(ElvinLinkOnALine, ReplyStopsAtItsBufferSize) {
    meterSends(meterMessage("(0123456789)"));
    EXPECT_EQ(link.readData(100, 8), 7u);
    line.incoming.clear();
    meterSends(meterMessage("(01)"));
    EXPECT_EQ(link.readData(100, 7), 7u);
    EXPECT_EQ(link.reply().back(), meterMessage("(01)").back());
}

// The first byte waits the read time-out, every later one 500 ms, and a
// lone ACK is no whole reply: the link waits for more after it.
TEST(ElvinLinkWaits, LaterBytesWaitHalfASecondEach) {
    struct TimedLine : ScriptedLine {
        int receive(int timeout, unsigned char* buffer, int length) override {
            waits.push_back(timeout);
            return ScriptedLine::receive(timeout, buffer, length);
        }
        std::vector<int> waits;
    } line;
    BareDriver driver(&line);
    ElvinLink link(driver);
    const std::string reply = meterMessage("(01)");
    line.incoming.assign(reply.begin(), reply.end());
    EXPECT_EQ(link.readData(4000, 100), reply.size());
    EXPECT_EQ(line.waits, std::vector<int>({4000, 500, 500, 500, 500, 500, 500}));
    line.waits.clear();
    line.incoming.assign({0x06});
    EXPECT_EQ(link.readData(4000, 100), 1u);
    EXPECT_EQ(line.waits, std::vector<int>({4000, 500}));
}

TEST_F(ElvinLinkOnALine, IdentificationLineEndsAtItsLineFeed) {
    meterSends("/ELV5MP14T-1.06 No0042\r\nrest");
    EXPECT_EQ(link.readString(100, 50), "/ELV5MP14T-1.06 No0042\r");
    line.incoming.clear();
    meterSends(std::string(80, 'x'));
    EXPECT_EQ(link.readString(100, 50).size(), 50u);
}

TEST_F(ElvinLinkOnALine, PasswordIsHiddenInDumpsLogsAndPrintedLines) {
    link.setSecret("5173");
    meterSends("\x15");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(link.sendCommand("P1", "(5173)", 50));
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string logged = logText();
    EXPECT_NE(logged.find(">>01 50 31 02 28 ** ** ** ** 29 03 "), std::string::npos) << logged;
    EXPECT_TRUE(driver.log.has("Error|, Команда P1 (***) не поддерживается (или отвегнута)", tools::MSG_ERROR));
    EXPECT_NE(printed.find("sendCommand()P1 (***)"), std::string::npos) << printed;
    for (const std::string& text : {printed, logged}) {
        for (const char* form : {"5173", "35 31 37 33"}) EXPECT_EQ(text.find(form), std::string::npos) << form;
    }
}

// Dumps cost nothing at the normal level and are never written while silent.
TEST_F(ElvinLinkOnALine, DumpsOnlyAtDebugLevel) {
    driver.log.setLogLevel(tools::LEVEL_NORMAL);
    link.send(ElvinLink::breakFrame());
    EXPECT_TRUE(driver.log.lines.empty());
    driver.log.setLogLevel(tools::LEVEL_DEBUG);
    driver.silent = true;
    link.send(ElvinLink::breakFrame());
    EXPECT_TRUE(driver.log.lines.empty());
}

}  // namespace
