// The C12.18 packet layer of the A1800 driver on a scripted line: the frames
// it sends, the response packets it accepts, acknowledges, rejects or drops,
// and the table reads it joins and checks.

#include <gtest/gtest.h>

#include "helpers/a1800_line.h"

namespace {

using protocol::Bytes;
using protocol::C1218Link;
using testing_support::A1800Line;

// Nothing answers on the scripted line, so ReadTable ends with -1. The request has gone out by
// then, and the first recorded send is what gets compared.
TEST(C1218Frames, RequestsMatchTheWorkedExamplesByteForByte) {
    struct Case {
        const char* what;
        unsigned short table;
        unsigned char readType;
        int offset;
        unsigned short count;
        Bytes frame;
    };
    // Each frame is the start byte 0xEE, the identity, two zero bytes, a two-byte data length with
    // the high byte first, the data and the CRC. The full read carries 3 bytes (type and table),
    // the offset read 8 (a three-byte offset and a two-byte count more) and the index read 7, its
    // index taking two bytes.
    const Case cases[] = {
        {"full read of table 52", 52, protocol::FULL_READ, 0, 0,
         {0xEE, 0x01, 0x00, 0x00, 0x00, 0x03, 0x30, 0x00, 0x34, 0xC4, 0xEA}},
        {"offset read of table 64", 64, protocol::OFFSET_READ, 0, 256,
         {0xEE, 0x01, 0x00, 0x00, 0x00, 0x08, 0x3F, 0x00, 0x40, 0x00, 0x00, 0x00, 0x01, 0x00, 0x3E, 0x15}},
        {"index read of table 64", 64, 0x31, 0x1234, 16,
         {0xEE, 0x01, 0x00, 0x00, 0x00, 0x07, 0x31, 0x00, 0x40, 0x12, 0x34, 0x00, 0x10}},
    };
    for (const Case& c : cases) {
        A1800Line m;
        Bytes table;
        EXPECT_EQ(-1, m.driver.link().ReadTable(table, c.table, c.readType, c.offset, c.count)) << c.what;
        ASSERT_FALSE(m.line.sent.empty()) << c.what;
        Bytes sent = m.line.sent[0];
        // The index form is checked up to its CRC, which no worked example gives.
        if (c.readType == 0x31) sent.resize(c.frame.size());
        EXPECT_EQ(c.frame, sent) << c.what;
    }

    A1800Line m;
    // The answer is queued before the call, because SendData waits for the acknowledgement before
    // it returns.
    m.ack();
    EXPECT_TRUE(m.driver.link().SendData({0x20}));
    EXPECT_EQ((Bytes{0xEE, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x38, 0x14}), m.line.sent[0]);
}

// The number is reduced modulo 256, so 261 = 0x105 gives 0x05 and two addresses that differ by 256
// share an identity. Digits count up to the first other character: "12x" gives 12 and "abc" gives
// 0.
TEST(C1218Frames, TheIdentityIsTheAddressNumberCutToEightBits) {
    const std::pair<const char*, unsigned char> cases[] = {
        {"261", 0x05}, {"1", 0x01}, {"255", 0xFF}, {"abc", 0x00}, {"", 0x00}, {"12x", 12}};
    for (const auto& [address, identity] : cases) EXPECT_EQ(identity, protocol::identityOf(address)) << address;
}

TEST(C1218Frames, TheTableChecksumIsTheNegatedByteSum) {
    // The bytes add up to 0xC3, and 0x100 - 0xC3 = 0x3D, so data and checksum together sum to zero
    // modulo 256. The plain sum 0xC3 must be refused.
    const unsigned char bytes[] = {0x13, 0x05, 0x1F, 0x17, 0x3B, 0x3A};
    EXPECT_EQ(0x3D, protocol::GetCrc8(bytes, 0, 6));
    EXPECT_TRUE(protocol::CheckCrc8(bytes, 0, 6, 0x3D));
    EXPECT_FALSE(protocol::CheckCrc8(bytes, 0, 6, 0xC3));
    EXPECT_EQ(0x00, protocol::GetCrc8(bytes, 0, 0));
}

// NAK, a stray byte and silence all count as not acknowledged; SendData must not take an arbitrary
// answer for consent.
TEST(C1218Send, OnlyAnAckAcknowledgesARequest) {
    const std::pair<Bytes, bool> cases[] = {{{0x06}, true}, {{0x15}, false}, {{0x41}, false}, {{}, false}};
    for (const auto& [answer, acknowledged] : cases) {
        A1800Line m;
        m.sends(answer);
        EXPECT_EQ(acknowledged, m.driver.link().SendData({0x20}));
    }
}

// The address is checked before any byte goes out, so a missing one costs no line traffic and
// leaves an error in the log.
TEST(C1218Send, AnEmptyAddressSendsNothing) {
    A1800Line m("");
    EXPECT_FALSE(m.driver.link().SendData({0x20}));
    EXPECT_TRUE(m.line.sent.empty());
    EXPECT_TRUE(m.log.has("Не определен вызывной номер", tools::MSG_ERROR));
}

// Bytes in front of the start byte 0xEE are collected and logged together, then the packet behind
// them is read as usual.
TEST(C1218Read, SkipsGarbageAndAcknowledgesTheGoodPacket) {
    A1800Line m;
    m.sends({0x00, 0x41});
    m.reply({0x00, 0x01});
    Bytes packet;
    // The result is the length of the whole packet, not of its data: six header bytes, two data
    // bytes and two CRC bytes.
    EXPECT_EQ(10, m.driver.link().ReadData(100, packet));
    EXPECT_EQ(1, m.sentCount(protocol::ACK));
    EXPECT_TRUE(m.log.has("<< garbage 00 41 ", tools::MSG_DEBUG));
    EXPECT_TRUE(m.log.has(">> ACK", tools::MSG_DEBUG));
}

TEST(C1218Read, ABadCrcIsAnsweredWithNakAndTheResentPacketTaken) {
    A1800Line m;
    Bytes spoiled = metersim::c1218Packet(1, {0x00, 0x07});
    // The last byte belongs to the CRC, so the header and the length stay readable and the check
    // at the end is what fails.
    spoiled.back() ^= 0x01;
    m.sends(spoiled);
    m.reply({0x00, 0x07});
    Bytes packet;
    EXPECT_EQ(10, m.driver.link().ReadData(100, packet));
    // Data starts at index 6, so packet[7] is the second data byte.
    EXPECT_EQ(0x07, packet[7]);
    EXPECT_EQ(1, m.sentCount(protocol::NAK));
    EXPECT_EQ(1, m.sentCount(protocol::ACK));
}

TEST(C1218Read, APacketFromAnotherIdentityIsNeitherTakenNorAcknowledged) {
    A1800Line m;
    // The packet is well formed, with sequence 0, but comes from identity 2 while the driver talks
    // to identity 1. An ACK here would answer a device that was not asked, so the single ACK has
    // to belong to the second packet.
    m.reply({0x00, 0x99}, 0, 2);
    m.reply({0x00, 0x07});
    Bytes packet;
    EXPECT_EQ(10, m.driver.link().ReadData(100, packet));
    EXPECT_EQ(0x07, packet[7]);
    EXPECT_EQ(1, m.sentCount(protocol::ACK));
}

TEST(C1218Read, FailuresOfTheLineEndInMinusOne) {
    struct Case {
        const char* what;
        Bytes line;
        const char* error;
    };
    // The three cases stop at three stages: before any byte, inside the six-byte header, and
    // inside the data, where the length promises 5 bytes and one arrives. Each stage logs its own
    // error, and none of them sends an ACK.
    const Case cases[] = {
        {"silence", {}, "No data!"},
        {"a short head", {0xEE, 0x01, 0x00}, "Bad packet head!"},
        {"a packet broken off", {0xEE, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00}, "Bad packet!"},
    };
    for (const Case& c : cases) {
        A1800Line m;
        m.sends(c.line);
        Bytes packet;
        EXPECT_EQ(-1, m.driver.link().ReadData(100, packet)) << c.what;
        EXPECT_TRUE(m.log.has(c.error, tools::MSG_ERROR)) << c.what;
        EXPECT_EQ(0, m.sentCount(protocol::ACK)) << c.what;
    }
}

TEST(C1218Read, FiveSpoiledPacketsExhaustTheRead) {
    A1800Line m;
    Bytes spoiled = metersim::c1218Packet(1, {0x00});
    // Index 6 is the first data byte, so the CRC no longer matches while the header and the length
    // stay valid.
    spoiled[6] ^= 0xFF;
    // Six packets are queued although five are allowed. A read that kept going would send a sixth
    // NAK, and the count below would show it.
    for (int i = 0; i < 6; ++i) m.sends(spoiled);
    Bytes packet;
    EXPECT_EQ(-1, m.driver.link().ReadData(100, packet));
    EXPECT_EQ(5, m.sentCount(protocol::NAK));
    EXPECT_TRUE(m.log.has("Limit duplication of packets!", tools::MSG_ERROR));
}

const Bytes kTable = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The table response cut into packets of the given data sizes, sequence counting down.
void replyInPackets(A1800Line& m, const Bytes& response, std::vector<std::size_t> sizes) {
    // The sizes must not add up to more than the response holds, since the slices are taken
    // without a check. With three packets the sequence runs 2, 1, 0, and 0 marks the last one.
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        Bytes part(response.begin() + at, response.begin() + at + sizes[i]);
        at += sizes[i];
        m.reply(part, static_cast<unsigned char>(sizes.size() - 1 - i));
    }
}

TEST(C1218Table, ATableInThreePacketsIsJoinedAndCheckedOnce) {
    A1800Line m;
    m.ack();
    // The response is a code byte, a two-byte count, the 12 data bytes and the checksum, 16 in
    // all, which is 6 + 6 + 4. The cuts fall inside the data, so neither count nor checksum can be
    // judged from one packet.
    replyInPackets(m, A1800Line::tableResponse(kTable), {6, 6, 4});
    Bytes table;
    // The result 13 counts the data and its checksum byte, which stays at the end of the table;
    // the code and the count are stripped.
    ASSERT_EQ(13, m.driver.link().ReadTable(table, 64, protocol::FULL_READ, 0, 0));
    Bytes expected = kTable;
    expected.push_back(metersim::c1219Checksum(kTable));
    EXPECT_EQ(expected, table);
    EXPECT_EQ(3, m.sentCount(protocol::ACK));
    EXPECT_EQ(0, m.driver.link().lastSequence());
}

TEST(C1218Table, ARepeatedPacketIsAcknowledgedThreeTimesAndStoredOnce) {
    A1800Line m;
    m.ack();
    Bytes response = A1800Line::tableResponse(kTable);
    m.reply(Bytes(response.begin(), response.begin() + 6), 2);
    m.reply(Bytes(response.begin() + 6, response.begin() + 12), 1);
    // The same bytes under the same sequence number as the packet before, as a meter sends them
    // when it missed the ACK.
    m.reply(Bytes(response.begin() + 6, response.begin() + 12), 1);
    m.reply(Bytes(response.begin() + 12, response.end()), 0);
    Bytes table;
    ASSERT_EQ(13, m.driver.link().ReadTable(table, 64, protocol::FULL_READ, 0, 0));
    EXPECT_EQ(kTable, Bytes(table.begin(), table.end() - 1));
    // Packets 2 and 0 get one ACK each and packet 1 three over its two arrivals, which makes five.
    // The joined table must still hold its bytes once.
    EXPECT_EQ(5, m.sentCount(protocol::ACK));
    EXPECT_GE(m.clock.totalSleptMs(), 1000);
}

// Both packets carry sequence 0 and the same bytes, like a repeat inside a longer response. Here
// each one is a complete response read by its own call, so the second must not be dropped as a
// duplicate.
TEST(C1218Table, ASinglePacketResponseSentTwiceIsTakenBothTimes) {
    A1800Line m;
    m.reply({0x00, 0x01});
    m.reply({0x00, 0x01});
    Bytes packet;
    EXPECT_EQ(10, m.driver.link().ReadData(100, packet));
    EXPECT_EQ(10, m.driver.link().ReadData(100, packet));
    EXPECT_EQ(2, m.sentCount(protocol::ACK));
}

TEST(C1218Table, RefusalsShortPacketsAndBadChecksumsFailTheRead) {
    struct Case {
        const char* what;
        Bytes data;
        int result;
    };
    Bytes badSum = A1800Line::tableResponse(kTable);
    // The table's own checksum is damaged and the packet is framed afterwards, so the packet layer
    // accepts it and the table check is the one to fail.
    badSum.back() ^= 0x01;
    // A result of -1 means no table was obtained: the code is not 0, or the packet is too short
    // for count and checksum. A result of -2 means the table came but its checksum is wrong. A
    // refusal is 9 bytes on the line: six of header, one code and two of CRC.
    const Case cases[] = {
        {"a refusal of 9 bytes", {0x04}, -1},
        {"code 0 without count", {0x00}, -1},
        {"code 0 with half a count", {0x00, 0x00}, -1},
        {"code 0 with no checksum byte", {0x00, 0x00, 0x00}, -1},
        {"a wrong checksum", badSum, -2},
    };
    for (const Case& c : cases) {
        A1800Line m;
        m.ack();
        m.reply(c.data);
        Bytes table;
        EXPECT_EQ(c.result, m.driver.link().ReadTable(table, 52, protocol::FULL_READ, 0, 0)) << c.what;
        if (c.result == -2) {
            // After -2 the data is still in the caller's buffer, so a caller has to look at the
            // result and not at whether the table is empty.
            EXPECT_EQ(kTable, Bytes(table.begin(), table.end() - 1));
        }
    }
}

// The read type is checked before the request is built, so the meter sees nothing of a call that
// cannot succeed.
TEST(C1218Table, AnUnknownReadTypeSendsNothing) {
    A1800Line m;
    Bytes table;
    EXPECT_EQ(-1, m.driver.link().ReadTable(table, 52, 0x40, 0, 0));
    EXPECT_TRUE(m.line.sent.empty());
}

TEST(C1218Table, AResponseBrokenOffDoesNotSpoilTheNextRequest) {
    A1800Line m;
    m.ack();
    // The count 0x000C promises 12 data bytes and two are here, while sequence 2 says that two
    // more packets follow.
    m.reply({0x00, 0x00, 0x0C, 1, 2}, 2);  // then nothing more comes
    Bytes table;
    EXPECT_EQ(-1, m.driver.link().ReadTable(table, 64, protocol::FULL_READ, 0, 0));
    // The broken read leaves its sequence number behind. The next request has to start afresh, or
    // its response would be judged against this number.
    EXPECT_EQ(2, m.driver.link().lastSequence());

    m.ack();
    m.reply(A1800Line::tableResponse(kTable));
    // The buffer still belongs to the failed read, and 13 shows that the new table is not appended
    // to leftover bytes.
    EXPECT_EQ(13, m.driver.link().ReadTable(table, 64, protocol::FULL_READ, 0, 0));
}

}  // namespace
