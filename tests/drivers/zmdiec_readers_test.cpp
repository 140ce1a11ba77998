// The ZMD_IEC readers' parsers: profile days, billing readouts, instantaneous
// values, event lines, and the ZMD event map.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "temp_root.h"
#include "zmdevents.h"
#include "zmdiec.h"

namespace {

using testing_support::localTime;
using testing_support::PinnedTimeZone;

// Hands written-out meter replies to the parsers in protocol and compares the rows they return
// with expected ones. Profile cases run through one parameterised test, while the billing,
// instantaneous value and journal tests each set up their own text. The stamps in a reply are
// local times, so a test that compares them pins the zone to Moscow before it parses or builds an
// expected time. The profile, billing and journal parsers are given the feeder number 9, which
// must come back in their rows.
constexpr int kZmdIecFeeder = 9;

// Frames the lines with the bytes 2 and 3 (STX and ETX). The opening byte is a literal of its own
// because a hex escape takes in every hex digit that follows it: written together with F.F, it
// would swallow the first F.
std::string framedReply(const std::string& lines) { return "\x02" + lines + "\x03"; }

struct ZmdIecRow {
    long dt;
    int ind;
    int dr;
    float val;
    // Time, index and channel must match exactly. The value may be off by less than 0.0001, which
    // absorbs float rounding from the scaling and division.
    bool operator==(const ZmdIecRow& o) const {
        return dt == o.dt && ind == o.ind && dr == o.dr && std::fabs(val - o.val) < 1e-4f;
    }
};

// GoogleTest uses this to print the elements when two vectors differ; without it a failure would
// show raw bytes.
std::ostream& operator<<(std::ostream& out, const ZmdIecRow& r) {
    return out << "{" << r.dt << " Ind " << r.ind << " Dr " << r.dr << " " << r.val << "}";
}

// Feeder and rcode are the same in each row, so they are checked here and left out of the copy. A
// mismatch is reported but does not stop the loop, and the row is still copied.
std::vector<ZmdIecRow> rowsOfDay(const protocol::ProfileDay& day) {
    std::vector<ZmdIecRow> rows;
    for (const DGR& r : day.rows) {
        EXPECT_EQ(r.idFiders, kZmdIecFeeder);
        EXPECT_EQ(r.rcode, 100);
        rows.push_back({r.DT, r.Ind, r.Dr, r.VAL});
    }
    return rows;
}

// A row of 5 March 2013 by its start hour and minute.
struct Expected {
    int hour;
    int minute;
    int ind;
    int dr;
    float val;
};

struct ProfileCase {
    const char* name;
    std::string lines;
    int lowerHour;  // rows before this hour of 5 March 2013 are dropped
    std::vector<Expected> expected;
};

// Call it only while the zone is pinned. The parameters are built before any fixture exists, which
// is why they hold hours and minutes and the test body turns them into times.
long at(int hour, int minute = 0) { return localTime(2013, 3, 5, hour, minute); }

// GoogleTest finds this by argument-dependent lookup and names a failing case with it.
void PrintTo(const ProfileCase& c, std::ostream* out) { *out << c.name; }

class ZmdIecProfile : public ::testing::TestWithParam<ProfileCase> {
protected:
    // Lives from before the test body until after it, so the parser and the expected times share
    // one zone.
    PinnedTimeZone zone{"Europe/Moscow"};
};

TEST_P(ZmdIecProfile, RowsOfADayReply) {
    const ProfileCase& c = GetParam();
    protocol::ProfileDay day = protocol::parseProfileDay(framedReply(c.lines), at(c.lowerHour), kZmdIecFeeder);
    // Holds even for the case whose header time cannot be read: that reply gives no rows, yet does
    // not count as a reply without data.
    EXPECT_FALSE(day.noData);
    std::vector<ZmdIecRow> expected;
    for (const Expected& e : c.expected) expected.push_back({at(e.hour, e.minute), e.ind, e.dr, e.val});
    // Comparing whole vectors also fixes the order: intervals as sent, and within each the
    // channels from left to right.
    EXPECT_EQ(rowsOfDay(day), expected);
}

// After its leading 0 the stamp reads 13-03-05 00:30. Less one interval of 30 minutes, the first
// row starts at 00:00. The codes 1.5.0 and 3.5.0 become Dr 1 and 3.
const std::string kHeader30 = "P.01(01303050030)(00000000)(30)(2)(1.5.0)(kW)(3.5.0)(kvar)\r\n";

// Average power becomes energy as power times minutes / 60: 0.100 kW over 30 minutes gives 0.05,
// 0.400 over 15 gives 0.1, and 0.002 MW over 30 gives 0.002 * 1000 / 2 = 1. Channels with codes
// such as 1.29 are energy already and keep their number. Ind counts intervals of the header's
// length from midnight, starting at 1: at 30 minutes 01:00 is 3, while the block stamped 12:00
// with 60 minutes starts at 11:00 and gets 12.
INSTANTIATE_TEST_SUITE_P(
    Days, ZmdIecProfile,
    ::testing::Values(
        // Average powers over 30 minutes: divisor 2; the header stamps the end
        // of the first interval.
        ProfileCase{"PowersBecomeEnergyPerInterval", kHeader30 + "(0.100)(0.050)\r\n(0.200)(0.100)\r\n", 0,
                    {{0, 0, 1, 1, 0.05f}, {0, 0, 1, 3, 0.025f}, {0, 30, 2, 1, 0.1f}, {0, 30, 2, 3, 0.05f}}},
        ProfileCase{"EnergyChannelsAsRead",
                    "P.01(01303050015)(00)(15)(2)(1.29)(kWh)(2.29)(kWh)\r\n(0.300)(0.400)\r\n", 0,
                    {{0, 0, 1, 1, 0.3f}, {0, 0, 1, 2, 0.4f}}},
        ProfileCase{"EnergyChannelBesidePowersIsNotRead",
                    "P.01(01303050015)(00)(15)(2)(1.5.0)(kW)(2.29)(kWh)\r\n(0.400)(0.400)\r\n", 0,
                    {{0, 0, 1, 1, 0.1f}}},
        ProfileCase{"MegawattsBecomeKilowatts",
                    "P.01(01303050030)(00)(30)(1)(1.5.0)(MW)\r\n(0.002)\r\n", 0, {{0, 0, 1, 1, 1.0f}}},
        ProfileCase{"ChannelNumberFromTheCode",
                    "P.01(01303050030)(00)(30)(2)(21.5.0)(kW)(10.5.0)(kW)\r\n(2)(4)\r\n", 0,
                    {{0, 0, 1, 1, 1.0f}, {0, 0, 1, 10, 2.0f}}},
        ProfileCase{"LastChannelsCountUp",
                    "P.01(01303050030)(00)(30)(2)(Last)(kW)(Last)(kW)\r\n(2)(4)\r\n", 0,
                    {{0, 0, 1, 1, 1.0f}, {0, 0, 1, 2, 2.0f}}},
        ProfileCase{"IntervalMissingMeansThirty", "P.01(01303050030)(00)()(1)(1.29)(kWh)\r\n(2)\r\n(3)\r\n", 0,
                    {{0, 0, 1, 1, 2.0f}, {0, 30, 2, 1, 3.0f}}},
        ProfileCase{"RowsBeforeTheLowerLimitAreDropped", kHeader30 + "(2)(2)\r\n(4)(4)\r\n(6)(6)\r\n", 1,
                    {{1, 0, 3, 1, 3.0f}, {1, 0, 3, 3, 3.0f}}},
        // A new header restarts the time and the channels.
        ProfileCase{"EachHeaderStartsABlock",
                    kHeader30 + "(2)(2)\r\nP.01(01303051200)(00)(60)(1)(1.5.0)(kW)\r\n(5)\r\n", 0,
                    {{0, 0, 1, 1, 1.0f}, {0, 0, 1, 3, 1.0f}, {11, 0, 12, 1, 5.0f}}},
        // Longer than an hour: a whole divisor would be 0.
        ProfileCase{"PowerOverTwoHoursIsTwiceTheEnergy",
                    "P.01(01303050200)(00)(120)(1)(1.5.0)(kW)\r\n(3)\r\n", 0, {{0, 0, 1, 1, 6.0f}}},
        // A value the meter did not send is not stored as 0.
        ProfileCase{"MissingValueGivesNoRow", kHeader30 + "(2)\r\n(4)()\r\n", 0,
                    {{0, 0, 1, 1, 1.0f}, {0, 30, 2, 1, 2.0f}}},
        ProfileCase{"HeaderWithoutATimeGivesNoRows", "P.01(0xx03050030)(00)(30)(1)(1.5.0)(kW)\r\n(2)\r\n", 0, {}}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

// Covers an error answer, a frame with nothing in it and a reply without even a frame. In contrast
// to a header with a bad time, these set noData.
TEST(ZmdIecProfileNoData, ErrorOrEmptyReplyIsNoData) {
    for (const std::string& text : {framedReply("P.01(ERROR)\r\n"), framedReply(""), std::string()}) {
        protocol::ProfileDay day = protocol::parseProfileDay(text, 0, kZmdIecFeeder);
        EXPECT_TRUE(day.noData);
        EXPECT_TRUE(day.rows.empty());
    }
}

// ---- billing readings --------------------------------------------------------

const std::string kReadout =
    "F.F(00000000)\r\n0.1.0(15)\r\n"
    "0.1.0*15(13-03-01 00:00)\r\n0.1.0*14(13-02-01 00:00)\r\n0.1.0*13(13-01-01 00:00)\r\n"
    "1.8.0(100.0*kWh)\r\n1.8.0*15(90.0*kWh)\r\n1.8.0*14(80.0*kWh)\r\n1.8.0*13(70.0*kWh)\r\n"
    "1.8.1(60.0*kWh)\r\n1.8.1*15(50.0*kWh)\r\n1.8.1*14(40.0*kWh)\r\n1.8.1*13(30.0*kWh)\r\n"
    "1.8.2(30.0*kWh)\r\n1.8.2*15(25.0*kWh)\r\n1.8.2*14(20.0*kWh)\r\n1.8.2*13(0.0*kWh)\r\n"
    "2.8.0(0.0*kWh)\r\n2.8.1(1.0*kWh)\r\n2.8.2(1.0*kWh)\r\n"
    "5.8.0(7.5*kvarh)\r\n!\r\n";

// One billing row: zn[0] is the total, zn[1] to zn[3] are tariffs 1 to 3. tp is 0 for a stored
// period and 1 for the current values.
struct Reading {
    long dt;
    int dr;
    float zn[4];
    int tp;
};

void expectReading(const DAutoread& r, const Reading& e) {
    EXPECT_EQ(r.DT, e.dt);
    EXPECT_EQ(r.Dr, e.dr);
    EXPECT_FLOAT_EQ(r.Zn1, e.zn[0]);
    EXPECT_FLOAT_EQ(r.Zn2, e.zn[1]);
    EXPECT_FLOAT_EQ(r.Zn3, e.zn[2]);
    EXPECT_FLOAT_EQ(r.Zn4, e.zn[3]);
    EXPECT_EQ(r.tp, e.tp);
    EXPECT_EQ(r.idFiders, kZmdIecFeeder);
}

// The readout has no tariff 3 line, so the last column is derived: 80 - 40 - 20 = 20 for February,
// 90 - 50 - 25 = 15 for March and 100 - 60 - 30 = 10 now. January's tariff 2 is 0, so its tariff 3
// stays 0. Only 1.8 has lines with a period suffix, hence no stored rows for Dr 2 and 5.
TEST(ZmdIecBilling, EveryStoredPeriodOldestFirstThenTheCurrentValues) {
    PinnedTimeZone zone("Europe/Moscow");
    const long now = localTime(2013, 3, 10, 12);
    std::list<DAutoread> rows = protocol::parseBilling(kReadout, 0, now, kZmdIecFeeder);
    // Missing tariff 3 is the rest of the total when total, tariff 1 and 2 are
    // not 0; a total of 0 leaves it 0; Dr 5 has its total only.
    const std::vector<Reading> expected = {
        {localTime(2013, 1, 1), 1, {70, 30, 0, 0}, 0},  {localTime(2013, 2, 1), 1, {80, 40, 20, 20}, 0},
        {localTime(2013, 3, 1), 1, {90, 50, 25, 15}, 0}, {now, 1, {100, 60, 30, 10}, 1},
        {now, 2, {0, 1, 1, 0}, 1},                       {now, 5, {7.5, 0, 0, 0}, 1}};
    // Must stop the test on a mismatch, as the loop below advances the row iterator once per
    // expected entry and would run past the end of a shorter list.
    ASSERT_EQ(rows.size(), expected.size());
    auto row = rows.begin();
    for (const Reading& e : expected) expectReading(*row++, e);
}

// The stored resets are 1 January, 1 February and 1 March. Starting at 1 February keeps two of
// them; starting one second later keeps only March.
TEST(ZmdIecBilling, OnlyPeriodsFromTheLastStoredOn) {
    PinnedTimeZone zone("Europe/Moscow");
    const long now = localTime(2013, 3, 10, 12);
    struct Case {
        long from;
        std::size_t periods;
    };
    // A period whose reset equals from comes again; from ahead of now or within
    // a day gives the current values only.
    for (const Case& c : {Case{localTime(2013, 2, 1), 2}, Case{localTime(2013, 2, 1, 0, 0, 1), 1},
                          Case{now - 3600, 0}, Case{now + 3600, 0}, Case{now + 3 * 86400, 0}}) {
        std::list<DAutoread> rows = protocol::parseBilling(kReadout, c.from, now, kZmdIecFeeder);
        std::size_t historical = 0;
        for (const DAutoread& r : rows) historical += r.tp == 0;
        EXPECT_EQ(historical, c.periods) << c.from;
        // The current rows for Dr 1, 2 and 5 come whatever the starting time is.
        EXPECT_EQ(rows.size() - historical, 3u);
    }
}

// The MWh on the total applies to the tariff line too, although that one says kWh: 1 becomes 1000.
TEST(ZmdIecBilling, MegawattHoursScaleEveryValue) {
    PinnedTimeZone zone("Europe/Moscow");
    std::list<DAutoread> rows =
        protocol::parseBilling("1.8.0(1.5*MWh)\r\n1.8.1(1*kWh)\r\n", 0, localTime(2013, 3, 10), kZmdIecFeeder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FLOAT_EQ(rows.front().Zn1, 1500);
    EXPECT_FLOAT_EQ(rows.front().Zn2, 1000);
}

// Both suffixed energy lines hold values, but without a readable reset time they have no period to
// belong to, so only the current row remains.
TEST(ZmdIecBilling, StampsThatAreNoDatesGiveNoPeriod) {
    PinnedTimeZone zone("Europe/Moscow");
    const std::string readout = "0.1.0(2)\r\n0.1.0*02(0000000000000)\r\n0.1.0*01(99.99.9999 99:99)\r\n"
                                "1.8.0(1*kWh)\r\n1.8.0*02(2*kWh)\r\n1.8.0*01(3*kWh)\r\n";
    std::list<DAutoread> rows = protocol::parseBilling(readout, 0, localTime(2013, 3, 10), kZmdIecFeeder);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().tp, 1);
}

// ---- instantaneous values ----------------------------------------------------

DMultim multim(const std::string& lines) {
    // The string is kept in a variable because readMultim gets a bare pointer into it. A reply
    // without a row turns into a default DMultim, so a test that must tell the two apart calls
    // readMultim directly.
    const std::string text = framedReply(lines);
    return protocol::readMultim(reinterpret_cast<const unsigned char*>(text.data()), text.size()).value_or(DMultim{});
}

// Phase A: 230 V * 5 A / 1000 = 1.15 kVA, times cos 60 = 0.575 kW. For phase B the current angle
// 150 less the voltage angle 120 leaves 30, so its 0.2 kVA is multiplied by cos 30.
TEST(ZmdIecMultim, PowersFromCurrentVoltageAndAngle) {
    DMultim row = multim("F.F(0)\r\n31.7(5*A)\r\n32.7(230*V)\r\n81.7.4(60*deg)\r\n51.7(2)\r\n52.7(100)\r\n"
                         "81.7.5(150)\r\n81.7.1(120)\r\n14.7(49.9*Hz)\r\n71.7(1)\r\n72.7(10)\r\n");
    EXPECT_FLOAT_EQ(row.VAA, 1.15f);  // kVA and kW
    EXPECT_NEAR(row.WA, 0.575, 1e-6);
    EXPECT_FLOAT_EQ(row.PFANGA, 60);
    EXPECT_FLOAT_EQ(row.PFANGB, 30);
    EXPECT_FLOAT_EQ(row.PHANGB, 120);
    EXPECT_NEAR(row.WB, 0.2 * std::cos(30 * protocol::PI / 180), 1e-6);
    EXPECT_FLOAT_EQ(row.FREQ, 49.9f);
    // No angle for phase C: cos 0, active equals apparent.
    EXPECT_FLOAT_EQ(row.WC, 0.01f);
    EXPECT_FLOAT_EQ(row.VAC, 0.01f);
    EXPECT_EQ(row.ELM, 0);
}

// The code that carries the phase A voltage decides which code is read for the phase B voltage
// angle: u.A goes with u.b.u.a, uA with u.b.u.b, and 32.7 with 81.7.1. When both u.A and uA occur,
// u.A wins.
TEST(ZmdIecMultim, DialectByThePhaseAVoltageCode) {
    struct Case {
        const char* name;
        std::string lines;
        float ua;
        float phangb;
    };
    for (const Case& c : {Case{"B", "x\r\nu.A(230)\r\nu.b.u.a(120)\r\nu.b.u.b(7)\r\n", 230, 120},
                          Case{"B in capitals", "x\r\nU.A(231)\r\nU.B.U.A(121)\r\n", 231, 121},
                          Case{"B over C", "x\r\nuA(1)\r\nu.A(232)\r\nu.b.u.a(122)\r\n", 232, 122},
                          Case{"C", "x\r\nuA(233)\r\nu.b.u.a(5)\r\nu.b.u.b(123)\r\n", 233, 123},
                          Case{"A", "x\r\n32.7(234)\r\n81.7.1(124)\r\n", 234, 124},
                          // At the very start of the reply there is no line feed before it.
                          Case{"first line", "32.7(235)\r\n", 0, 0}}) {
        DMultim row = multim(c.lines);
        EXPECT_FLOAT_EQ(row.UA, c.ua) << c.name;
        EXPECT_FLOAT_EQ(row.PHANGB, c.phangb) << c.name;
    }
}

// The fault code and an energy total do not count as instantaneous values; a frequency alone is
// enough for a row.
TEST(ZmdIecMultim, AReadoutWithoutOneInstantaneousValueGivesNoRow) {
    const std::string none = framedReply("F.F(0)\r\n1.8.0(5*kWh)\r\n");
    EXPECT_FALSE(protocol::readMultim(reinterpret_cast<const unsigned char*>(none.data()), none.size()));
    const std::string one = framedReply("F.F(0)\r\n14.7(50*Hz)\r\n");
    EXPECT_TRUE(protocol::readMultim(reinterpret_cast<const unsigned char*>(one.data()), one.size()));
}

// ---- event journal -----------------------------------------------------------

TEST(ZmdIecJournal, EventLinesUntilTheEnd) {
    PinnedTimeZone zone("Europe/Moscow");
    // Stamps read as in the profile header, with seconds added: 0130305070900 is 13-03-05
    // 07:09:00. The fifth line fails on month 13.
    const std::string text = framedReply(
        "P.98(0130305070900)(00)()(3)(C.7.0)()(0.0.0)()(C.4.0)()(23)(0)\r\n"    // 11th field
        "P.98(0130305071000)(00)()(3)(C.7.0)()(0.0.0)()(24)()(0)(0)\r\n"        // 11th is 0: the 9th
        "P.98(0130305071100)(00)\r\n"                                           // neither: 0
        "P.98(013030\r\n"                                                       // too short
        "P.98(0131305071200)(00)()(3)(C.7.0)()(0.0.0)()(C.4.0)()(23)(0)\r\n"    // no date
        "!\r\n"
        "P.98(0130305071300)(00)()(3)(C.7.0)()(0.0.0)()(C.4.0)()(23)(0)\r\n");  // after the end
    std::list<DJournal> events = protocol::parseJournal(text, kZmdIecFeeder);
    std::vector<std::pair<long, int>> got;
    for (const DJournal& e : events) {
        EXPECT_EQ(e.idFiders, kZmdIecFeeder);
        got.emplace_back(e.dt, e.IDSOB);
    }
    // IDSOB holds the mapped code, not the meter's number: 23 gives 1, 24 gives 2, and the 0 of
    // the line without an event field gives 255.
    EXPECT_EQ(got, (std::vector<std::pair<long, int>>{
                       {localTime(2013, 3, 5, 7, 9), 1}, {localTime(2013, 3, 5, 7, 10), 2}, {localTime(2013, 3, 5, 7, 11), 255}}));
    EXPECT_TRUE(protocol::parseJournal(framedReply("P.98(ERROR)\r\n"), kZmdIecFeeder).empty());
    EXPECT_TRUE(protocol::parseJournal(framedReply(""), kZmdIecFeeder).empty());
}

TEST(ZmdEventMap, MeterNumbersToCommonCodes) {
    std::map<int, int> expected = {{9, 22}, {10, 19}, {11, 20}, {17, 109}, {18, 110}, {19, 111}, {20, 112},
                                   {21, 113}, {22, 114}, {23, 1}, {24, 2}, {25, 115}, {26, 115}, {27, 115},
                                   {28, 115}};
    for (int code : {45, 46, 47, 48, 65, 66, 75, 76, 78, 79, 80, 89, 90, 91, 92, 93, 94, 95, 96}) expected[code] = 116;
    // Runs past both ends of the listed codes and through the gaps between them, so a number such
    // as 0, 12 or 97 must give 255.
    for (int code = -1; code <= 300; ++code) {
        auto known = expected.find(code);
        EXPECT_EQ(protocol::zmd::ConvertJournalCodeToUniversalCode(code), known == expected.end() ? 255 : known->second)
            << code;
    }
    EXPECT_EQ(protocol::zmd::ConvertJournalCodeToUniversalCode(INT32_MAX), 255);
}

}  // namespace
