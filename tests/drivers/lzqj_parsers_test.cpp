// The LZQJ/ED2500 driver's parsers: its dates, register values, profile
// replies, event logs, billing readouts and instantaneous values, on the
// meters' own texts.
#include <gtest/gtest.h>

#include <cmath>

#include "helpers/link_driver.h"
#include "lzqj.h"
#include "temp_root.h"

namespace {

using namespace protocol::lzqj;
using testing_support::localTime;

class LzqjParsers : public ::testing::Test {
protected:
    // Expected stamps are built from local calendar fields, so the tests and the parsers must
    // agree on one zone. Moscow kept a single offset throughout 2013, so adding 1800 or
    // subtracting 86400 from a local midnight lands exactly on the intended half hour or midnight.
    testing_support::PinnedTimeZone zone{"Europe/Moscow"};
};

// A data message of lines: STX, each line with CR LF, ETX.
std::string message(const std::vector<std::string>& lines) {
    std::string text = "\x02";
    for (const std::string& line : lines) text += line + "\r\n";
    return text + "\x03";
}

TEST_F(LzqjParsers, DatesTakeTheSeasonDigitBeforeThemBothWays) {
    char season = '0';
    // The literal is split because "0" is a hex digit and would otherwise be swallowed by the \x02
    // escape. With STX at index 0, the season digit sits at 7 and the date's six digits start at
    // 8, the position passed in.
    const std::string date = "\x02" "0.9.2(1131231)";
    EXPECT_EQ(BufToDate(date, 8, &season), localTime(2013, 12, 31));
    EXPECT_EQ(season, '1');
    const std::string time = "\x02" "0.9.1(1235958)";
    // The season digit 1 before the time does not shift the hour: 23:59:58 is added to the given
    // date unchanged.
    EXPECT_EQ(BufToTime(time, 8, localTime(2013, 12, 31)), localTime(2013, 12, 31, 23, 59, 58));
    EXPECT_EQ(BufToDate("\x02" "0.9.2(0131231)", 8, &season), localTime(2013, 12, 31));
    EXPECT_EQ(season, '0');
    // Here there is no STX, so the season digit is at 5 and the twelve digits 130305003000 start
    // at 6.
    EXPECT_EQ(BufToDateTime("P.01(0130305003000)", 6), localTime(2013, 3, 5, 0, 30));
    // Short or garbled texts give no time rather than one in 1970 or a neighbouring day.
    EXPECT_EQ(BufToDate("\x02" "0.9.2(11312", 8), 0);
    EXPECT_EQ(BufToDate("\x02" "0.9.2(1131332)", 8), 0);
    // The time text is valid, but the date is 0, which is what a failed BufToDate returns; the
    // failure carries through instead of becoming a time of day in 1970.
    EXPECT_EQ(BufToTime(time, 8, 0), 0);
    EXPECT_EQ(BufToTime("\x02" "0.9.1(12560", 8, localTime(2013, 12, 31)), 0);
}

TEST_F(LzqjParsers, RegisterValuesByName) {
    const std::string text = "\x02" "0.0.0(123)\r\n1:1.8.0(012345.6*kWh)\r\n1.8.1(000001.5*kWh)\r\n";
    struct Case {
        std::string text;
        std::string name;
        std::string value;
    };
    // A bare code also finds a register written with a channel prefix, and the value stops before
    // the "*" and its unit. An empty name, an absent register, empty brackets and a missing
    // closing bracket all give an empty string.
    for (const Case& c : {Case{text, "1.8.0", "012345.6"}, Case{text, "1:1.8.0", "012345.6"},
                          Case{text, "1.8.1", "000001.5"}, Case{text, "0.0.0", "123"}, Case{text, "", ""},
                          Case{text, "2.8.0", ""}, Case{"1.8.0()\r\n", "1.8.0", ""},
                          Case{"1.8.0(01234", "1.8.0", ""},
                          // A longer code is not the register asked for.
                          Case{"21.8.0(5)\r\n", "1.8.0", ""},
                          // The register itself wins over a channel's.
                          Case{"2:1.8.0(7)\r\n1.8.0(5)\r\n", "1.8.0", "5"}}) {
        EXPECT_EQ(GetValByName(c.text, c.name), c.value) << c.name << " in " << c.text;
    }
}

TEST_F(LzqjParsers, EventCodesToUniversalCodes) {
    // 204 maps to 0, which is a different answer from 255, the result for codes without a mapping
    // of their own such as 5, 305 and -1.
    const std::vector<std::pair<int, int>> table = {
        {0, 1},     {1, 2},     {2, 19},    {3, 22},    {4, 20},    {7, 116},   {201, 122}, {202, 122},
        {203, 123}, {204, 0},   {300, 3},   {301, 115}, {302, 115}, {308, 115}, {303, 103}, {304, 103},
        {306, 101}, {307, 101}, {309, 101}, {310, 101}, {311, 101}, {312, 101}, {317, 117}, {318, 117},
        {305, 255}, {5, 255},   {-1, 255}};
    for (const auto& [code, universal] : table) EXPECT_EQ(ConvertJournalCodeToUniversalCode(code), universal) << code;
}

// An LZQJ log line: time and status word, then the time power returned at
// 54 and its date at 62.
std::string lzqjEvent(const std::string& status, const std::string& until = "000000)(0000000") {
    // Field widths matter here: the parser reads by position, with the eight status characters at
    // 20 to 27 and the return time at 54 to 59. The default return fields are all zeros, giving
    // month 0 and day 0, so they stand for a power return that has no valid date.
    return "P.98(0130305070900)(" + status + ")(2)(0.9.1)(0.9.2)(00000)(" + until + ")";
}

TEST_F(LzqjParsers, LzqjLogStatusWords) {
    const long t = localTime(2013, 3, 5, 7, 9);
    struct Case {
        const char* status;
        std::vector<int> codes;
    };
    // The status is a hex word of bits, and one line can give no event, one or two. 00008020 gives
    // power down and its return, 19 and 20; adding 00001000 turns that into the single code 22.
    // When 80 and 40 are both set, as in 000000C0, just the event of 80 is reported.
    for (const Case& c : {Case{"00000080", {1}}, Case{"00000040", {2}}, Case{"00008020", {19, 20}},
                          Case{"00009020", {22}}, Case{"00000020", {0}}, Case{"00000100", {122}},
                          Case{"00000010", {}}, Case{"00000001", {116}}, Case{"000000C0", {1}},
                          Case{"00002000", {122}}, Case{"00004000", {123}}, Case{"00000000", {}}}) {
        std::list<DJournal> events = parseJournal(message({lzqjEvent(c.status, "071500)(0130305")}), LZQJ, 3);
        std::vector<int> codes;
        for (const DJournal& e : events) codes.push_back(e.IDSOB);
        EXPECT_EQ(codes, c.codes) << c.status;
        if (!events.empty()) {
            EXPECT_EQ(events.front().dt, t);
            EXPECT_EQ(events.front().idFiders, 3);
        }
        if (events.size() == 2) {
            // The second event takes its time from the return fields, 07:15, and not from the
            // line's own stamp of 07:09.
            EXPECT_EQ(events.back().dt, localTime(2013, 3, 5, 7, 15));
        }
    }
    // Power down without a valid return time, and lines too short to hold
    // their fields, give what they hold and are never read past their end.
    EXPECT_EQ(parseJournal(message({lzqjEvent("00008020")}), LZQJ, 3).size(), 1u);
    // Sixty characters end right after the return time at 54 to 59, so its date is gone and just
    // the power-down event remains.
    EXPECT_EQ(parseJournal(message({lzqjEvent("00008020").substr(0, 60)}), LZQJ, 3).size(), 1u);
    // Four of the eight status characters are not enough to read a status, so the line gives no
    // event even though its stamp is complete.
    EXPECT_TRUE(parseJournal(message({"P.98(0130305070900)(0000"}), LZQJ, 3).empty());
    EXPECT_TRUE(parseJournal(message({"P.98(ERROR)"}), LZQJ, 3).empty());
}

TEST_F(LzqjParsers, Ed2500LogCodes) {
    std::vector<std::string> lines;
    for (const char* code : {"60", "40", "42", "05", "FF", "86"}) lines.push_back(std::string("P.220(0130305070900)(") + code + ")");
    // This line breaks off after the date, before any time, and must add nothing: seven lines go
    // in and six codes are expected.
    lines.push_back("P.220(0130305");
    std::vector<int> codes;
    for (const DJournal& e : parseJournal(message(lines), ED2500, 3)) {
        codes.push_back(e.IDSOB);
        EXPECT_EQ(e.dt, localTime(2013, 3, 5, 7, 9));
    }
    // Events keep the order of the lines. Code 05 is still reported, as 255, and not dropped.
    EXPECT_EQ(codes, (std::vector<int>{1, 19, 22, 255, 3, 101}));
}

// The expected rows are brace-initialised, so the field order matters: start of the interval, its
// number in the day counted from 1, channel, value, quality code. With half-hour intervals, 00:30
// is number 2.
struct LzqjRow {
    long dt;
    int ind;
    int dr;
    float value;
    int rcode;
};

std::vector<LzqjRow> lzqjRows(const std::list<DGR>& rows) {
    std::vector<LzqjRow> out;
    for (const DGR& r : rows) out.push_back({r.DT, r.Ind, r.Dr, r.VAL, r.rcode});
    return out;
}

void expectRows(const std::list<DGR>& rows, const std::vector<LzqjRow>& expected, const std::string& what) {
    std::vector<LzqjRow> got = lzqjRows(rows);
    // A failed ASSERT leaves this helper but not the calling test. It has to come before the loop,
    // which indexes both vectors by the size of one of them.
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].dt, expected[i].dt) << what << " row " << i;
        EXPECT_EQ(got[i].ind, expected[i].ind) << what << " row " << i;
        EXPECT_EQ(got[i].dr, expected[i].dr) << what << " row " << i;
        EXPECT_FLOAT_EQ(got[i].value, expected[i].value) << what << " row " << i;
        EXPECT_EQ(got[i].rcode, expected[i].rcode) << what << " row " << i;
    }
}

TEST_F(LzqjParsers, ProfileBlocksStatusAndStamps) {
    const long day = localTime(2013, 3, 5);
    const long half = day + 1800;
    // The header's stamp is the end of the first interval, so 00:30 with a 30-minute period gives
    // a first row stamped 00:00. After the period comes the channel count; each following line
    // then holds one interval with one value per channel. The stamp's minutes are at 14 and 15 and
    // the status word at 20 to 27, which the replacements below rely on.
    const std::string good = "P.01(0130305003000)(00000000)(30)(2)(1.29)(kWh)(2.29)(kWh)";
    expectRows(parseProfile(message({good, "(1.5)(2.5)", "(3.5)(4.5)"}), day, LZQJ, false, 1),
               {{day, 1, 1, 1.5f, 100}, {day, 1, 2, 2.5f, 100}, {half, 2, 1, 3.5f, 100}, {half, 2, 2, 4.5f, 100}},
               "good block");
    // These two status bits leave the quality code at 100, unlike 00000004 below, which turns it
    // into 201 for the whole block.
    for (const char* status : {"00000002", "00000010"}) {
        std::string header = good;
        header.replace(20, 8, status);
        EXPECT_EQ(parseProfile(message({header, "(1)(2)"}), day, LZQJ, false, 1).front().rcode, 100) << status;
    }
    std::string flagged = good;
    flagged.replace(20, 8, "00000004");
    expectRows(parseProfile(message({flagged, "(1)(2)", "(3)(4)"}), day, LZQJ, false, 1),
               {{day, 1, 1, 1, 201}, {day, 1, 2, 2, 201}, {half, 2, 1, 3, 201}, {half, 2, 2, 4, 201}},
               "flagged block on the interval");
    // A flagged block off the interval grid is passed over; the stamps still
    // advance, so the next block's values land on their own intervals.
    std::string offGrid = flagged;
    // The stamp becomes 00:45, which is no multiple of the 30-minute period.
    offGrid.replace(14, 2, "45");
    // The good block's rows carry 100, so the flag of the block before it is not carried over.
    expectRows(parseProfile(message({offGrid, "(1)(2)", "(3)(4)", good, "(5)(6)"}), day, LZQJ, false, 1),
               {{day, 1, 1, 5, 100}, {day, 1, 2, 6, 100}}, "off-grid block");
    // Rows before from are not returned.
    expectRows(parseProfile(message({good, "(1)(2)", "(3)(4)"}), half, LZQJ, false, 1),
               {{half, 2, 1, 3, 100}, {half, 2, 2, 4, 100}}, "from");
}

TEST_F(LzqjParsers, AveragePowersAreDividedIntoEnergyPerInterval) {
    const long day = localTime(2013, 3, 5);
    struct Case {
        const char* header;
        float value;
    };
    // A power is multiplied by the period in hours: 3.0 kW gives 3.0 * 30 / 60 = 1.5, 0.75 over 15
    // minutes and 6.0 over 120. The 1.29 kWh profile is energy already and stays 3.0. Each stamp
    // is one period after midnight, so every row starts at midnight and is not cut off by the from
    // argument.
    for (const Case& c : {Case{"P.01(0130305003000)(00000000)(30)(1)(1.5)(kW)", 1.5f},
                          Case{"P.01(0130305001500)(00000000)(15)(1)(1.5)(kW)", 0.75f},
                          Case{"P.01(0130305020000)(00000000)(120)(1)(1.5)(kW)", 6.0f},
                          Case{"P.01(0130305003000)(00000000)(30)(1)(1.29)(kWh)", 3.0f}}) {
        std::list<DGR> rows = parseProfile(message({c.header, "(3.0)"}), day, LZQJ, false, 1);
        ASSERT_EQ(rows.size(), 1u) << c.header;
        EXPECT_FLOAT_EQ(rows.front().VAL, c.value) << c.header;
    }
}

// In the missing-values block the header announces three channels, but the line sends one value
// and one empty pair of brackets. Channel 2 is empty and channel 3 absent, and neither gets a row.
TEST_F(LzqjParsers, ProfileWithoutDataOrWithMissingValues) {
    const long day = localTime(2013, 3, 5);
    testing_support::BareDriver log(nullptr);
    EXPECT_TRUE(parseProfile(message({"P.01(ERROR)"}), day, LZQJ, false, 1, &log).empty());
    // The note names the start of the requested range, as the reply itself holds no date.
    EXPECT_TRUE(log.log.has("Нет данных за 05_03_2013 00:00:00", tools::MSG_INFO));
    // A value the meter did not send is no reading: no row of zeros for it.
    expectRows(parseProfile(message({"P.01(0130305003000)(00000000)(30)(3)(1.29)()(2.29)()(3.29)()", "(1)()"}), day,
                            LZQJ, false, 1),
               {{day, 1, 1, 1, 100}}, "missing values");
    // Headers too short for their status or stamp are not read past their end.
    EXPECT_TRUE(parseProfile(message({"P.01(01303", "(1)"}), day, LZQJ, false, 1).empty());
    // The stamp is complete but the status word has one character of eight, so the block gives no
    // rows although a data line follows.
    EXPECT_EQ(parseProfile(message({"P.01(0130305003000)(0", "(1)"}), day, LZQJ, false, 1).size(), 0u);
}

// The ED2500's last ten values are register readings: each interval gets the
// increase over the reading before it, per channel; the first reading is the
// baseline only, and a reading that fell gives 0.
TEST_F(LzqjParsers, Ed2500ReadingsBecomeIncreases) {
    const long day = localTime(2013, 3, 5);
    const long h = 1800;
    // The readings 100, 101, 103, 102 give increases of 1, 2 and 0. The first belongs to the
    // interval starting 00:00 and yields no row, so the rows begin at 00:30 with number 2. The
    // registers ahead of the P.01 header yield no rows.
    const std::string reply = message({"0.0.0(25001234)", "1.8.0(000103.000*kWh)",
                                       "P.01(0130305003000)(00000000)(30)(1)(1.8.0)(kWh)", "(100)", "(101)", "(103)",
                                       "(102)"});
    expectRows(parseProfile(reply, day, ED2500, true, 1),
               {{day + h, 2, 1, 1, 100}, {day + 2 * h, 3, 1, 2, 100}, {day + 3 * h, 4, 1, 0, 100}}, "one channel");
    // Differences are taken within a channel: 100 to 101 gives 1 and 7 to 9 gives 2. Mixing the
    // channels would compare 7 with 100.
    const std::string two = message({"0.0.0(1)", "1.8.0(1)", "P.01(0130305003000)(00000000)(30)(2)(1.8.0)()(2.8.0)()",
                                     "(100)(7)", "(101)(9)"});
    expectRows(parseProfile(two, day, ED2500, true, 1), {{day + h, 2, 1, 1, 100}, {day + h, 2, 2, 2, 100}},
               "each channel its own");
}

// Builds a readout whose values reveal their origin: period n is based on 100 * n and the current
// registers on 10000. The three tariffs are a half, a quarter and an eighth of the total, which
// deliberately leaves an eighth over, so a third tariff that was read differs from one worked out
// as the remainder.
std::string billingReadout(int counter, const std::vector<std::pair<int, long>>& resets, bool thirdTariff = true) {
    std::vector<std::string> lines = {"0.0.0(30456789)", "0.1.0(" + std::to_string(counter) + ")"};
    auto add = [&](const std::string& suffix, double base) {
        for (int dr = 1; dr <= 4; ++dr) {
            const std::string code = std::to_string(dr) + ".8.";
            lines.push_back("1:" + code + "0" + suffix + "(" + std::to_string(base * dr) + "*kWh)");
            lines.push_back(code + "1" + suffix + "(" + std::to_string(base * dr / 2) + "*kWh)");
            lines.push_back(code + "2" + suffix + "(" + std::to_string(base * dr / 4) + "*kWh)");
            if (thirdTariff) lines.push_back(code + "3" + suffix + "(" + std::to_string(base * dr / 8) + "*kWh)");
        }
        // These channels come back as rows with Dr 5 to 12, so channel 2 is Dr 5. They have a
        // total but no tariffs.
        for (int ch = 2; ch <= 9; ++ch) lines.push_back(std::to_string(ch) + ":1.8.0" + suffix + "(" + std::to_string(base + ch) + ")");
    };
    for (const auto& [period, stamp] : resets) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "*%02d", period);
        // Thirteen zeros, the season digit and twelve more, stand for a period that was never
        // closed; a stamp of 0 selects it.
        std::string text = "0000000000000";
        if (stamp > 0) {
            std::time_t when = stamp;
            std::tm f{};
            // The conversion uses the zone pinned by the fixture, so the parser turns the text
            // back into the same stamp.
            localtime_r(&when, &f);
            char digits[64];
            std::snprintf(digits, sizeof digits, "0%02d%02d%02d%02d%02d%02d", f.tm_year % 100, f.tm_mon + 1, f.tm_mday,
                          f.tm_hour, f.tm_min, f.tm_sec);
            text = digits;
        }
        lines.push_back(std::string("0.1.2") + suffix + "(" + text + ")");
        add(suffix, 100.0 * period);
    }
    // Registers without a suffix are the current values, as opposed to those stored at a reset.
    add("", 10000);
    return message(lines);
}

std::vector<std::pair<long, int>> periodsOf(const std::list<DAutoread>& rows) {
    std::vector<std::pair<long, int>> out;
    for (const DAutoread& r : rows) {
        // Every period in these readouts has a row with Dr 1, so keeping that one gives a single
        // entry per period: its time, and tp 0 for a reset or 1 for the current values.
        if (r.Dr == 1) out.emplace_back(r.DT, r.tp);
    }
    return out;
}

TEST_F(LzqjParsers, BillingPeriodsByTheResetCounter) {
    const long now = localTime(2013, 3, 5, 9, 0);
    const long today = localTime(2013, 3, 5);
    const long d = 86400;
    // From two days back with counter 37: periods 35, 36, 37, then now.
    std::list<DAutoread> rows = parseBilling(billingReadout(37, {{35, today - 2 * d}, {36, today - d}, {37, today}}),
                                             now - 2 * d, now, LZQJ, 4);
    // The range starts on 3 March at 09:00, while period 35 was closed that day at 00:00, nine
    // hours too early.
    EXPECT_EQ(periodsOf(rows), (std::vector<std::pair<long, int>>{{today - d, 0}, {today, 0}, {now, 1}}))
        << "period 35 lies before from";
    // Three periods of twelve rows: four registers with tariffs and eight further channels.
    EXPECT_EQ(rows.size(), 3u * 12);
    // 3600 is 100 * 36, which proves that the first row comes from period 36 and not from 35.
    EXPECT_FLOAT_EQ(rows.front().Zn1, 3600);

    // Counter 3, five days back: days become 3, periods 0 to 3.
    rows = parseBilling(billingReadout(3, {{0, today - 3 * d}, {1, today - 2 * d}, {2, today - d}, {3, today}}),
                        now - 5 * d, now, LZQJ, 4);
    // Four resets plus the current values. The earliest reset, on 2 March, is well inside the
    // range, so none is lost to the from limit.
    EXPECT_EQ(periodsOf(rows).size(), 5u);
    // Counter 1: periods 0 and 1. Counter 0: period 0, unused, so the current values only.
    rows = parseBilling(billingReadout(1, {{0, today - d}, {1, today}}), now - 5 * d, now, LZQJ, 4);
    EXPECT_EQ(periodsOf(rows).size(), 3u);
    rows = parseBilling(billingReadout(0, {{0, 0}}), now - 5 * d, now, LZQJ, 4);
    // Period 0 has the all-zero stamp and is left out, though its registers are present in the
    // readout.
    EXPECT_EQ(periodsOf(rows), (std::vector<std::pair<long, int>>{{now, 1}}));
    // A reset that was not at midnight is no day's reading.
    rows = parseBilling(billingReadout(37, {{37, today + 3600}}), now - d, now, LZQJ, 4);
    // The reset at 01:00 today lies inside the range, so it is its hour alone that excludes it.
    EXPECT_EQ(periodsOf(rows), (std::vector<std::pair<long, int>>{{now, 1}}));
    // Days clamp to the counter: period 99 of the wrapped counter is not asked for.
    rows = parseBilling(billingReadout(0, {{99, today - d}, {0, today}}), now - 2 * d, now, LZQJ, 4);
    // Period 99 is in the readout with a midnight stamp inside the range, so its absence shows
    // that it was not looked up, not that it was filtered out by date.
    EXPECT_EQ(periodsOf(rows), (std::vector<std::pair<long, int>>{{today, 0}, {now, 1}}));
}

TEST_F(LzqjParsers, BillingRowsAndTariffs) {
    const long now = localTime(2013, 3, 5, 9, 0);
    std::list<DAutoread> rows = parseBilling(billingReadout(0, {}), now, now, LZQJ, 4);
    ASSERT_EQ(rows.size(), 12u);
    // Rows must come in ascending Dr without gaps, which the counter checks along with the fields.
    int dr = 1;
    for (const DAutoread& r : rows) {
        EXPECT_EQ(r.Dr, dr);
        EXPECT_EQ(r.tp, 1);
        EXPECT_EQ(r.DT, now);
        EXPECT_EQ(r.idFiders, 4);
        if (dr <= 4) {
            EXPECT_FLOAT_EQ(r.Zn1, 10000.0f * dr);
            EXPECT_FLOAT_EQ(r.Zn4, 10000.0f * dr / 8);
        } else {
            // Dr 5 is channel 2, hence the 3: 10000 + 5 - 3 = 10002.
            EXPECT_FLOAT_EQ(r.Zn1, 10000.0f + dr - 3);
            EXPECT_EQ(r.Zn2 + r.Zn3 + r.Zn4, 0.0f);
        }
        ++dr;
    }
    // Without the third tariff it is what the total leaves of the first two.
    rows = parseBilling(billingReadout(0, {}, false), now, now, LZQJ, 4);
    // The remainder is 2500, while the readout's own third tariff would have been 1250, so the two
    // ways of getting it cannot be confused.
    EXPECT_FLOAT_EQ(rows.front().Zn4, 10000.0f - 5000 - 2500);
    // Only the third tariff: the first two are 0, the third its own value.
    rows = parseBilling(message({"1:1.8.0(100)", "1.8.3(40)"}), now, now, LZQJ, 4);
    ASSERT_EQ(rows.size(), 1u);
    // Zn2, Zn3 and Zn4 hold the first, second and third tariff. The 60 that the third leaves of
    // the total of 100 is not assigned to either of the others.
    EXPECT_EQ(rows.front().Zn2, 0.0f);
    EXPECT_EQ(rows.front().Zn3, 0.0f);
    EXPECT_FLOAT_EQ(rows.front().Zn4, 40);
    // A missing total skips its row with a note.
    testing_support::BareDriver log(nullptr);
    rows = parseBilling(message({"1:2.8.0(100)"}), now, now, LZQJ, 4, &log);
    ASSERT_EQ(rows.size(), 1u);
    // Dr follows the register and not the position in the list, so skipping the first total does
    // not renumber this row.
    EXPECT_EQ(rows.front().Dr, 2);
    EXPECT_TRUE(log.log.has("Внимание: Значение общего тарифа 1.8.0 не найдено!", tools::MSG_INFO));
}

TEST_F(LzqjParsers, Ed2500BillingIsTheCurrentTotal) {
    const long now = localTime(2013, 3, 5, 9, 0);
    std::list<DAutoread> rows = parseBilling(message({"0.0.0(1)", "1.8.0(004002.750*kWh)"}), 0, now, ED2500, 4);
    ASSERT_EQ(rows.size(), 1u);
    const DAutoread& r = rows.front();
    EXPECT_EQ(r.Dr, 1);
    EXPECT_EQ(r.tp, 1);
    EXPECT_EQ(r.DT, now);
    EXPECT_FLOAT_EQ(r.Zn1, 4002.75f);
    // With no tariffs in the reply, the whole total is also stored as the first tariff, and the
    // other two stay 0.
    EXPECT_FLOAT_EQ(r.Zn2, 4002.75f);
    EXPECT_EQ(r.Zn3 + r.Zn4, 0.0f);
    // Without 1.8.0 there is no total, so no row is made, not even one of zeros.
    EXPECT_TRUE(parseBilling(message({"0.0.0(1)"}), 0, now, ED2500, 4).empty());
}

TEST_F(LzqjParsers, InstantaneousValues) {
    // The star needs a result that is present; the row is taken out of the temporary before that
    // is destroyed. Some values have a unit and some do not, and both forms must parse.
    DMultim row = *readMultim(message({"21.25(1.150*kW)", "41.25(0.92*kW)", "61.25(0.687*kW)", "29.25(1.2*kVA)",
                                       "49.25(0.95)", "69.25(0.7)", "31.25(5*A)", "51.25(4)", "71.25(3)",
                                       "32.25(230.0*V)", "52.25(231)", "72.25(229)", "14.25(50.00*Hz)", "33.25(0.5)",
                                       "81.7.51(20*deg)", "53.25(0.9)", "73.25(1.5)", "81.7.10(120)", "81.7.20(240)"}));
    // Both arrays list the same quantities in the same order, and the loop's 13 must match their
    // length.
    const float expected[] = {1.15f, 0.92f, 0.687f, 1.2f, 0.95f, 0.7f, 5, 4, 3, 230, 231, 229, 50};
    const float got[] = {row.WA, row.WB, row.WC, row.VAA, row.VAB, row.VAC, row.IA,
                         row.IB, row.IC, row.UA, row.UB, row.UC,  row.FREQ};
    for (int i = 0; i < 13; ++i) EXPECT_FLOAT_EQ(got[i], expected[i]) << i;
    // The angle is the arc cosine in degrees: acos(0.5) = 60. For the second phase the factor 0.9
    // would give about 25.8, but the register 81.7.51 says 20. The third phase's 1.5 has no arc
    // cosine, so its angle stays 0.
    EXPECT_FLOAT_EQ(row.PFANGA, 60) << "from the power factor 0.5";
    EXPECT_FLOAT_EQ(row.PFANGB, 20) << "the angle register wins";
    EXPECT_EQ(row.PFANGC, 0.0f) << "a power factor above 1 stores no NaN";
    EXPECT_FLOAT_EQ(row.PHANGB, 120);
    EXPECT_FLOAT_EQ(row.PHANGC, 240);
    // The lower bound of the power factor, -1, is tested here. The frequency is included so that
    // there is a result at all, since value() throws on an empty one.
    EXPECT_FALSE(std::isnan(readMultim(message({"33.25(-1.5)", "14.25(50)"})).value().PFANGA));
    // Not one instantaneous value: no row of zeros.
    EXPECT_FALSE(readMultim(message({"33.25(-1.5)", "1.8.0(5)"})));
}

}  // namespace
