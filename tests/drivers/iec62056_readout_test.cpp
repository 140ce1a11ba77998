// The IEC 62056-21 readout parsers: lines, names, brackets, dates, hex.
#include <gtest/gtest.h>

#include "readout.h"
#include "summer_time_rows.h"
#include "temp_root.h"

namespace {

using testing_support::localTime;
using testing_support::PinnedTimeZone;

// Gives the parser pointer and length, as it takes them for a raw reply.
std::string lineOf(const std::string& text, std::size_t n) {
    return protocol::GetLineByNum(reinterpret_cast<const unsigned char*>(text.data()), text.size(), n);
}

// Looks up a value in a raw reply, whose STX comes first; the renumbered text without STX goes
// through GetValByNameS instead.
std::string valueN(const std::string& text, const std::string& name) {
    return protocol::GetValByNameN(reinterpret_cast<const unsigned char*>(text.data()), text.size(), name);
}

TEST(IecReadout, LinesAreCountedFromAfterTheStx) {
    // The literal is split after \x02 because a hexadecimal escape takes in every hex digit that
    // follows: joined to the F, it would become the single character 0x2F.
    const std::string reply = "\x02" "F.F(00)\r\n0.0.0(123)\r\ntail";
    EXPECT_EQ(lineOf(reply, 1), "F.F(00)");
    EXPECT_EQ(lineOf(reply, 2), "0.0.0(123)");
    EXPECT_EQ(lineOf(reply, 3), "");  // not ended by CR LF
    // Lines count from 1, so 0 is outside the reply just like 9, and both give empty text.
    EXPECT_EQ(lineOf(reply, 0), "");
    EXPECT_EQ(lineOf(reply, 9), "");
    EXPECT_EQ(lineOf("", 1), "");
    EXPECT_EQ(protocol::ReadoutLines(reply).count(), 2u);
}

TEST(IecReadout, ValueByNameAtALineStartInAnyCase) {
    const std::string reply = "\x02" "u.A(1)\r\nI.A(5.0*A)\r\nu.b(230*V)\r\n";
    EXPECT_EQ(valueN(reply, "u.A"), "");  // never on the first line
    EXPECT_EQ(valueN(reply, "I.A"), "5.0");
    // The name matches u.b regardless of case, and the value ends at the '*' before the unit, or
    // at ')' where there is no unit.
    EXPECT_EQ(valueN(reply, "U.B"), "230");
    EXPECT_EQ(valueN(reply, ""), "");
    EXPECT_EQ(valueN("\x02" "x\r\nI.A(5", "I.A"), "");  // ends before ')' or '*'
}

TEST(IecReadout, ValueByNameInTheRenumberedText) {
    // The longer code stands first on purpose: a plain search for 1.8.0 would hit the inside of
    // 21.8.0 and return 9.9. The starred line is a register of its own, found only by its full
    // name.
    const std::string text = "21.8.0(9.9*kWh)\r\n1.8.0(1.5*kWh)\r\n1.8.0*01(1.2*kWh)\r\n";
    // A code inside a longer code is not the register asked for.
    EXPECT_EQ(protocol::GetValByNameS(text, "1.8.0"), "1.5");
    EXPECT_EQ(protocol::GetValByNameS(text, "1.8.0*01"), "1.2");
    EXPECT_EQ(protocol::GetValByNameS(text, "21.8.0"), "9.9");
    EXPECT_EQ(protocol::GetValByNameS(text, "2.8.0"), "");
}

TEST(IecReadout, BracketsByNumber) {
    // Brackets count from 1. A bracket that is missing, empty or not closed gives 0.0, so the
    // number alone cannot tell these cases from a real zero.
    EXPECT_DOUBLE_EQ(protocol::GetVal("(1.5)(2.25)", 2), 2.25);
    EXPECT_DOUBLE_EQ(protocol::GetVal("(1.5)(2.25)", 3), 0.0);
    EXPECT_DOUBLE_EQ(protocol::GetVal("()(2.25)", 1), 0.0);
    EXPECT_DOUBLE_EQ(protocol::GetVal("(1.5", 1), 0.0);
    // Unlike GetVal, this tells a missing bracket, which gives no value, from an empty one, which
    // gives empty text.
    EXPECT_FALSE(protocol::bracketText("(1.5)", 2));
    EXPECT_EQ(*protocol::bracketText("(1.5)()", 2), "");
    const std::string header = "P.01(0130305003000)(00000000)(30)(2)(1.5.0)(kW)(3.5.0)(kvar)";
    // Counted from 1 after the name, the third bracket is (30) and the fifth (1.5.0).
    EXPECT_EQ(protocol::BufToInt(header, 3), 30);
    EXPECT_EQ(protocol::BufToStr(header, 5), "1.5.0");
    EXPECT_EQ(protocol::BufToStr(header, 9), "");
    EXPECT_EQ(protocol::BufToInt(header, 99), 0);
    EXPECT_EQ(protocol::BufToStr("x(a)(b", 2), "b");  // to the end without ')'
    EXPECT_EQ(protocol::BufToStr("(a)(b)", 1), "b");  // a '(' at index 0 is not counted
}

// Result 1 is success, and the other codes tell a wrong character from too long a text. The value
// starts at -7 to show where it is left untouched: for nine digits and for empty text, which still
// counts as success. For 12G4 only the digit right of the G has reached the value.
TEST(IecReadout, HexadecimalText) {
    struct Case {
        const char* text;
        int result;
        int value;
    };
    for (const Case& c : {Case{"1aF", 1, 431}, Case{"12G4", 4, 4}, Case{"123456789", 2, -7}, Case{"", 1, -7},
                          Case{"FFFFFFFF", 1, -1}}) {
        int value = -7;
        EXPECT_EQ(protocol::xtoi(c.text, &value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // Takes an offset and a length: three characters from offset 2 are 1aF, or 1 * 256 + 10 * 16 +
    // 15 = 431. An offset beyond the text gives 0.
    EXPECT_EQ(protocol::BufHexToInt("xx1aFyy", 2, 3), 431);
    EXPECT_EQ(protocol::BufHexToInt("1aF", 7, 3), 0);
}

TEST(IecReadout, DateTextsBothWays) {
    PinnedTimeZone zone("Europe/Moscow");
    const long t = localTime(2013, 3, 5, 7, 9);
    // The text is the season digit followed by year, month, day, hour and minute, two digits each.
    // With false the time is sent as 0000, whatever the hour of t.
    EXPECT_EQ(protocol::DateTimeToHexStr(t, true, '0'), "01303050709");
    EXPECT_EQ(protocol::DateTimeToHexStr(t, false, '1'), "11303050000");
    // Index 6 is the first digit of the year: five characters for "P.98(" and one for the season
    // digit come before it.
    EXPECT_EQ(protocol::BufToDateTime("P.98(0130305070912)", 6), t + 12);
    EXPECT_EQ(protocol::BufToDateTime("P.01(01303050709)", 6), t);  // seconds left out
    // This parser takes two layouts, year-month-day with a two-digit year and day.month.year with
    // four, each with or without seconds.
    EXPECT_EQ(protocol::BufToDateTimeAR("13-03-05 07:09", 0), t);
    EXPECT_EQ(protocol::BufToDateTimeAR("13-03-05 07:09:30", 0), t + 30);
    EXPECT_EQ(protocol::BufToDateTimeAR("05.03.2013 07:09", 0), t);
    EXPECT_EQ(protocol::BufToDateTimeAR("05.03.2013 07:09:30", 0), t + 30);
}

TEST(IecReadout, AGarbledDateIsNoTime) {
    // In order: month 13, 30 February, letters among the digits, a text that stops inside the
    // date, and hour 25. Each must give 0, because a normalising conversion such as mktime would
    // turn 30 February into a valid day in March.
    for (const char* text : {"P.98(0131305070900)", "P.98(0130230070900)", "P.98(01303xx070900)", "P.98(013",
                             "P.98(0130305250900)"}) {
        EXPECT_EQ(protocol::BufToDateTime(text, 6), 0) << text;
    }
    EXPECT_EQ(protocol::BufToDateTimeAR("00.00.0000 00:00", 0), 0);
    EXPECT_EQ(protocol::BufToDateTimeAR("13-02-30 00:00", 0), 0);
}

TEST(IecReadout, SummerTimeDigitFollowsEveryClockReply) {
    PinnedTimeZone zone("Europe/Moscow");
    char season = '0';
    // After the twelve digits of date and time come four more, the last of which is the season
    // digit. It is written through the pointer, so the caller keeps the state from one reply to
    // the next.
    protocol::BufToDateTime("\x02" "C003(1303050709000001)", 6, &season);
    EXPECT_EQ(season, '1');
    protocol::BufToDateTime("\x02" "C003(1303050709000000)", 6, &season);
    EXPECT_EQ(season, '0');
    protocol::BufToDateTime("\x02" "C003(130305070900)", 6, &season);  // no digit: unchanged
    EXPECT_EQ(season, '0');
}

// 03:30 on 27.10.2024 in Eastern Europe shows twice, first in summer time:
// the meter's season digit tells which a stamp is, read from a clock reply
// or before a header's or event's date, and a date sent in that hour carries
// the digit of its own showing whatever the clock's; other times keep the
// clock's digit.
TEST(IecReadout, TheSeasonDigitTellsTheShowingOfARepeatedHour) {
    PinnedTimeZone zone(testing_support::kEasternEurope);
    // 00:30 UTC is 03:30 at UTC+3, still summer time, and 01:30 UTC is 03:30 again at UTC+2.
    const long first = testing_support::utcTime(2024, 10, 27, 0, 30);
    const long second = testing_support::utcTime(2024, 10, 27, 1, 30);
    // The index points at the date, and the season digit is read from the character before it.
    EXPECT_EQ(protocol::SeasonedDateTime("P.01(1241027033000)", 6), first);
    EXPECT_EQ(protocol::SeasonedDateTime("P.01(0241027033000)", 6), second);
    EXPECT_EQ(protocol::SeasonedDateTime("P.98(2241027033000)", 6), first);  // no digit: the earlier
    EXPECT_EQ(protocol::SeasonedDateTime("P.01(0241027043000)", 6), second + 3600);
    // At index 0 no character can stand before the date, so the result is 0 although the date
    // itself is valid.
    EXPECT_EQ(protocol::SeasonedDateTime("241027043000", 0), 0);
    // Starts opposite to what the first reply says, so the change to '0' can be seen.
    char season = '1';
    EXPECT_EQ(protocol::BufToDateTime("\x02" "C003(2410270330000000)", 6, &season), second);
    EXPECT_EQ(season, '0');
    EXPECT_EQ(protocol::BufToDateTime("\x02" "C003(2410270330000001)", 6, &season), first);
    // In the repeated hour the digit passed in is overruled: here '0' goes in and '1' comes out,
    // and the next line shows the reverse. An hour later the time is unambiguous and the passed
    // digit stays.
    EXPECT_EQ(protocol::DateTimeToHexStr(first, true, '0'), "12410270330");
    EXPECT_EQ(protocol::DateTimeToHexStr(second, true, '1'), "02410270330");
    EXPECT_EQ(protocol::DateTimeToHexStr(second + 3600, true, '1'), "12410270430");
    // Dublin's first 01:30 is Irish summer time, '1', though tzdata marks it as standard.
    PinnedTimeZone dublin("Europe/Dublin");
    const long firstInDublin = testing_support::utcTime(2024, 10, 27, 0, 30);
    const long secondInDublin = testing_support::utcTime(2024, 10, 27, 1, 30);
    EXPECT_EQ(protocol::SeasonedDateTime("P.01(1241027013000)", 6), firstInDublin);
    EXPECT_EQ(protocol::SeasonedDateTime("P.01(0241027013000)", 6), secondInDublin);
    EXPECT_EQ(protocol::BufToDateTime("\x02" "C003(2410270130000001)", 6, &season), firstInDublin);
    EXPECT_EQ(protocol::DateTimeToHexStr(firstInDublin, true, '0'), "12410270130");
    EXPECT_EQ(protocol::DateTimeToHexStr(secondInDublin, true, '1'), "02410270130");
    // Havana repeats midnight: a date sent without time means its first moment.
    PinnedTimeZone havana("America/Havana");
    // On 3 November 2024 Havana's clocks go back from 01:00 to 00:00, so the date's first midnight
    // is in summer time and the digit becomes '1'. The day after has only one midnight and keeps
    // the digit it was given.
    EXPECT_EQ(protocol::DateTimeToHexStr(testing_support::utcTime(2024, 11, 3, 17, 0), false, '0'), "12411030000");
    EXPECT_EQ(protocol::DateTimeToHexStr(testing_support::utcTime(2024, 11, 4, 17, 0), false, '1'), "12411040000");
}

TEST(IecReadout, SplitKeepsEmptyPieces) {
    using V = std::vector<std::string>;
    // A text always gives at least one piece, and a separator at the end is followed by an empty
    // one, so callers must expect an empty last piece.
    EXPECT_EQ(protocol::Split("", "\r\n"), V{""});
    EXPECT_EQ(protocol::Split("a\r\nb\r\n", "\r\n"), (V{"a", "b", ""}));
    EXPECT_EQ(protocol::Split("a0.1.0b0.1.0", "0.1.0"), (V{"a", "b", ""}));
    // The name ends at the first '*' or '('; text with neither is returned whole.
    EXPECT_EQ(protocol::GetName("1.8.0*15(1)"), "1.8.0");
    EXPECT_EQ(protocol::GetName("1.8.0(1*kWh)"), "1.8.0");
    EXPECT_EQ(protocol::GetName("plain"), "plain");
}

TEST(IecReadout, HistoricalValuesAreRenumberedByPlaceInTheirRun) {
    // The meter's numbers run downwards from 15, and each becomes its place in the run: *15, *14,
    // *13 turn into *01, *02, *03. Counting starts again with each new run, so the late 0.1.0*9
    // becomes *01. A line that has only a star and no code is kept as it is, and the last line
    // gains the CR LF it lacked.
    const std::string readout =
        "0.1.0(15)\r\n0.1.0*15(13-03-01 00:00)\r\n0.1.0*14(13-02-01 00:00)\r\n0.1.0*13(13-01-01 00:00)\r\n"
        "1.8.0(9*kWh)\r\n1.8.0*15(8*kWh)\r\n1.8.0*14(7*kWh)\r\n*15(x)\r\n3.8.0(1*kWh)\r\n0.1.0*9(13-01-01 00:00)";
    EXPECT_EQ(protocol::PrepareBufToAutoread(readout),
              "0.1.0(15)\r\n0.1.0*01(13-03-01 00:00)\r\n0.1.0*02(13-02-01 00:00)\r\n0.1.0*03(13-01-01 00:00)\r\n"
              "1.8.0(9*kWh)\r\n1.8.0*01(8*kWh)\r\n1.8.0*02(7*kWh)\r\n*15(x)\r\n3.8.0(1*kWh)\r\n"
              "0.1.0*01(13-01-01 00:00)\r\n");
}

}  // namespace
