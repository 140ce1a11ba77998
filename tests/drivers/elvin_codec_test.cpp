// The Elvin form of IEC 62056-21: the additive block check, the frames, the
// hexadecimal value fields, the meter's time and date words, and the
// decoding of the profile, instantaneous values and events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "elvin.h"
#include "temp_root.h"

namespace {

using protocol::ElvinFields;
using protocol::ElvinLink;
using testing_support::localTime;
using testing_support::PinnedTimeZone;

const std::string kSoh = "\x01";
const std::string kStx = "\x02";
const std::string kEtx = "\x03";

// STX "(" digits ")" ETX and a block check the fields never look at.
std::string reply(const std::string& digits) { return kStx + "(" + digits + ")" + kEtx + "?"; }

ElvinFields fieldsOf(const std::string& text) {
    return ElvinFields(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

TEST(ElvinFrame, BlockCheckIsTheSevenBitSumAfterTheFirstByte) {
    struct Case {
        std::string frame;
        unsigned char bcc;
    };
    // R 2 STX D 0 0 0 ( ) ETX: 0x52+0x32+0x02+0x44+3*0x30+0x28+0x29+0x03 = 0x1AE.
    for (const Case& c : {Case{kSoh + "B0" + kEtx, 0x75}, Case{kSoh + "R2" + kStx + "D000()" + kEtx, 0x2E},
                          Case{"\xFF" "\x7F\x01", 0x00}, Case{"x", 0x00}}) {
        EXPECT_EQ(ElvinLink::BCC(c.frame), c.bcc) << c.frame;
        const std::string whole = c.frame + static_cast<char>(c.bcc);
        EXPECT_TRUE(ElvinLink::isCorrectBCC(reinterpret_cast<const unsigned char*>(whole.data()), whole.size(),
                                            c.bcc));
    }
}

TEST(ElvinFrame, CommandBreakAndPlainFrames) {
    EXPECT_EQ(ElvinLink::commandFrame("R2", "D000()"), kSoh + "R2" + kStx + "D000()" + kEtx + "\x2E");
    EXPECT_EQ(ElvinLink::commandFrame("\x06" "051", ""), "\x06" "051\r\n");
    EXPECT_EQ(ElvinLink::breakFrame(), kSoh + "B0" + kEtx + "\x75");
}

TEST(ElvinFields, IntegersAndFloatsLeastSignificantByteFirst) {
    const ElvinFields f = fieldsOf(reply("3412" "78563412" "0000803f" "12G4" "0000C0BF"));
    EXPECT_EQ(f.BufHexToInt(2), 0x1234);
    EXPECT_EQ(f.BufHexToInt32(6), 0x12345678u);
    EXPECT_EQ(f.BufHexToFloat(14), 1.0f);
    // A character that is no digit leaves the value of the digits to its right.
    EXPECT_EQ(f.BufHexToInt(22), 0x0412);
    EXPECT_EQ(f.BufHexToFloat(26), -1.5f);
}

TEST(ElvinFields, AFieldPastTheDigitsIsNotRead) {
    const ElvinFields f = fieldsOf(reply("341278"));
    EXPECT_TRUE(f.holds(2, 4));
    EXPECT_FALSE(f.holds(2, 8));
    EXPECT_FALSE(f.holds(6, 4));
    EXPECT_FALSE(f.holds(3, 2));
    EXPECT_EQ(f.BufHexToInt32(2), 0u);
    EXPECT_EQ(f.BufToDateTime(2), 0);
    // A reply that ends before its ')' and a reply of nothing hold no field past their end.
    EXPECT_FALSE(fieldsOf(kStx + "(3412").holds(2, 4));
    EXPECT_FALSE(fieldsOf("").holds(2, 0 + 2));
}

class ElvinClockWords : public ::testing::Test {
protected:
    PinnedTimeZone zone{"Europe/Berlin"};
};

TEST_F(ElvinClockWords, TimeAndDateWords) {
    struct Case {
        unsigned timeWord;
        unsigned dateWord;
        long expected;
    };
    for (const Case& c : {
             Case{0x0000, 0x0000, localTime(1996, 1, 1)},
             // Hour 24 is midnight of the same date, not of the next day.
             Case{0xA8C0, 0x0A3B, localTime(2001, 3, 1)},
             Case{0xA8C1, 0x0A3B, localTime(2001, 3, 1, 0, 0, 2)},
             Case{0x49DE, 0x0A01, localTime(2001, 1, 2, 10, 30, 20)},
             Case{0x0000, 0x083B, localTime(2000, 2, 29)},
             Case{0x0000, 0x096D, localTime(2000, 12, 31)},
             // Past the 24th hour and past the year's last day are no time.
             Case{0xA8FE, 0x0A3B, localTime(2001, 3, 1, 0, 2, 4)},
             Case{0xAF00, 0x0A3B, localTime(2001, 3, 1, 0, 53, 20)},
             Case{0xAFC8, 0x0A3B, 0},
             Case{0xFFFF, 0xFFFF, 0},
             Case{0x0000, 0x0B6D, 0},
         }) {
        EXPECT_EQ(protocol::elvinDateTime(static_cast<std::uint16_t>(c.timeWord),
                                          static_cast<std::uint16_t>(c.dateWord)),
                  c.expected)
            << std::hex << c.timeWord << " " << c.dateWord;
    }
    EXPECT_EQ(protocol::elvinDate(0x0A3B), localTime(2001, 3, 1));
    EXPECT_EQ(protocol::elvinDate(0x083B), localTime(2000, 2, 29));
    EXPECT_EQ(protocol::elvinDate(0xFFFF), 0);
    const ElvinFields f = fieldsOf(reply("DE49010A" "3B0A"));
    EXPECT_EQ(f.BufToDateTime(2), localTime(2001, 1, 2, 10, 30, 20));
    EXPECT_EQ(f.DecodeStrToDate(10), localTime(2001, 3, 1));
}

TEST_F(ElvinClockWords, DateTimeFieldOfALocalTime) {
    EXPECT_EQ(protocol::DateTimeToHexStr(localTime(2001, 1, 2, 10, 30, 20)), "DE49010A");
    EXPECT_EQ(protocol::DateTimeToHexStr(localTime(2001, 1, 2, 10, 30, 21)), "DE49010A");
    EXPECT_EQ(protocol::DateTimeToHexStr(localTime(2000, 2, 29)), "0000" "3B08");
}

// Daylight saving comes from the decoded date, not from the present moment:
// a summer time read in winter (and a winter time in summer) is the same
// instant as the local time of its fields.
TEST_F(ElvinClockWords, DaylightSavingFollowsTheDecodedDate) {
    for (long present : {localTime(2020, 1, 15, 12), localTime(2020, 7, 15, 12)}) {
        testing_support::FakeClock clock(present);
        for (long t : {localTime(2020, 7, 1, 12, 0, 0), localTime(2020, 12, 1, 12, 0, 0),
                       localTime(2020, 3, 29, 3, 30, 0), localTime(2020, 10, 25, 1, 30, 0)}) {
            const std::string field = protocol::DateTimeToHexStr(t);
            EXPECT_EQ(fieldsOf(reply(field)).BufToDateTime(2), t) << field;
        }
    }
}

TEST(ElvinEvents, MeterCodesMapOntoUniversalCodes) {
    struct Case {
        int meter;
        int universal;
    };
    for (const Case& c : {Case{0, 1},     Case{1, 2},     Case{14, 2},    Case{15, 2},    Case{2, 11},
                          Case{3, 11},    Case{4, 12},    Case{5, 12},    Case{6, 13},    Case{7, 13},
                          Case{8, 14},    Case{9, 14},    Case{10, 15},   Case{11, 15},   Case{12, 16},
                          Case{13, 16},   Case{16, 122},  Case{22, 122},  Case{32, 122},  Case{64, 122},
                          Case{128, 122}, Case{256, 19},  Case{512, 19},  Case{1024, 19}, Case{2048, 19},
                          Case{3840, 19}, Case{4096, 255}, Case{156, 255}, Case{17, 255},  Case{-1, 255}}) {
        EXPECT_EQ(protocol::Elvin::ConvertJournalCodeToUniversalCode(c.meter), c.universal) << c.meter;
    }
}

class ElvinProfile : public ::testing::Test {
protected:
    PinnedTimeZone zone{"Europe/Moscow"};

    // A "0200" reply: first interval's start, count, length, values.
    static std::string day(long start, int count, int minutes, const std::string& values) {
        return reply(protocol::DateTimeToHexStr(start) + protocol::hexWord(static_cast<unsigned>(count)) +
                     protocol::hexWord(static_cast<unsigned>(minutes)) + values);
    }
    // The day of a reply to a request from asked, read at now.
    static bool parse(const std::string& text, protocol::ElvinKind kind, int feeder, std::list<DGR>& rows,
                      long asked = 0, long now = 0) {
        return protocol::parseElvinProfile(fieldsOf(text), kind, feeder, asked, now, rows);
    }
};

TEST_F(ElvinProfile, PulsesBecomeEnergyByTheModelsFactor) {
    const long start = localTime(2013, 3, 5, 23, 0);
    struct Case {
        protocol::ElvinKind kind;
        int channels;
        double factor;
    };
    for (const Case& c : {Case{protocol::ElvinKind::MP14T, 1, 0.025}, Case{protocol::ElvinKind::MT16U, 4, 0.0125},
                          Case{protocol::ElvinKind::None, 4, 0.025}}) {
        std::string values;
        for (int k = 0; k < 2; ++k) {
            for (int ch = 0; ch < c.channels; ++ch) {
                // Bit 15 is the meter's flag and no part of the count.
                values += protocol::hexWord(static_cast<unsigned>((1000 + 100 * k + ch) | (ch == 0 ? 0x8000 : 0)));
            }
        }
        std::list<DGR> rows;
        ASSERT_TRUE(parse(day(start, 2, 30, values), c.kind, 7, rows));
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(2 * c.channels));
        auto row = rows.begin();
        for (int k = 0; k < 2; ++k) {
            for (int ch = 0; ch < c.channels; ++ch, ++row) {
                EXPECT_EQ(row->DT, start + k * 1800);
                EXPECT_EQ(row->Ind, 47 + k);
                EXPECT_EQ(row->Dr, ch + 1);
                EXPECT_FLOAT_EQ(row->VAL, static_cast<float>((1000 + 100 * k + ch) * c.factor * 2 / 1000));
                EXPECT_EQ(row->rcode, 100);
                EXPECT_EQ(row->idFiders, 7);
            }
        }
    }
}

TEST_F(ElvinProfile, IntervalNumbersFollowTheLength) {
    struct Case {
        int hour;
        int minute;
        int length;
        int ind;
    };
    for (const Case& c : {Case{0, 0, 30, 1}, Case{23, 30, 30, 48}, Case{0, 15, 15, 2}, Case{23, 0, 60, 24},
                          Case{12, 0, 1, 721}}) {
        std::list<DGR> rows;
        const long start = localTime(2013, 3, 5, c.hour, c.minute);
        ASSERT_TRUE(parse(day(start, 1, c.length, "6400"),
                                                protocol::ElvinKind::MP14T, 1, rows));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().Ind, c.ind);
        EXPECT_FLOAT_EQ(rows.front().VAL, static_cast<float>(100 * 0.025 * (60 / c.length) / 1000));
    }
}

// No length, a length past an hour and a reply short of its intervals fail
// the day; a day the meter holds nothing for (no start) is read and empty.
TEST_F(ElvinProfile, ReplyThatCannotBeReadFailsTheDay) {
    const long start = localTime(2013, 3, 5, 10, 0);
    std::list<DGR> rows;
    EXPECT_FALSE(parse(day(start, 1, 0, "6400"), protocol::ElvinKind::MP14T, 1, rows));
    EXPECT_FALSE(parse(day(start, 1, 90, "6400"), protocol::ElvinKind::MP14T, 1, rows));
    EXPECT_FALSE(parse(day(start, 3, 30, "64006400"), protocol::ElvinKind::MP14T, 1,
                                             rows));
    EXPECT_FALSE(parse(day(start, 1, 30, "6400"), protocol::ElvinKind::MT16U, 1, rows));
    EXPECT_FALSE(parse(reply("0000"), protocol::ElvinKind::MP14T, 1, rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(parse(reply("00000000" "0000" "1E00"), protocol::ElvinKind::MP14T, 1,
                                            rows));
    EXPECT_TRUE(rows.empty());
}

// America/Santiago turns its clock back from 24:00 to 23:00 on 06.04.2024:
// the hour 23:00 to 24:00 comes twice, first at UTC-3 and then at UTC-4. On
// 08.09.2024 it goes from 24:00 to 01:00, skipping the hour after midnight.
class ElvinClockChange : public ::testing::Test {
protected:
    PinnedTimeZone zone{"America/Santiago"};
    const long firstEleven = testing_support::utcTime(2024, 4, 7, 2, 0);   // 23:00 at UTC-3
    const long secondEleven = testing_support::utcTime(2024, 4, 7, 3, 0);  // 23:00 at UTC-4
};

// A time and date word of the repeated hour stand for both moments, the
// earlier first, and a single one is the earlier whatever the library
// converted last; a skipped time is the moment the clock shows it an hour on.
TEST_F(ElvinClockChange, ARepeatedHourHoldsTwoMomentsTheEarlierFirst) {
    const std::string repeated = protocol::DateTimeToHexStr(firstEleven + 1800);  // 23:30
    const std::string before = protocol::DateTimeToHexStr(firstEleven - 1800);    // 22:30
    for (long last : {testing_support::utcTime(2024, 4, 6, 15), testing_support::utcTime(2024, 4, 7, 16)}) {
        testing_support::mktimeConverts(last);
        const ElvinFields f = fieldsOf(reply(repeated));
        EXPECT_EQ((std::vector<long>{firstEleven + 1800, secondEleven + 1800}), f.BufToDateTimes(2));
        testing_support::mktimeConverts(last);
        EXPECT_EQ(firstEleven + 1800, f.BufToDateTime(2));
        EXPECT_EQ(std::vector<long>{firstEleven - 1800}, fieldsOf(reply(before)).BufToDateTimes(2));
        // 00:30 on 08.09 (time word 0x0384): 01:30 by the clock, 04:30 UTC.
        const std::string skippedField = "8403" + protocol::DateTimeToHexStr(testing_support::utcTime(2024, 9, 8, 12))
                                                      .substr(4);
        testing_support::mktimeConverts(last);
        EXPECT_EQ(std::vector<long>{testing_support::utcTime(2024, 9, 8, 4, 30)},
                  fieldsOf(reply(skippedField)).BufToDateTimes(2));
    }
}

struct RepeatedHourCase {
    const char* name;
    int count;       // intervals the meter sent
    bool fromFirst;  // from the first 23:00, else from the second
    long asked;      // the request's moment, seconds after the first 23:00
    long now;        // seconds after the first 23:00 (midnight is 7200)
};

// The meter stamps a day's first interval with its wall clock, which in the
// repeated hour stands for two moments. The first stamp is the later moment
// only when the day was asked from it or after and the intervals from it end
// within its date by now; else the earlier, from which a meter answers an
// hour it holds twice. Whatever the library converted last, no interval is
// placed an hour late, past midnight or ahead of now.
TEST_F(ElvinClockChange, AStampOfTheRepeatedHourIsPlacedByTheAskedTimeAndItsDate) {
    const RepeatedHourCase cases[] = {
        {"both hours from the first, asked from the second, after midnight", 4, true, 3600, 9600},
        {"the second hour, asked from it, after midnight", 2, false, 3600, 7800},
        {"the first hour, asked from the second, within the second", 2, true, 3600, 4800},
        {"the first hour, asked from it, after midnight", 2, true, 0, 9600},
        {"three intervals from the first, asked from the second, within the second", 3, true, 3600, 6600},
    };
    for (const RepeatedHourCase& c : cases) {
        for (long last : {firstEleven - 86400, secondEleven + 86400}) {
            SCOPED_TRACE(std::string(c.name) + (last < firstEleven ? ", UTC-3 converted last" : ", UTC-4 last"));
            const long start = c.fromFirst ? firstEleven : secondEleven;
            std::string values;
            for (int k = 0; k < c.count; ++k) values += protocol::hexWord(static_cast<unsigned>(100 + k));
            std::list<DGR> rows;
            testing_support::mktimeConverts(last);
            ASSERT_TRUE(protocol::parseElvinProfile(
                fieldsOf(reply(protocol::DateTimeToHexStr(start) + protocol::hexWord(static_cast<unsigned>(c.count)) +
                               protocol::hexWord(30) + values)),
                protocol::ElvinKind::MP14T, 1, firstEleven + c.asked, firstEleven + c.now, rows));
            ASSERT_EQ(static_cast<std::size_t>(c.count), rows.size());
            long t = start;
            for (const DGR& r : rows) {
                EXPECT_EQ(t, r.DT);
                EXPECT_LE(r.DT + 1800, firstEleven + c.now);
                t += 1800;
            }
        }
    }
}

std::string floatField(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return protocol::hexWord(bits & 0xFFFF) + protocol::hexWord(bits >> 16);
}

TEST(ElvinMultim, PositionsFillTheirFieldsAndPowerFactorsBecomeAngles) {
    std::vector<float> floats(52, 0.0f);
    for (int k = 0; k < 52; ++k) floats[static_cast<std::size_t>(k)] = 1000.0f + static_cast<float>(k);
    floats[11] = 0.5f;                      // phase A power factor
    floats[23] = 1.5f;                      // not a power factor
    floats[35] = std::nanf("");             // not a number
    std::string digits;
    for (float v : floats) digits += floatField(v);
    DMultim row;
    ASSERT_TRUE(protocol::parseElvinMultim(fieldsOf(reply(digits)), row));
    struct Case {
        float DMultim::*field;
        float expected;
    };
    for (const Case& c : {Case{&DMultim::UA, 1000}, Case{&DMultim::IA, 1004}, Case{&DMultim::WA, 1008},
                          Case{&DMultim::VAA, 1010}, Case{&DMultim::UB, 1012}, Case{&DMultim::IB, 1016},
                          Case{&DMultim::WB, 1020}, Case{&DMultim::VAB, 1022}, Case{&DMultim::UC, 1024},
                          Case{&DMultim::IC, 1028}, Case{&DMultim::WC, 1032}, Case{&DMultim::VAC, 1034},
                          Case{&DMultim::FREQ, 1051}, Case{&DMultim::PHANGB, 0}, Case{&DMultim::PHANGC, 0},
                          Case{&DMultim::PFANGB, 0}, Case{&DMultim::PFANGC, 0}}) {
        EXPECT_FLOAT_EQ(row.*c.field, c.expected);
    }
    EXPECT_NEAR(row.PFANGA, 60.0, 1e-4);
    // One float short of the 52 is a failed read.
    EXPECT_FALSE(protocol::parseElvinMultim(fieldsOf(reply(digits.substr(0, 51 * 8))), row));
}

}  // namespace
