// The text makets 30817, 30917 and 30818 on the shared fixture, in MSK-3:
// whole lines are compared with lines built here from the stored rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixture_support.h"
#include "mail_fixture.h"
#include "sqlite_cli.h"
#include "sqlite_lock.h"
#include "textmakets.h"

using namespace outprotocol::mailmakets;
using relay_test::OpenDb;
using relay_test::RelayPort;

namespace {

constexpr fixture::Date kOddDay = fixture::kOddDay;  // 2023-06-15

// The string is built from getSize(), not up to a terminator, so the NUL that ends a maket stays
// in it. The comparisons of the tail below rely on that.
std::string text(const tools::spbyte<char>& maket) { return std::string(maket.getValue(), maket.getSize()); }

// The value text of the format, made independently: six significant digits,
// then at least three places after the point.
std::string valueText(double value) {
    char buffer[40];
    // Six significant digits turn 1234567.891 into 1.23457e+06, which already has more than three
    // characters after the point and gets no padding. There is no rounding to three places here,
    // unlike formValue: 12.3456 stays 12.3456, so the helper suits stored values and sums with at
    // most three places.
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    std::string text = buffer;
    const auto point = text.find('.');
    // A whole number comes out of %g without a point: 7 becomes 7.000, and 123456.7, rounded to
    // 123457, becomes 123457.000.
    if (point == std::string::npos) return text + ".000";
    while (text.size() - point - 1 < 3) text += '0';
    return text;
}

// The line of a meter and channel from the stored intervals: the day sum and
// `slots` values, where a slot collects the intervals the grouping maps to it.
std::string profileLine(const RelayPort& port, const std::string& head, int feeder, int channel, long day,
                        int slots, int intervalsPerSlot) {
    // The range is half-open, from local midnight up to but not including the next one, so the
    // first interval of the following day is not taken in.
    const auto rows = testing_support::sqliteRows(
        port.dbPath, "SELECT Ind, VAL FROM d_GR WHERE idFiders=" + std::to_string(feeder) +
                         " AND Dr=" + std::to_string(channel) + " AND DT>=" + std::to_string(day) +
                         " AND DT<" + std::to_string(day + 86400) + " ORDER BY DT;");
    double sum = 0;
    std::map<int, double> values;
    for (const auto& row : rows) {
        const double value = std::stod(row[1]);
        // Ind counts from 1. With two intervals per slot, Ind 1 and 2 give slot 1, Ind 3 gives (3
        // - 1) / 2 + 1 = 2 and Ind 48 gives 24; with one per slot the slot is Ind itself.
        values[(std::stoi(row[0]) - 1) / intervalsPerSlot + 1] += value;
        sum += value;
    }
    std::string line = head + ":" + valueText(sum);
    // A slot without a row gives an empty field, while a stored zero gives 0.000. Asking count()
    // first keeps the two apart, since operator[] alone would create a zero for the gap.
    for (int slot = 1; slot <= slots; ++slot) line += ":" + (values.count(slot) ? valueText(values[slot]) : "");
    return line + "\n";
}

// googletest makes a new object of this class for each test, so each test starts with a RelayPort
// of its own, and what it changes through port.sql comes before its calls of form.
class TextMakets : public ::testing::Test {
protected:
    template <class Maket>
    std::string form(fixture::Date date) {
        // The data base is opened anew at each call, so rows changed between two calls are seen.
        // The result is copied into a string before the maket and the connection go away.
        OpenDb open(port.dbPath);
        return text(Maket(open.db, &open.layer).formMaket(fixture::localMidnight(date)));
    }

    RelayPort port;
};

}  // namespace

TEST(FormValue, RoundsHalfUpToThreePlacesInSixSignificantDigits) {
    // Two steps show in these pairs: rounding to three places, then the cut to six significant
    // digits. 1234.5678 becomes 1234.568, then 1234.57, and is padded to 1234.570; 0.0004 is lost
    // in the first step and 0.0005 is rounded up to 0.001.
    const std::vector<std::pair<double, std::string>> cases = {
        {12.3456, "12.346"}, {7, "7.000"},           {0.5, "0.500"},         {0.0004, "0.000"},
        {1234.5678, "1234.570"}, {123456.7, "123457.000"}, {1234567.891, "1.23457e+06"}, {0, "0.000"},
        {0.125, "0.125"},    {-1.2346, "-1.234"},    {1191.25, "1191.250"},  {0.0005, "0.001"}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(formValue(value, 3), expected) << value;
}

TEST_F(TextMakets, HalfHourMaketCarriesGapsAndFlaggedIntervalsOfTheOddDay) {
    const std::string maket = form<Maket30917>(kOddDay);
    const long day = fixture::localMidnight(kOddDay);
    EXPECT_EQ(maket.substr(0, maket.find('\n') + 1), "((//30917:230615:ПС 110/10 кВ Северная:++\n");
    // Six characters are compared: the five of the trailer line and the NUL, which counts in the
    // maket's size.
    EXPECT_EQ(maket.substr(maket.size() - 6), std::string("==))\n") + '\0');
    for (int channel = 1; channel <= 4; ++channel) {
        const std::string head = "(701" + std::to_string(channel) + ")";
        // The newline in front and the one that ends profileLine pin the match to a whole line, so
        // a longer line with the same beginning does not pass.
        EXPECT_NE(maket.find("\n" + profileLine(port, head, 1, channel, day, 48, 1)), std::string::npos) << head;
    }
    // Ind 26 is missing on every channel, Ind 37 to 40 on channel 3; Ind 20 (rcode 201) is written.
    const auto line3 = maket.substr(maket.find("(7013)"), maket.find('\n', maket.find("(7013)")) - maket.find("(7013)"));
    std::vector<std::string> fields;
    // `at` stands on the colon before a field. Field 0 is the day sum, so fields[ind] is the value
    // of interval ind; the last field runs to the end of the line.
    for (std::size_t at = line3.find(':'); at != std::string::npos;) {
        const auto next = line3.find(':', at + 1);
        fields.push_back(line3.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    // The sum and 48 intervals. This has to be an ASSERT because the checks below index up to
    // field 40.
    ASSERT_EQ(fields.size(), 49u);
    EXPECT_NE(fields[20], "");
    EXPECT_EQ(fields[26], "");
    for (int ind = 37; ind <= 40; ++ind) EXPECT_EQ(fields[ind], "") << ind;
    // A meter without any data: the sum 0.000 and 48 empty fields.
    EXPECT_NE(maket.find("\n(7051):0.000" + std::string(48, ':') + "\n"), std::string::npos);
}

TEST_F(TextMakets, HourMaketSumsHalfHoursIntoTheirHour) {
    const std::string maket = form<Maket30817>(kOddDay);
    const long day = fixture::localMidnight(kOddDay);
    EXPECT_EQ(maket.substr(0, maket.find('\n') + 1), "((//30817:230615:ПС 110/10 кВ Северная:++\n");
    for (int channel = 1; channel <= 4; ++channel) {
        const std::string head = "(701" + std::to_string(channel) + ")";
        // An hour with one interval missing keeps the value of the other: without Ind 26, hour 13
        // is Ind 25 alone. On channel 3, hours 19 and 20 lose both their intervals and are empty.
        EXPECT_NE(maket.find("\n" + profileLine(port, head, 1, channel, day, 24, 2)), std::string::npos) << head;
    }
    EXPECT_NE(maket.find("\n(7051):0.000" + std::string(24, ':') + "\n"), std::string::npos);
}

TEST_F(TextMakets, IntervalsOutsideTheDayCountInTheSumOnlyAndMinusOneIsNoValue) {
    const long day = fixture::localMidnight(kOddDay);
    // Each row at a time of its own: a feeder keeps one value per time and channel.
    auto at = [day](int minute) { return std::to_string(day + minute * 60); };
    // Channel 1 mixes Ind 0, 1, 2 and 49, channel 2 has only Ind 49, and channel 3 only a value of
    // -1. The day's own rows of feeder 2 are deleted first, so the expected lines follow from
    // these six rows alone.
    port.sql("DELETE FROM d_GR WHERE idFiders=2 AND DT>=" + std::to_string(day) + " AND DT<" +
             std::to_string(day + 86400) + ";"
             "INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) VALUES "
             "(2," + at(1) + ",0,5,100,0,1), (2," + at(2) + ",1,1234567.875,100,0,1), (2," + at(3) + ",2,-1,100,0,1),"
             "(2," + at(4) + ",49,2,100,0,1), (2," + at(5) + ",49,2,100,0,2), (2," + at(6) + ",1,-1,100,0,3);");
    const std::string halfHours = form<Maket30917>(kOddDay);
    // The sum 5 + 1234567.875 + 2 prints the same six digits as slot 1, so this line shows the
    // empty slot 2 but not what the sum holds. Channel 2 shows that: its 2 from Ind 49 is in the
    // sum and in no slot.
    EXPECT_NE(halfHours.find("\n(7021):1.23457e+06:1.23457e+06:" + std::string(46, ':') + "\n"), std::string::npos);
    EXPECT_NE(halfHours.find("\n(7022):2.000" + std::string(48, ':') + "\n"), std::string::npos);
    // With nothing but -1 stored, the sum is empty too, giving 49 colons in a row. That differs
    // from a meter without rows, whose sum is 0.000.
    EXPECT_NE(halfHours.find("\n(7023)" + std::string(49, ':') + "\n"), std::string::npos);
    const std::string hours = form<Maket30817>(kOddDay);
    EXPECT_NE(hours.find("\n(7022):2.000" + std::string(24, ':') + "\n"), std::string::npos);
    EXPECT_NE(hours.find("\n(7023)" + std::string(25, ':') + "\n"), std::string::npos);
}

TEST_F(TextMakets, DayBeginMaketWritesTheZonesOfEachChannelAndRMinusAsFive) {
    const std::string maket = form<Maket30818>(kOddDay);
    const long day = fixture::localMidnight(kOddDay);
    // Indexed by channel - 1: the stored channel 4 is written with the digit 5, and (7014) must
    // not appear at all.
    const std::vector<std::string> heads = {"(7011)", "(7012)", "(7013)", "(7015)"};
    for (int channel = 1; channel <= 4; ++channel) {
        const auto zones = testing_support::sqliteRows(
            port.dbPath, "SELECT Zn1, Zn2, Zn3, Zn4 FROM d_AUTOREAD WHERE idFiders=1 AND tp=0 AND Dr=" +
                             std::to_string(channel) + " AND DT=" + std::to_string(day) + ";");
        ASSERT_EQ(zones.size(), 1u);
        std::string line = heads[channel - 1];
        for (const std::string& zone : zones[0]) line += ":" + valueText(std::stod(zone));
        // After the four zones come two more fields, both empty, hence the two colons at the end.
        EXPECT_NE(maket.find("\n" + line + "::\n"), std::string::npos) << line;
    }
    EXPECT_EQ(maket.find("(7014)"), std::string::npos);
    EXPECT_NE(maket.find("\n(7055)::::::\n"), std::string::npos);
}

TEST(DayBeginMaket, ADayWithoutAReadingAtItsStartCarriesTheEstimateOfZoneOne) {
    RelayPort port(3, {2023, 2, 9});
    OpenDb open(port.dbPath);
    const std::string maket = text(Maket30818(open.db, &open.layer).formMaket(fixture::localMidnight({2023, 2, 11})));
    const auto at = maket.find("\n(7021):");
    ASSERT_NE(at, std::string::npos);
    const std::string line = maket.substr(at + 1, maket.find('\n', at + 1) - at - 1);
    // "(7021):" takes seven characters, so index 7 is the first of zone one; a colon there would
    // mean that the zone is empty.
    EXPECT_NE(line.substr(7, 1), ":") << line;
    EXPECT_EQ(line.substr(line.find(':', 7)), ":0.000:0.000:0.000::") << line;
}

TEST(TextMaketHeader, CarriesTheLocalDateOfTheDayAtMonthAndYearEnds) {
    // Local midnight in MSK-3 is 21:00 UTC of the day before, so a header dated by UTC would read
    // 230228 for the first case, a different month.
    const std::vector<std::pair<fixture::Date, std::string>> cases = {{{2023, 3, 1}, ":230301:"},
                                                                      {{2023, 12, 31}, ":231231:"},
                                                                      {{2024, 2, 29}, ":240229:"}};
    for (const auto& [date, expected] : cases) {
        RelayPort port(1, date);
        OpenDb open(port.dbPath);
        const long day = fixture::localMidnight(date);
        std::vector<std::unique_ptr<IMaket>> makets;
        makets.push_back(std::make_unique<Maket30817>(open.db, &open.layer));
        makets.push_back(std::make_unique<Maket30917>(open.db, &open.layer));
        makets.push_back(std::make_unique<Maket30818>(open.db, &open.layer));
        for (const auto& maket : makets) {
            const std::string formed = text(maket->formMaket(day));
            // "((//" and the five digits of the maket number fill positions 0 to 8, so the date
            // with its two colons is the eight characters from 9.
            EXPECT_EQ(formed.substr(9, 8), expected) << formed.substr(0, 20);
        }
    }
}

TEST_F(TextMakets, DescriptionGivesOnlyItsBracketedPart) {
    // The part runs from the first opening bracket to the closing one after it, so the early "]"
    // of "x]y[z]" is passed over. Without an opening bracket the whole text is used, and without a
    // closing one the rest of it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ПС Северная [SEV-7] 110 кВ", "SEV-7"}, {"без скобок", "без скобок"}, {"[open end", "open end"},
        {"a[]b", ""}, {"x]y[z]", "z"}};
    for (const auto& [description, part] : cases) {
        port.sql("UPDATE t_SystemUSPD SET Descr='" + description + "';");
        // Position 16 is the colon after the date. The length is the part's size in bytes plus
        // five, for that colon and ":++\n", so the Cyrillic case is measured correctly too.
        EXPECT_EQ(form<Maket30818>(kOddDay).substr(16, part.size() + 5), ":" + part + ":++\n")
            << description;
    }
}

TEST_F(TextMakets, WithoutPollingPortsTheMaketIsHeaderAndTrailerOnly) {
    port.sql("UPDATE t_Ports SET active=0 WHERE PortMode=0;");
    // Having no meters to list is no failure: the frame is still formed, unlike the size of 0 that
    // a failed read gives.
    EXPECT_EQ(form<Maket30917>(kOddDay), std::string("((//30917:230615:ПС 110/10 кВ Северная:++\n==))\n") + '\0');
}

// A data base another program keeps locked: no maket at all, never a frame
// with empty values that would pass for a day without data.
TEST_F(TextMakets, ALockedDataBaseFormsNoMaketAndKeepsSqlitesReason) {
    testing_support::FakeClock clock(fixture::localTime(kOddDay, 12, 0));
    const long day = fixture::localMidnight(kOddDay);
    // The connection and the three makets are made before the lock is taken, so it is the reads
    // inside formMaket that meet it.
    OpenDb open(port.dbPath);
    Maket30817 hourly(open.db, &open.layer);
    Maket30917 halfHourly(open.db, &open.layer);
    Maket30818 dayBegin(open.db, &open.layer);
    for (IMaket* maket : std::vector<IMaket*>{&hourly, &halfHourly, &dayBegin}) {
        {
            // The lock lasts for this inner block only, and the next call of the same maket comes
            // after its release.
            testing_support::ShellLock lock(port.dbPath, "BEGIN EXCLUSIVE;");
            EXPECT_EQ(maket->formMaket(day).getSize(), 0);
            EXPECT_NE(maket->whyNoMaket().find("database is locked"), std::string::npos) << maket->whyNoMaket();
        }
        // Once the lock is gone the same object forms the maket again.
        EXPECT_GT(maket->formMaket(day).getSize(), 0);
        // A maket that was formed clears the reason left by the failed attempt before it.
        EXPECT_EQ(maket->whyNoMaket(), "");
    }
}

// The header, the ports and the meters read, then the table of the values
// fails (its pages damaged): no maket either, never one whose values of that
// table are left empty as if there were none.
TEST_F(TextMakets, AReadFailingAfterTheMetersFormsNoMaket) {
    const long day = fixture::localMidnight(kOddDay);
    struct Case {
        const char* table;
        // The handle goes through as a reference to the member of OpenDb, not to a copy inside the
        // lambda that would end with the call.
        std::function<std::unique_ptr<IMaket>(sqlite3* const&, tools::DBMan*)> make;
    };
    const Case cases[] = {
        {"d_GR", [](sqlite3* const& db, tools::DBMan* layer) { return std::make_unique<Maket30817>(db, layer); }},
        {"d_GR", [](sqlite3* const& db, tools::DBMan* layer) { return std::make_unique<Maket30917>(db, layer); }},
        {"d_AUTOREAD",
         [](sqlite3* const& db, tools::DBMan* layer) { return std::make_unique<Maket30818>(db, layer); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // Each case damages a data base of its own, before it is opened, so the damage to one
        // table cannot reach the next case.
        RelayPort damaged;
        testing_support::damageRootsOf(damaged.dbPath, c.table);
        OpenDb open(damaged.dbPath);
        const std::unique_ptr<IMaket> maket = c.make(open.db, &open.layer);
        EXPECT_EQ(maket->formMaket(day).getSize(), 0);
        EXPECT_NE(maket->whyNoMaket().find("Can't read the data base: "), std::string::npos) << maket->whyNoMaket();
    }
}
