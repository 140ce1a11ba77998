// The A1140 requests on their byte examples: the clock register, billing
// values and tariffs, the profile walk over day headers, events and slots,
// and the instantaneous values, over a scripted line on the fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "currentvalreq.h"
#include "graphicsreq.h"
#include "helpers/a1140_frames.h"
#include "multimreq.h"
#include "temp_root.h"
#include "timereq.h"

namespace {

using protocol::Frame;
using protocol::IOHandler;
using testing_support::a1140Command;
using testing_support::a1140Data;
using testing_support::a1140Packet;
using testing_support::a1140TextBlock;
using testing_support::Bytes;
using testing_support::localTime;
namespace Util = protocol::Util;

// Goes into each reader built here and must come back as idFiders in the rows, events and values
// checked.
constexpr int kReaderFeeder = 5;

Frame textFrame(const std::string& s) { return Util::text(s); }

// Four bytes of the meter's wall-clock seconds for a local time, least significant first.
Bytes wallBytes(long hostTime) {
    // localtime_r splits the moment into local fields and timegm reads those same fields as if
    // they were UTC. Noon in the EET summer is 09:00 UTC, but the number sent is the one for 12:00
    // UTC, so it carries neither zone nor season.
    std::time_t when = hostTime;
    std::tm f{};
    localtime_r(&when, &f);
    const auto wall = static_cast<unsigned long>(timegm(&f));
    return {static_cast<unsigned char>(wall), static_cast<unsigned char>(wall >> 8),
            static_cast<unsigned char>(wall >> 16), static_cast<unsigned char>(wall >> 24)};
}

// Without a tail the record is five bytes: the code and four time bytes. The day header and the
// 0xE8 event add three more, the channel configuration with its high byte first and a zero.
Bytes taggedRecord(unsigned char code, long t, std::vector<unsigned char> tail = {}) {
    Bytes r{code};
    const Bytes time = wallBytes(t);
    r.insert(r.end(), time.begin(), time.end());
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
}

// The default 0xC003 has four bits set and gives four channels. The tests below show 0x0003 giving
// Dr 1 and 2 and 0x4000 giving Dr 3.
Bytes dayHeader(long t, unsigned short config = 0xC003) {
    return taggedRecord(0xE4, t, {static_cast<unsigned char>(config >> 8), static_cast<unsigned char>(config), 0x00});
}

// A slot: status 00, then three bytes per channel.
Bytes slot(const std::vector<Bytes>& values, unsigned char status = 0x00) {
    // The length follows from the channel count: 1 + 3 * 4 = 13 bytes for four channels, 7 for
    // two. The walk has to know the configuration in force to find the next record.
    Bytes r{status};
    for (const Bytes& v : values) r.insert(r.end(), v.begin(), v.end());
    return r;
}

Bytes concatenated(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Members are built in the order they are declared. The zone must be pinned before localTime works
// out now, the clock starts from now, and link takes the addresses of line and logger, so it comes
// last.
class A1140Readers : public ::testing::Test {
protected:
    A1140Readers() { logger.setLogLevel(tools::LEVEL_DEBUG); }

    // The link signed on, so every exchange runs in the session.
    void signOn() {
        // The replies are queued before HandShake because the line is scripted and the call runs
        // to its end at once. The ASSERT leaves signOn alone, not the test that called it.
        line.meterSends(testing_support::a1140Identification());
        line.meterSends(a1140Command("P0", "(0000000000123456)"));
        ASSERT_TRUE(link.HandShake(2, "1", ""));
        // Drops the sign-on requests so that a test can compare line.sent with exactly its own
        // commands.
        line.sent.clear();
    }

    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    // Ten minutes past noon, so it is not a half-hour boundary, and in summer time under the
    // pinned zone.
    const long now = localTime(2019, 6, 20, 12, 10);
    testing_support::FakeClock clock{now};
    testing_support::TimedLine line;
    testing_support::RecordingLogger logger;
    IOHandler link{&line, 180, 4000, 3, &logger};
};

// ---- clock ------------------------------------------------------------------------

TEST_F(A1140Readers, ClockTextToLocalTime) {
    struct Case {
        const char* text;
        long time;
    };
    // The pairs run seconds, minutes, hours, day, month, one more pair, then year. In the second
    // case day F1 keeps the two low bits of its tens digit and gives 31, and month 92 keeps one
    // and gives 12.
    const Case cases[] = {
        {"(58341215060019)", localTime(2019, 6, 15, 12, 34, 58)},
        {"(583412F1920019)", localTime(2019, 12, 31, 12, 34, 58)},  // bits above the tens digits dropped
        {"(00000001010020)", localTime(2020, 1, 1)},
        {"(5834121506001", 0},                                    // 13 characters after the bracket
        {"", 0},
    };
    // The 1 is the position of the first digit, just past the bracket. Fourteen characters must
    // follow it, otherwise the result is 0.
    for (const Case& c : cases) EXPECT_EQ(protocol::TimeReq::toTime(textFrame(c.text), 1), c.time) << c.text;
}

// 03:30 on 27.10.2019 shows twice; the clock sends no season: a read is the
// showing nearer the concentrator's clock, whatever the C library converted
// before.
TEST_F(A1140Readers, AClockReadInTheRepeatedHourIsTheShowingNearerTheConcentratorsClock) {
    // Summer time puts 03:30 at 00:30 UTC and winter time puts it at 01:30 UTC, 3600 seconds
    // later.
    for (long showing :
         {testing_support::utcTime(2019, 10, 27, 0, 30), testing_support::utcTime(2019, 10, 27, 1, 30)}) {
        // A July or a December conversion leaves the C library last in summer or in winter time,
        // so both showings are tried after both seasons.
        for (long last : {testing_support::utcTime(2019, 7, 1), testing_support::utcTime(2019, 12, 1)}) {
            // The clock stands 90 seconds after the showing wanted. The other one is then 3510 or
            // 3690 seconds away, so the nearer is never in doubt.
            clock.set(showing + 90);
            testing_support::mktimeConverts(last);
            EXPECT_EQ(protocol::TimeReq::toTime(textFrame("(00300327100019)"), 1), showing) << showing << " " << last;
        }
    }
}

TEST_F(A1140Readers, ReadsTheMeterClock) {
    signOn();
    protocol::TimeReq time(&link);
    line.meterSends(a1140Data("(58341215060019)"));
    EXPECT_EQ(time.getTime(), localTime(2019, 6, 15, 12, 34, 58));
    EXPECT_EQ(line.sent, std::vector<Bytes>{a1140Command("R1", "861001(07)")});

    line.meterSends(a1140Data("(5834)"));  // too short to hold the clock
    EXPECT_EQ(time.getTime(), 0);
    // 0x15 is NAK. A refused read gives 0, the same result as a clock text that cannot be decoded,
    // so a caller sees one failure value for both.
    line.meterSends(Bytes{0x15});
    EXPECT_EQ(time.getTime(), 0);
}

TEST_F(A1140Readers, WritesTheHostClockAndWantsItAcknowledged) {
    signOn();
    // The clock stands two seconds before the new year and the text written is 00:00:00 on 1
    // January 2020. Those two seconds have to carry through minute, hour, day, month and year.
    clock.set(localTime(2019, 12, 31, 23, 59, 58));
    protocol::TimeReq time(&link);
    line.meterSends(Bytes{0x06});
    EXPECT_TRUE(time.setTime());
    EXPECT_EQ(line.sent, std::vector<Bytes>{a1140Command("W2", "861001(00000001010020)")});
    struct Refusal {
        const char* name;
        Bytes reply;
    };
    // Success takes the ACK byte 0x06. A well-formed data packet is still a failure here, because
    // it does not confirm that the clock was set.
    for (const Refusal& r : {Refusal{"nak", {0x15}}, Refusal{"nothing", {}},
                             Refusal{"data instead of ACK", a1140Data("(00)")},
                             Refusal{"error reply", a1140Data("(ERR5)")}}) {
        line.meterSends(r.reply);
        EXPECT_FALSE(time.setTime()) << r.name;
    }
}

// ---- billing readings -----------------------------------------------------------------

TEST_F(A1140Readers, RegisterValuesAndRecordTimes) {
    // Two decimal digits per byte, least significant byte first: read backwards the bytes give
    // 987654321, which counts millionths and so makes 987.654321.
    const unsigned char value[] = {0x21, 0x43, 0x65, 0x87, 0x09, 0x00, 0x00, 0x00};
    EXPECT_NEAR(protocol::CurrentValReq::GetAutoreadVal(value, 0), 987.654321, 1e-9);
    // A register filled with FF holds no value and reads as 0.0 instead of being taken for digits.
    const Bytes empty(8, 0xFF);
    EXPECT_EQ(protocol::CurrentValReq::GetAutoreadVal(empty.data(), 0), 0.0);

    // 005E2D5E is 5E2D5E00 hex: 26 January 2020 09:38:08 on the meter's clock.
    EXPECT_EQ(protocol::CurrentValReq::toTime(textFrame("(005E2D5E"), 1), localTime(2020, 1, 26, 9, 0));
    struct Case {
        int minute;
        int stored;
    };
    // Minute 30 is kept, while 17 and 59 fall back to the full hour, as 38 does above. 09:59
    // therefore gives 09:00 and not 09:30. The 41 seconds are dropped in each case.
    for (const Case& c : {Case{17, 0}, Case{30, 30}, Case{0, 0}, Case{59, 0}}) {
        const Bytes wall = wallBytes(localTime(2020, 1, 26, 9, c.minute, 41));
        char text[16];
        // The bytes are printed in the order they are stored, low byte first. There is no bracket
        // in this text, hence position 0 in the call below.
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X", wall[0], wall[1], wall[2], wall[3]);
        EXPECT_EQ(protocol::CurrentValReq::toTime(textFrame(text), 0), localTime(2020, 1, 26, 9, c.stored)) << c.minute;
    }
    // A time of zero and a text of fewer than eight digits both give 0.
    EXPECT_EQ(protocol::CurrentValReq::toTime(textFrame("00000000"), 0), 0);
    EXPECT_EQ(protocol::CurrentValReq::toTime(textFrame("0000"), 0), 0);
}

// The current totals and tariff registers: configuration 00 00 01 0E FF…
// puts tariff registers 1 and 2 into A+, 3 into A− and 4 into R+.
TEST_F(A1140Readers, CurrentValuesWithTheConfigurationInUse) {
    signOn();
    protocol::CurrentValReq billing(&link, kReaderFeeder);
    // The answers are queued in the order of the three requests checked below: configuration,
    // totals, tariff registers. Swapping two of them would feed one table to the decoder of
    // another.
    line.answers.push_back(a1140Data("(0000010EFFFFFFFF0000000000000000)"));
    // Each total takes eight bytes. A+ starts at 0, A− at 8, R+ at 112 and R− at 120.
    Bytes totals(256, 0x00);
    const unsigned char aPlus[] = {0x21, 0x43, 0x65, 0x87, 0x09, 0x00, 0x00, 0x00};
    std::copy(aPlus, aPlus + 8, totals.begin());
    std::fill(totals.begin() + 8, totals.begin() + 16, 0xFF);  // A− holds no value
    totals[112 + 3] = 0x01;                                     // R+ 1.0: digit 6 of millionths
    totals[120 + 4] = 0x02;                                     // R− 200.0: digit 8
    line.answers.push_back(a1140Packet(totals));
    // Registers beyond the four filled below stay FF, that is without a value.
    Bytes tariffs(256, 0xFF);
    const double tariffValues[4] = {1.0, 2.0, 3.0, 4.0};
    for (int k = 0; k < 4; ++k) {
        std::fill(tariffs.begin() + 8 * k, tariffs.begin() + 8 * k + 8, 0x00);
        // Byte 3 holds the digits worth whole units: 03 there is 3000000 millionths, or 3.0.
        tariffs[static_cast<std::size_t>(8 * k + 3)] = static_cast<unsigned char>(tariffValues[k]);
    }
    line.answers.push_back(a1140Packet(tariffs));

    // The start lies half an hour back, and the commands listed below hold no archive request. The
    // next test starts a day and a half back and does ask for the archive.
    const std::optional<std::vector<DAutoread>> rows = billing.getCurrentVal(now - 1800, clock.now());
    ASSERT_TRUE(rows);
    EXPECT_EQ(line.sent, (std::vector<Bytes>{a1140Command("R1", "543005(10)"), a1140Command("RD", "507000(00)"),
                                             a1140Command("RD", "508000(00)")}));
    ASSERT_EQ(rows->size(), 4u);
    struct Expected {
        int dr;
        float zn1, zn2, zn3;
    };
    // Dr 1 to 4 are A+, A−, R+ and R−. Zn1 is the total, and Zn2 onwards take the tariff registers
    // given to that quantity in register order, so A+ gets registers 1 and 2 as 1.0 and 2.0.
    const Expected expected[4] = {{1, 987.654321f, 1.0f, 2.0f}, {2, 0.0f, 3.0f, 0.0f}, {3, 1.0f, 4.0f, 0.0f},
                                  {4, 200.0f, 0.0f, 0.0f}};
    for (std::size_t i = 0; i < 4; ++i) {
        const DAutoread& r = (*rows)[i];
        EXPECT_EQ(r.idFiders, kReaderFeeder);
        EXPECT_EQ(r.DT, clock.now());
        EXPECT_EQ(r.tp, 1);
        EXPECT_EQ(r.Dr, expected[i].dr);
        EXPECT_FLOAT_EQ(r.Zn1, expected[i].zn1) << i;
        EXPECT_FLOAT_EQ(r.Zn2, expected[i].zn2) << i;
        EXPECT_FLOAT_EQ(r.Zn3, expected[i].zn3) << i;
        EXPECT_EQ(r.Zn4, 0.0f);
    }
}

// An archive record older than the last stored reading stores nothing, but
// its tariff configuration interprets the current values.
TEST_F(A1140Readers, AnOlderArchiveRecordOnlyUpdatesTheTariffConfiguration) {
    signOn();
    const long t = localTime(2019, 6, 19);
    // The newest archive time, 20 June, is later than the start t of 19 June, so the archive is
    // read. The record inside it is dated 18 June, before t, and so yields no rows.
    const Bytes newest = wallBytes(localTime(2019, 6, 20));
    char newestText[32];
    std::snprintf(newestText, sizeof newestText, "(0000000000%02X%02X%02X%02X)", newest[0], newest[1], newest[2],
                  newest[3]);
    line.answers.push_back(a1140Data(newestText));
    Bytes archive(30 * 256, 0x00);
    const Bytes older = wallBytes(localTime(2019, 6, 18));
    // Within the archive data the record's time sits at byte 453 and its tariff configuration at
    // byte 256.
    std::copy(older.begin(), older.end(), archive.begin() + 453);
    // 0F gives register 1 to R−, 0E gives register 2 to R+, and FF leaves the rest unassigned.
    const unsigned char config[8] = {0x0F, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(config, config + 8, archive.begin() + 256);
    Bytes packets;
    // One request for 1E hex, 30 blocks, is answered by thirty packets of 256 bytes, each framed
    // on its own. They are joined here into a single answer.
    for (int p = 0; p < 30; ++p) {
        const Bytes packet = a1140Packet(Bytes(archive.begin() + 256 * p, archive.begin() + 256 * (p + 1)));
        packets.insert(packets.end(), packet.begin(), packet.end());
    }
    line.answers.push_back(packets);
    line.answers.push_back(a1140Packet(Bytes(256, 0x00)));
    Bytes tariffs(256, 0x00);
    tariffs[3] = 0x07;  // register 1: 7.0
    line.answers.push_back(a1140Packet(tariffs));

    protocol::CurrentValReq billing(&link, kReaderFeeder);
    const std::optional<std::vector<DAutoread>> rows = billing.getCurrentVal(t, tools::now());
    ASSERT_TRUE(rows);
    // There is no 543005 request as in the test above: the configuration came with the archive
    // record.
    EXPECT_EQ(line.sent, (std::vector<Bytes>{a1140Command("R1", "543008(09)"), a1140Command("RD", "543001(1E)"),
                                             a1140Command("RD", "507000(00)"), a1140Command("RD", "508000(00)")}));
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ((*rows)[0].tp, 1);
    ASSERT_TRUE(billing.tariffs());
    // 15 is the 0F of the archive's configuration.
    EXPECT_EQ((*billing.tariffs())[0], 15);
    EXPECT_FLOAT_EQ((*rows)[3].Zn2, 7.0f);  // R− counts register 1 under this configuration
}

// A failed read returns no list at all, which a caller can tell from a list that is empty.
TEST_F(A1140Readers, AFailedOrShortCurrentReadGivesNoBillingList) {
    signOn();
    struct Case {
        const char* name;
        std::vector<Bytes> replies;
    };
    const Bytes config = a1140Data("(0000010EFFFFFFFF0000000000000000)");
    Bytes shortPacket = a1140Packet(Bytes(256, 0x00));
    shortPacket.resize(259);
    const Case cases[] = {
        {"configuration refused", {Bytes{0x15}}},
        {"configuration too short", {a1140Data("(0000)")}},
        {"totals missing", {config}},
        {"totals short", {config, shortPacket}},
        {"tariffs missing", {config, a1140Packet(Bytes(256, 0x00))}},
    };
    for (const Case& c : cases) {
        // A fresh reader for each case, because a reader keeps the tariff configuration it has
        // read and could carry it into the next case.
        protocol::CurrentValReq billing(&link, kReaderFeeder);
        line.answers.assign(c.replies.begin(), c.replies.end());
        EXPECT_FALSE(billing.getCurrentVal(now - 1800, clock.now())) << c.name;
        // A case that fails early may leave replies unread, and these would answer the requests of
        // the next case.
        line.answers.clear();
        line.incoming.clear();
    }
}

// ---- load profile --------------------------------------------------------------------------

class A1140ProfileWalk : public A1140Readers {
protected:
    // The from argument is the earliest slot start to store, and 0 stores them all. The helper
    // does not empty events, so a test that walks several streams clears it or looks at its last
    // entry.
    std::vector<DGR> walk(const Bytes& stream, long from) {
        return profile.decode(stream.data(), static_cast<int>(stream.size()), events, from);
    }

    // Two days before the fixture's clock, so the slots of this day are over unless a test moves
    // the clock.
    const long day = localTime(2019, 6, 18);
    // Five decimal digits and a last half-byte that places the point. With 2 there are four
    // decimals, so 12345 is 1.2345. With 4, as in the season test, there are two, so 00120 is 1.2.
    const Bytes v1 = {0x12, 0x34, 0x52};  // 1.2345
    const Bytes v2 = {0x20, 0x00, 0x02};  // 2.0
    const Bytes v0 = {0x00, 0x00, 0x06};
    protocol::GraphicsReq profile{&link, kReaderFeeder, &logger, "5A71"};
    std::vector<DJournal> events;
};

TEST_F(A1140ProfileWalk, DayHeaderSetsTheSlotAndEachSlotGivesOneValuePerChannel) {
    // A header at 05:17 starts the slot at 05:00, 18000 seconds into the day. Its number is 5 * 2
    // + 1 = 11, because numbering starts at 1.
    const std::vector<DGR> rows = walk(concatenated({dayHeader(day + 5 * 3600 + 17 * 60), slot({v1, v0, v2, v0}), {0xFF}}), 0);
    ASSERT_EQ(rows.size(), 4u);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(rows[c].DT, day + 18000);
        EXPECT_EQ(rows[c].Ind, 11);
        EXPECT_EQ(rows[c].Dr, c + 1);
        EXPECT_EQ(rows[c].rcode, 100);
        EXPECT_EQ(rows[c].idFiders, kReaderFeeder);
    }
    // The stored value is half of the slot's value: 1.2345 / 2 = 0.61725.
    EXPECT_FLOAT_EQ(rows[0].VAL, 0.61725f);
    EXPECT_FLOAT_EQ(rows[2].VAL, 1.0f);
}

TEST_F(A1140ProfileWalk, AConfigurationOfTwoChannelsMakesSevenByteRecords) {
    // Two slots of seven bytes each. If thirteen were assumed, the second would be read from the
    // wrong place.
    const std::vector<DGR> rows = walk(concatenated({dayHeader(day, 0x0003), slot({v1, v2}), slot({v2, v1})}), 0);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].Dr, 2);
    EXPECT_EQ(rows[2].Dr, 1);
    EXPECT_EQ(rows[3].DT, day + 1800);
    EXPECT_EQ(profile.getChannelCount(), 2);
    // A configuration event changes it in the middle of the stream.
    const std::vector<DGR> more =
        walk(concatenated({dayHeader(day, 0x0003), slot({v1, v2}), taggedRecord(0xE8, day + 1800, {0x40, 0x00, 0x00}), slot({v2})}),
             0);
    // Two rows under 0x0003 and one under 0x4000. The slot after the event is four bytes long and
    // belongs to Dr 3.
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[2].Dr, 3);
    EXPECT_EQ(events.back().IDSOB, 122);
}

TEST_F(A1140ProfileWalk, TheWalkEndsAtTheEndMarkAtAnUnfinishedSlotOrInsideARecord) {
    struct Case {
        const char* name;
        Bytes stream;
        std::size_t rows;
    };
    // The clock shows 01:31:40, inside the slot that starts at 01:30.
    clock.set(day + 3 * 1800 + 100);  // the fourth slot of the day is under way
    // Each stream has exactly one slot to store, four rows. In the case of the slot not over, the
    // header is at 01:00: that slot has ended, while the one at 01:30 must wait for a later read.
    const Case cases[] = {
        {"end mark", concatenated({dayHeader(day), slot({v1, v1, v1, v1}), {0xFF}, slot({v1, v1, v1, v1})}), 4},
        {"status FF", concatenated({dayHeader(day), slot({v1, v1, v1, v1}), slot({v1, v1, v1, v1}, 0xFF)}), 4},
        {"slot not over", concatenated({dayHeader(day + 2 * 1800), slot({v1, v1, v1, v1}), slot({v1, v1, v1, v1})}), 4},
        {"cut record", concatenated({dayHeader(day), slot({v1, v1, v1, v1}), Bytes{0x00, 0x12, 0x34}}), 4},
        {"cut header", concatenated({dayHeader(day), slot({v1, v1, v1, v1}), Bytes{0xE4, 0x00}}), 4},
        {"cut event", concatenated({dayHeader(day), slot({v1, v1, v1, v1}), Bytes{0xE6, 0x00, 0x01}}), 4},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.stream, 0).size(), c.rows) << c.name;
}

TEST_F(A1140ProfileWalk, AfterTheLastSlotOfADayComesTheFirstOfTheNext) {
    const std::vector<DGR> rows = walk(concatenated({dayHeader(day + 23 * 3600 + 30 * 60), slot({v1, v1, v1, v1}),
                                             slot({v2, v2, v2, v2})}),
                                       0);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].Ind, 48);
    EXPECT_EQ(rows[0].DT, day + 23 * 3600 + 1800);
    EXPECT_EQ(rows[4].Ind, 1);
    EXPECT_EQ(rows[4].DT, localTime(2019, 6, 19));
}

TEST_F(A1140ProfileWalk, EventsAreMappedAndOldOnesSkipped) {
    const long old = localTime(2000, 1, 1, 3, 0);
    // The 0xE5 record at 01:01 moves the walk to the slot of 01:00, number 3. The 0xE7 record of
    // the year 2000 leaves no event, yet its five bytes must be stepped over to reach the records
    // behind it.
    const std::vector<DGR> rows =
        walk(concatenated({dayHeader(day), taggedRecord(0xE6, day + 60), taggedRecord(0xE5, day + 2 * 1800 + 60), slot({v1, v1, v1, v1}),
                   taggedRecord(0xE7, old), taggedRecord(0xEB, day + 3 * 1800), slot({v1, v1, v1, v1})}),
             0);
    std::vector<int> codes;
    for (const DJournal& e : events) codes.push_back(e.IDSOB);
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 123}));
    EXPECT_EQ(events[0].dt, day + 60);
    EXPECT_EQ(events[0].idFiders, kReaderFeeder);
    // Power on continues at the slot of its time.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].Ind, 3);
    EXPECT_EQ(rows[4].Ind, 4);

    struct Code {
        int meter;
        int universal;
    };
    // 255 stands for a code with no universal event. The day header E4, the data records E9 and EC
    // and the end mark FF fall under it.
    const Code map[] = {{0xE5, 2},   {0xE6, 1},   {0xE8, 122}, {0xEA, 20},  {0xEB, 123}, {0xED, 22},
                        {0xE7, 255}, {0xE4, 255}, {0xE9, 255}, {0xEC, 255}, {0xFF, 255}, {0x00, 255}};
    for (const Code& c : map) {
        EXPECT_EQ(protocol::GraphicsReq::ConvertJournalCodeToUniversalCode(c.meter), c.universal) << c.meter;
    }
}

// The meter records a slot each half hour and, where its clock changes
// season, a record stamped with the clock time it shows after the change:
// the slots after it go on half an hour apart, numbered by the clock, and
// each keeps its own values. 27 October 2024 in Eastern Europe: eight slots
// to the first 04:00, the change to 03:00, forty-two more to midnight; 31
// March: six slots to 03:00, the change to 04:00, forty more.
TEST_F(A1140ProfileWalk, SlotsGoOnHalfAnHourApartAcrossASeasonChange) {
    struct Change {
        const char* what;
        int month, day;
        int before;         // slots before the change
        int halfHours;      // slots of the day
        int changeHour;     // the clock time the change record shows
        long changeMoment;  // UTC
    };
    const Change changes[] = {
        {"autumn", 10, 27, 8, 50, 3, testing_support::utcTime(2024, 10, 27, 1, 0)},
        {"spring", 3, 31, 6, 46, 4, testing_support::utcTime(2024, 3, 31, 1, 0)},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        events.clear();
        const long midnight = localTime(2024, c.month, c.day);
        // Two days on, each slot of the changed day is over and none is held back as unfinished.
        clock.set(midnight + 2 * 86400);
        std::vector<Bytes> parts{dayHeader(midnight)};
        for (int k = 0; k < c.halfHours; ++k) {
            // The record goes in just before the first slot after the change. In autumn that is
            // slot 8, four hours after midnight and so at 01:00 UTC.
            if (k == c.before) {
                std::tm shown{};
                const std::time_t change = c.changeMoment;
                localtime_r(&change, &shown);
                // Checks the table above against the zone rules, so that a wrong entry fails here
                // and not as a puzzling row later.
                ASSERT_EQ(c.changeHour, shown.tm_hour);
                parts.push_back(taggedRecord(0xED, c.changeMoment));
            }
            // Slot k holds k + 1 tenths on A+ and R+, nothing on the others.
            const Bytes value = {0x00, static_cast<unsigned char>(((k + 1) / 10) << 4 | (k + 1) % 10), 0x04};
            // Slot 11 carries 12 tenths as the bytes 00 12 04, which is 1.2. A number of its own
            // in each slot shows up a value that is lost, doubled or shifted.
            parts.push_back(slot({value, v0, value, v0}));
        }
        const std::vector<DGR> rows = walk(concatenated(parts), 0);
        ASSERT_EQ(4u * static_cast<std::size_t>(c.halfHours), rows.size());
        for (int k = 0; k < c.halfHours; ++k) {
            const DGR& aPlus = rows[4 * static_cast<std::size_t>(k)];
            // Start times count elapsed seconds and ignore the change.
            const long start = midnight + 1800L * k;
            EXPECT_EQ(start, aPlus.DT) << k;
            std::tm shown{};
            const std::time_t at = start;
            localtime_r(&at, &shown);
            // The number follows the clock. In autumn 03:00 comes twice, so slots 6 and 8 both get
            // number 7. In spring slot 6 starts at 04:00 and gets 9, with 7 and 8 missing.
            EXPECT_EQ((shown.tm_hour * 60 + shown.tm_min) / 30 + 1, aPlus.Ind) << k;
            EXPECT_NEAR((k + 1) / 10.0 / 2, aPlus.VAL, 1e-6) << k;
        }
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(c.changeMoment, events[0].dt);
        EXPECT_EQ(22, events[0].IDSOB);
    }
}

TEST_F(A1140ProfileWalk, E9AndECStartDataRecords) {
    // With these codes in the status byte the record is still a full slot of thirteen bytes, not a
    // five-byte event.
    for (unsigned char status : {0xE9, 0xEC}) {
        events.clear();
        const std::vector<DGR> rows = walk(concatenated({dayHeader(day), slot({v1, v1, v1, v1}, status)}), 0);
        EXPECT_EQ(rows.size(), 4u) << int(status);
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(A1140ProfileWalk, ATimeChangeFoldsTheNextSlotIntoThePrevious) {
    // The slot after the 0xEA record adds its halved values to the rows of the slot before,
    // 0.61725 + 1.0, instead of making four rows of its own.
    const std::vector<DGR> rows = walk(concatenated({dayHeader(day), slot({v1, v1, v1, v1}), taggedRecord(0xEA, day + 1800 + 5),
                                             slot({v2, v2, v2, v2})}),
                                       0);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Ind, 1);
    EXPECT_EQ(rows[0].DT, day);
    EXPECT_FLOAT_EQ(rows[0].VAL, 0.61725f + 1.0f);
    EXPECT_TRUE(logger.has("timechange", tools::MSG_INFO));
}

TEST_F(A1140ProfileWalk, SlotsBeforeFromAreWalkedButNotStored) {
    const std::vector<DGR> rows =
        walk(concatenated({dayHeader(day), slot({v1, v1, v1, v1}), slot({v2, v2, v2, v2}), slot({v1, v1, v1, v1})}),
             day + 1800);
    // The bound is inclusive: the slot that starts exactly at from is stored. The one before it is
    // left out but still moves the time on, otherwise this row would carry the wrong start.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].DT, day + 1800);
    EXPECT_FLOAT_EQ(rows[0].VAL, 1.0f);
    EXPECT_TRUE(walk(Bytes{}, 0).empty());
}

TEST_F(A1140Readers, BlockCountsOutOfBoundsOrUnreadable) {
    signOn();
    protocol::GraphicsReq profile(&link, kReaderFeeder, &logger, "5A71");
    struct Case {
        const char* name;
        Bytes countReply;
        int count;
    };
    // The count is the first four digits, read as hexadecimal. 1000 is 4096, the largest accepted,
    // and 1001 is refused. A result of -1 means failure, while 0 means there is nothing to read.
    const Case cases[] = {
        {"three", a1140Data("(00030000)"), 3},
        {"none", a1140Data("(00000000)"), 0},
        {"at the bound", a1140Data("(10000000)"), 4096},
        {"above the bound", a1140Data("(10010000)"), -1},
        {"not hexadecimal", a1140Data("(00G30000)"), -1},
        {"too short", a1140Data("(003)"), -1},
        {"refused", Bytes{0x15}, -1},
    };
    for (const Case& c : cases) {
        line.meterSends(c.countReply);
        EXPECT_EQ(profile.getPackCount(), c.count) << c.name;
    }
}

// ---- instantaneous values --------------------------------------------------------------

Frame multimAnswer(std::size_t size, unsigned char angleHigh = 0x01, unsigned char angleLow = 0x2C) {
    // Values are two bytes, high byte first, in tenths: 08FC is 2300, or 230.0 V. The default
    // angle 012C is 300, or 30.0 degrees.
    Bytes answer(size, 0x00);
    answer[54] = 0x00;
    answer[55] = 0x32;  // 5.0 A
    answer[66] = 0x01;
    answer[67] = 0xF4;  // 50.0 Hz
    answer[68] = 0x08;
    answer[69] = 0xFC;  // 230.0 V
    answer[84] = angleHigh;
    answer[85] = angleLow;
    return Frame(answer.data(), static_cast<int>(answer.size()));
}

TEST_F(A1140Readers, InstantaneousValuesOfAnAnswer) {
    const std::optional<DMultim> m = protocol::MultimReq::decode(multimAnswer(94), kReaderFeeder, now);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->idFiders, kReaderFeeder);
    EXPECT_EQ(m->dt, now);
    EXPECT_FLOAT_EQ(m->IA, 5.0f);
    EXPECT_FLOAT_EQ(m->UA, 230.0f);
    EXPECT_FLOAT_EQ(m->FREQ, 50.0f);
    EXPECT_FLOAT_EQ(m->PFANGA, 30.0f);  // degrees, as every meter's angles
    // The powers are in thousands: 230 V * 5 A * cos 30° is about 995.93 and is stored as 0.99593.
    // The apparent power leaves out the cosine and gives 1.15.
    EXPECT_NEAR(m->WA, 0.99593f, 1e-5);
    EXPECT_FLOAT_EQ(m->VAA, 1.15f);
    EXPECT_EQ(m->IB, 0.0f);
    EXPECT_EQ(m->PHANGB, 0.0f);
    EXPECT_EQ(m->ELM, 0);

    // Angles are signed: FED4 is -300 in sixteen bits, or -30.0 degrees. The cosine is the same
    // for both signs, so the active power must not change.
    const std::optional<DMultim> negative = protocol::MultimReq::decode(multimAnswer(94, 0xFE, 0xD4), kReaderFeeder, now);
    ASSERT_TRUE(negative);
    EXPECT_FLOAT_EQ(negative->PFANGA, -30.0f);
    EXPECT_FLOAT_EQ(negative->WA, m->WA);

    // 94 bytes is the shortest answer accepted. One byte less gives no value instead of a partly
    // filled one.
    EXPECT_FALSE(protocol::MultimReq::decode(multimAnswer(93), kReaderFeeder, now));
    // The largest angles still give finite powers.
    const std::optional<DMultim> extreme = protocol::MultimReq::decode(multimAnswer(94, 0x7F, 0xFF), kReaderFeeder, now);
    ASSERT_TRUE(extreme);
    EXPECT_TRUE(std::isfinite(extreme->WA));
}

TEST_F(A1140Readers, NoNetworkIsAReadWithNothingToStore) {
    signOn();
    protocol::MultimReq multim(&link);
    Bytes values(256, 0x00);
    // Offsets here are four lower than in multimAnswer, 50 for its 54, because the frame that
    // decode takes has four bytes ahead of this data.
    values[50] = 0x00;
    values[51] = 0x32;
    line.meterSends(a1140Packet(values));  // frequency 0
    const auto none = multim.getMultim(kReaderFeeder, tools::now());
    // A frequency of 0 is a successful read with no rows. An unset result is kept for a failed
    // exchange, as at the end of this test.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(line.sent, std::vector<Bytes>{a1140Command("RD", "606000(00)")});

    values[62] = 0x01;
    values[63] = 0xF4;
    line.meterSends(a1140Packet(values));
    const auto one = multim.getMultim(kReaderFeeder, tools::now());
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_FLOAT_EQ(one->front().IA, 5.0f);

    EXPECT_FALSE(multim.getMultim(kReaderFeeder, tools::now()));  // nothing comes
}

}  // namespace
