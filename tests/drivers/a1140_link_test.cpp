// The A1140 link layer over a scripted line on the fake clock: the sign-on,
// the command exchange and its judgement of replies, the block reads, the
// receive waits and what reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "helpers/a1140_frames.h"
#include "iohandler.h"
#include "temp_root.h"

namespace {

using protocol::Frame;
using protocol::IOHandler;
using testing_support::a1140Command;
using testing_support::a1140Data;
using testing_support::a1140Identification;
using testing_support::a1140Packet;
using testing_support::a1140TextBlock;
using testing_support::Bytes;

// The last byte is the block check, the XOR of what follows the leading 0x01 up to and including
// 0x03: 0x42 ^ 0x30 = 0x72, and 0x72 ^ 0x03 = 0x71.
const Bytes kBreak{0x01, 0x42, 0x30, 0x03, 0x71};

// An empty frame becomes empty Bytes without its value pointer being used.
Bytes bytesOfFrame(const Frame& f) { return f.getSize() ? Bytes(f.getValue(), f.getValue() + f.getSize()) : Bytes(); }

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Links made by link() share the one scripted line, so an answer that one link leaves unread would
// be the next link's first input. Tests therefore queue just what the exchange consumes, or use a
// line of their own.
class A1140Link : public ::testing::Test {
protected:
    A1140Link() { logger.setLogLevel(tools::LEVEL_DEBUG); }

    IOHandler link(int writeTimeOut = 180) { return IOHandler(&line, writeTimeOut, 4000, 10, &logger); }

    // Queues the two answers a sign-on reads, in that order: the identification, then the password
    // prompt. Call it before HandShake; the break that opens the sign-on takes no answer from the
    // queue.
    void meterSignsOn() {
        line.meterSends(a1140Identification());
        line.meterSends(a1140Command("P0", "(0000000000123456)"));
    }

    std::string allLog() const {
        std::string all;
        for (const auto& l : logger.lines) all += l.second + "\n";
        return all;
    }

    testing_support::FakeClock clock{1500000000};
    testing_support::TimedLine line;
    testing_support::RecordingLogger logger;
};

TEST_F(A1140Link, SignsOnWithTheAddressLedByZerosAndThenStaysOpen) {
    IOHandler l = link(100);
    meterSignsOn();
    ASSERT_TRUE(l.HandShake(3, "7", "secret"));
    // The last literal is split because a hexadecimal escape takes every hex digit after it:
    // "\x06056" would be one oversized character instead of 0x06 followed by 056.
    EXPECT_EQ(line.sent, (std::vector<Bytes>{kBreak, text("/?007!\r\n"), text("\x06" "056\r\n")}));
    EXPECT_EQ(l.getAddress(), "007");
    EXPECT_EQ(clock.totalSleptMs(), 1000);
    // A write pause of 100 ms becomes 1 ms once the session is open.
    EXPECT_EQ(line.pauses, (std::vector<int>{100, 100, 100}));
    EXPECT_EQ(l.getWriteTimeOut(), 1);
    l.sendBytes(Frame(kBreak.data(), 5));
    EXPECT_EQ(line.pauses.back(), 1);

    line.sent.clear();
    // An open session makes HandShake return true at once, sending nothing, so even an empty
    // address passes here.
    EXPECT_TRUE(l.HandShake(3, "", ""));
    EXPECT_TRUE(line.sent.empty());
    // The sign-on answers are not logged, and the password is never sent.
    EXPECT_TRUE(logger.starting("<<").empty());
    EXPECT_EQ(allLog().find("secret"), std::string::npos);
}

TEST_F(A1140Link, AnOtherWritePauseStaysAsItWas) {
    IOHandler l = link(180);
    meterSignsOn();
    ASSERT_TRUE(l.HandShake(3, "12", ""));
    EXPECT_EQ(line.sent[1], text("/?012!\r\n"));
    EXPECT_EQ(l.getWriteTimeOut(), 180);
}

// The sign-on answers are queued so that silence cannot explain the failure. The address is turned
// down after the break but before any request is sent.
TEST_F(A1140Link, AnAddressOfFourCharactersSendsOnlyTheBreak) {
    IOHandler l = link();
    meterSignsOn();
    EXPECT_FALSE(l.HandShake(3, "1234", ""));
    EXPECT_EQ(line.sent, std::vector<Bytes>{kBreak});
    EXPECT_FALSE(l.sessionOpen());
}

// Each short answer uses up one of the three attempts. Only the request is repeated, not the
// opening break, and a failed sign-on ends with a break of its own.
TEST_F(A1140Link, AShortIdentificationIsNoAnswer) {
    IOHandler l = link();
    for (int i = 0; i < 3; ++i) line.meterSends("/XYZ5A1140-0012345\n");  // 19 bytes
    EXPECT_FALSE(l.HandShake(3, "1", ""));
    EXPECT_EQ(line.sent, (std::vector<Bytes>{kBreak, text("/?001!\r\n"), text("/?001!\r\n"), text("/?001!\r\n"),
                                             kBreak}));
    // The break, a second after each short answer, and the closing break.
    EXPECT_EQ(clock.totalSleptMs(), 5000);
}

// The second case differs from the good prompt in its command alone, P1 for P0, so a well-formed
// frame with the right contents is not enough.
TEST_F(A1140Link, OnlyThePasswordPromptOpensTheSession) {
    struct Case {
        Bytes prompt;
        bool opens;
    };
    const Case cases[] = {
        {a1140Command("P0", "(0000000000123456)"), true},
        {a1140Command("P1", "(0000000000123456)"), false},
        {a1140Data("(00000000000000000123456)"), false},
        {{}, false},
    };
    for (const Case& c : cases) {
        // A line for each case keeps bytes left over from a refused prompt out of the next
        // sign-on.
        testing_support::TimedLine fresh;
        IOHandler l(&fresh, 180, 4000, 2, &logger);
        fresh.meterSends(a1140Identification());
        fresh.meterSends(c.prompt);
        EXPECT_EQ(l.HandShake(2, "1", ""), c.opens);
        EXPECT_EQ(l.sessionOpen(), c.opens);
    }
}

// Two results are checked apart: whether the reply is accepted, and whether the session survives.
// A refusal, a damaged reply or one of the wrong kind fails the command but leaves the session
// open; an ERR reply or silence also closes it. The command decides the kind: RD takes a packet
// and R1 a text message, not the other way round.
TEST_F(A1140Link, JudgesEachKindOfCommandReply) {
    struct Case {
        const char* name;
        Bytes reply;
        const char* command;
        bool accepted;
        bool stillOpen;
        const char* logged;
    };
    Bytes badBcc = a1140Data("(58341215060019)");
    // Changing the check byte alone, or one bit inside the packet below, keeps the length right,
    // so only the check can reveal the damage.
    badBcc.back() ^= 0x21;
    Bytes badCrc = a1140Packet(Bytes(256, 0x11));
    badCrc[100] ^= 0x01;
    const Case cases[] = {
        {"ack", {0x06}, "W1", true, true, nullptr},
        {"data", a1140Data("(58341215060019)"), "R1", true, true, nullptr},
        {"packet", a1140Packet(Bytes(256, 0x11)), "RD", true, true, nullptr},
        {"nak", {0x15}, "R1", false, true, "Error, Команда R1 861001(07) не поддерживается (или отвегнута)"},
        {"error reply", a1140Data("(ERR5)"), "R1", false, false,
         "Error, Счетчик вернул ошибку ERR5 (команда R1 861001(07))"},
        {"nothing", {}, "R1", false, false, "Error, Данные не получены (команда R1 861001(07))"},
        {"bad bcc", badBcc, "R1", false, true, "Error, Ответ счетчика поврежден (команда R1 861001(07))"},
        {"bad crc", badCrc, "RD", false, true, "Error, Ответ счетчика поврежден (команда RD 861001(07))"},
        {"packet for R1", a1140Packet(Bytes(256, 0x11)), "R1", false, true, nullptr},
        {"text for RD", a1140Data("(01)"), "RD", false, true, nullptr},
    };
    for (const Case& c : cases) {
        // A new link starts closed, so its HandShake reads both queued answers. A link still open
        // would return at once and leave them to be taken for the command's reply.
        IOHandler l = link();
        meterSignsOn();
        ASSERT_TRUE(l.HandShake(2, "1", ""));
        logger.lines.clear();
        line.meterSends(c.reply);
        Frame reply;
        EXPECT_EQ(l.sendCommand(c.command, "861001(07)", &reply), c.accepted) << c.name;
        EXPECT_EQ(l.sessionOpen(), c.stillOpen) << c.name;
        // A null text means the log is not checked for that case, not that nothing is logged.
        if (c.logged) {
            EXPECT_TRUE(logger.has(c.logged, tools::MSG_ERROR)) << c.name << "\n" << allLog();
        }
        if (c.accepted) {
            // An accepted reply is handed over as the whole frame, with its control bytes and
            // check, not just the data.
            EXPECT_EQ(bytesOfFrame(reply), c.reply) << c.name;
        }
    }
}

// A failed command leaves the caller's frame as it was, so only the return value tells a fresh
// reply from an old one.
TEST_F(A1140Link, NothingReceivedFailsEvenWithAnEarlierReplyInTheBuffer) {
    IOHandler l = link();
    meterSignsOn();
    ASSERT_TRUE(l.HandShake(2, "1", ""));
    line.meterSends(a1140Data("(58341215060019)"));
    Frame reply;
    ASSERT_TRUE(l.sendCommand("R1", "861001(07)", &reply));
    EXPECT_FALSE(l.sendCommand("R1", "861001(07)", &reply));
    EXPECT_EQ(bytesOfFrame(reply), a1140Data("(58341215060019)"));
}

TEST_F(A1140Link, WaitsTheReadTimeOutForAFrameAndShorterBetweenItsBytes) {
    IOHandler l = link();
    line.meterSends(a1140Identification());
    EXPECT_EQ(l.reciveBytesLast('\n', 30).getSize(), 21);
    EXPECT_EQ(line.waits.front(), 4000);
    EXPECT_TRUE(std::all_of(line.waits.begin() + 1, line.waits.end(), [](int w) { return w == 400; }));

    line.waits.clear();
    line.meterSends(Bytes{0x06});
    EXPECT_EQ(bytesOfFrame(l.reciveBytes()), Bytes{0x06});
    EXPECT_EQ(line.waits, (std::vector<int>{4000, 400}));

    line.waits.clear();
    // Ten bytes are wanted after skipping 0x55, but only three come, so the frame is returned
    // short with the error flag at 1. The six waits of 800 ms are the two bytes 0x31 and 0x32 plus
    // the four misses.
    line.meterSends(Bytes{0x55, 0x02, 0x31, 0x32});
    unsigned char crcError = 9;
    EXPECT_EQ(bytesOfFrame(l.reciveBytes(0x02, 10, &crcError)), (Bytes{0x02, 0x31, 0x32}));
    EXPECT_EQ(crcError, 1);
    // The noise byte and the start byte at 4000 ms, then four misses at 800 ms end the frame.
    EXPECT_EQ(line.waits, (std::vector<int>{4000, 4000, 800, 800, 800, 800, 800, 800}));

    // With nothing received the flag is not written: 9, which is neither outcome, is still there.
    // A caller must look at the size before the flag.
    crcError = 9;
    EXPECT_EQ(l.reciveBytes(0x02, 10, &crcError).getSize(), 0);
    EXPECT_EQ(crcError, 9);
    EXPECT_EQ(clock.totalSleptMs(), 0);
}

// The noise holds no 0x02, so the first read finds no start byte and must stop by itself,
// returning nothing. The second takes any byte and stops at 4096. The last check shows that the
// first read also used up bytes from the line.
TEST_F(A1140Link, ALineThatNeverFallsQuietIsGivenUp) {
    IOHandler l = link();
    line.meterSends(Bytes(10000, 0x55));
    unsigned char crcError = 9;
    EXPECT_EQ(l.reciveBytes(0x02, 133, &crcError).getSize(), 0);
    EXPECT_EQ(l.reciveBytes().getSize(), 4096);
    EXPECT_LT(line.incoming.size(), 10000u - 4096u);
}

TEST_F(A1140Link, TextBlocksUntilTheFirstMissingOrDamagedOne) {
    IOHandler l = link();
    meterSignsOn();
    ASSERT_TRUE(l.HandShake(2, "1", ""));
    line.sent.clear();
    Bytes first(64);
    // The values run from 0 to 189, so the filler 0xEE (238) cannot occur in the data and marks
    // output that was not written.
    for (int i = 0; i < 64; ++i) first[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 3);
    line.meterSends(a1140TextBlock(first));
    std::vector<unsigned char> out(3 * 64, 0xEE);
    EXPECT_EQ(l.r1Read("550", out.data(), 3), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), first);
    EXPECT_EQ(out[64], 0xEE);
    // Blocks are numbered from 001 and asked for one at a time, 40 being 64 in hexadecimal. The
    // second goes unanswered, so the third is not requested.
    EXPECT_EQ(line.sent, (std::vector<Bytes>{a1140Command("R1", "550001(40)"), a1140Command("R1", "550002(40)")}));

    line.sent.clear();
    Bytes damaged = a1140TextBlock(first);
    // The character is changed after the block was built, so its check no longer fits.
    damaged[40] = '7';
    line.meterSends(a1140TextBlock(first));
    line.meterSends(a1140TextBlock(first));
    line.meterSends(damaged);
    EXPECT_EQ(l.r1Read("550", out.data(), 3), 2);
    EXPECT_EQ(line.sent.back(), a1140Command("R1", "550003(40)"));
}

TEST_F(A1140Link, StreamPacketsUntilTheFirstThatFailsItsCrc) {
    IOHandler l = link();
    line.meterSends(a1140Packet(Bytes(256, 0x01)));
    line.meterSends(a1140Packet(Bytes(256, 0x02)));
    Bytes third = a1140Packet(Bytes(256, 0x03));
    third[261] ^= 0xFF;
    line.meterSends(third);
    line.meterSends(a1140Packet(Bytes(256, 0x04)));
    std::vector<unsigned char> out(4 * 256, 0xEE);
    EXPECT_EQ(l.streamRead("543", out.data(), 4), 2);
    // One command asks for all four packets, and the meter then sends them without further
    // requests. The fourth is sound but is not counted, as reading ends at the damaged third.
    EXPECT_EQ(line.sent, std::vector<Bytes>{a1140Command("RD", "543001(04)")});
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[511], 0x02);
    EXPECT_EQ(out[512], 0xEE);
    // More than two hexadecimal digits of packets are never asked for.
    line.sent.clear();
    // 256 is 100 in hexadecimal, one digit too many for the count field, so the call returns 0
    // before sending.
    EXPECT_EQ(l.streamRead("543", out.data(), 256), 0);
    EXPECT_TRUE(line.sent.empty());
}

TEST_F(A1140Link, TheSecretShowsNeitherInDumpsNorInErrors) {
    IOHandler l = link();
    // The secret is given in the hexadecimal form in which it travels, since that is the text to
    // be masked.
    l.setSecret("5A382F14A2A79E53BC506F46");
    meterSignsOn();
    ASSERT_TRUE(l.HandShake(2, "1", ""));
    line.meterSends(Bytes{0x15});
    EXPECT_FALSE(l.sendCommand("W1", "576001(5A382F14A2A79E53BC506F46)", nullptr));
    const std::string all = allLog();
    EXPECT_EQ(all.find("5A382F14A2A79E53BC506F46"), std::string::npos) << all;
    // These are the codes of the characters 5A71, the start of the secret as a frame dump would
    // show it.
    EXPECT_EQ(all.find("35 41 37 31"), std::string::npos) << all;
    EXPECT_TRUE(logger.has("Error, Команда W1 576001(***) не поддерживается (или отвегнута)", tools::MSG_ERROR));
    // The dump keeps the bytes around the secret, from 01 57 31 02 to the opening bracket 28, and
    // puts ** for each of its 24 characters, so the frame's length can still be read from the log.
    EXPECT_NE(all.find("01 57 31 02 35 37 36 30 30 31 28 " + [] {
        std::string stars;
        for (int i = 0; i < 24; ++i) stars += "** ";
        return stars;
    }() + "29 03"), std::string::npos) << all;
}

// A null connection is reported through the return values: -1 from sendBytes, false from HandShake
// and sendCommand, and an empty frame from reciveBytes.
TEST_F(A1140Link, WithoutAConnectionEverySendFails) {
    IOHandler l(nullptr, 180, 4000, 10, &logger);
    EXPECT_EQ(l.sendBytes(Frame(kBreak.data(), 5)), -1);
    EXPECT_TRUE(logger.has("Не удалось отправить пакет", tools::MSG_ERROR));
    EXPECT_FALSE(l.HandShake(2, "1", ""));
    EXPECT_FALSE(l.sendCommand("R1", "861001(07)", nullptr));
    EXPECT_EQ(l.reciveBytes().getSize(), 0);
    EXPECT_EQ(l.sendBytes(Frame()), -1);
}

}  // namespace
