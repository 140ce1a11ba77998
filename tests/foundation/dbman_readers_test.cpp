// The readers the upward protocols and the web pages use, on a year of known
// data. Expected values come from the sqlite3 shell or are counted by hand
// from the fixture layout (tools/fixture_db.h).

#include <cstdarg>
#include <functional>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbman.h"
#include "dbman_fixture.h"
#include "dbman_readers_sql.h"
#include "../../polling/porthandler_sql.h"
#include "fixture_support.h"
#include "sqlite_cli.h"
#include "temp_root.h"

using fixture::Date;
using fixture::kGapDay;
using fixture::kOddDay;
using fixture::localMidnight;
using fixture::localTime;
using testing_support::PinnedTimeZone;
using testing_support::TempDir;
using testing_support::readOwned;
using testing_support::readValue;
using testing_support::sqliteLibraryPath;
using testing_support::sqliteQuery;
using testing_support::sqliteRows;
using tools::DBMan;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Meter numbers (idSchet) and feeder numbers (idFiders) are separate keys. Meters 3 and 4 both
// hang on feeder 3, so a reader that takes a meter must give the same rows for either of them,
// while a reader that takes a feeder is called with the kFeeder constants. Mixing the two goes
// unnoticed for 1 to 3, where the numbers agree, and shows first at 4.
constexpr int kMeter1 = 1, kMeter2 = 2, kMeter3 = 3, kMeter4 = 4, kMeterWithoutData = 5;
constexpr int kFeeder1 = 1, kFeeder2 = 2, kFeeder3 = 3, kFeederWithoutData = 4;
// No bound on the newest values served.
constexpr long kAnyTime = std::numeric_limits<long>::max();

// The attribute lets the compiler check the arguments against the pattern, the first parameter,
// from the second parameter on. Timestamps are long here and need %ld, so a wrong width is caught
// when the file is built.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// The result holds at most 1023 characters, and vsnprintf cuts whatever is longer. Long
// statements, such as those that fill the files of NewestReadersCost, are therefore joined as
// strings instead.
std::string format(const char* pattern, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

// std::stod and std::stol throw on text that doesn't begin with a number, so an empty answer from
// the shell ends the test with an exception and is not taken for 0.
double number(const std::string& text) { return std::stod(text); }
long integer(const std::string& text) { return std::stol(text); }

// Shell expressions over the fixture's rows.
std::string zn1(int feeder, int dr, int tp, long dt) {
    // The parentheses make this a scalar subquery that can be joined to others with + or -. A tp
    // of 0 picks a fixed reading and 1 a current one. When no row matches, the subquery is NULL
    // and so is the whole sum around it.
    return format("(select Zn1 from d_AUTOREAD where idFiders=%d and Dr=%d and tp=%d and DT=%ld)", feeder, dr, tp,
                  dt);
}
// The range takes in from and leaves out to, so the interval that starts at the end moment is not
// counted. SQLite's total() gives 0.0 over no rows where sum() would give NULL, which keeps a sum
// with zn1 a number. Flagged intervals are counted too, as there is no condition on rcode.
std::string profileTotal(int feeder, int dr, long from, long to) {
    return format("(select total(VAL) from d_GR where idFiders=%d and Dr=%d and DT>=%ld and DT<%ld)", feeder, dr,
                  from, to);
}

Date day(int year, int month, int dayOfMonth) { return {year, month, dayOfMonth}; }
// Stepping from noon to noon stays inside the next date even when the clocks change in between:
// the result lands at 11:00, 12:00 or 13:00. Adding 86400 to midnight would fail on a day of 25
// hours, where it gives 23:00 of the same date. The zone pinned at the time of the call decides
// what is local.
Date nextDay(const Date& date) {
    const long noon = localTime(date, 12, 0) + 86400;
    std::time_t time = noon;
    std::tm parts{};
    localtime_r(&time, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

// A fixture file made once per suite under a pinned zone, and for every test
// a data-base layer on the real SQLite library with an open connection.
class FixtureReaders : public ::testing::Test {
protected:
    // The zone has to be pinned before the files are made, because the layouts are given in local
    // dates and the tests look the rows up by local midnights of the same zone. The place of a
    // layout in the vector is the number by which the constructor picks its file.
    static void makeFixture(const char* zone, const std::vector<fixture::Options>& layouts) {
        zone_ = new PinnedTimeZone(zone);
        dir_ = new TempDir;
        for (size_t i = 0; i < layouts.size(); ++i) {
            paths_.push_back(dir_->file("fixture" + std::to_string(i) + ".db"));
            testing_support::makeFixtureDb(paths_.back(), layouts[i]);
        }
    }
    // The static members belong to this base class, so the year suite and the daylight-saving
    // suite share them. Clearing paths_ matters: makeFixture appends, and a suite that ran second
    // would otherwise open the first suite's file at index 0.
    static void TearDownTestSuite() {
        delete dir_;
        delete zone_;
        dir_ = nullptr;
        zone_ = nullptr;
        paths_.clear();
    }

    // GoogleTest builds a new object for each test, so each gets its own connection, but the file
    // is shared by the whole suite. A test that wrote to it would change what the later ones read.
    // The at() call throws if makeFixture hasn't put a path at that number.
    explicit FixtureReaders(size_t file = 0) : dbman(sqliteLibraryPath(), ""), path(paths_.at(file)) {
        db = dbman.OpenDB(path);
    }
    // The body of the destructor runs before the members are destroyed, so the connection is
    // closed while the dbman that opened it still exists.
    ~FixtureReaders() override { dbman.CloseS3_DB(db); }

    std::string shell(const std::string& sql) const { return sqliteQuery(path, sql); }
    double shellNumber(const std::string& sql) const { return number(shell(sql)); }
    Rows shellRows(const std::string& sql) const { return sqliteRows(path, sql); }

    DBMan dbman;
    const std::string path;
    sqlite3* db = nullptr;

private:
    static PinnedTimeZone* zone_;
    static TempDir* dir_;
    static std::vector<std::string> paths_;
};

PinnedTimeZone* FixtureReaders::zone_ = nullptr;
TempDir* FixtureReaders::dir_ = nullptr;
std::vector<std::string> FixtureReaders::paths_;

// The standard year, 2023, in a zone without daylight saving.
class YearReaders : public FixtureReaders {
protected:
    // In a POSIX zone string the sign is reversed, so this is three hours east of UTC. Without
    // daylight saving each local day lasts 86400 seconds, and the tests of this suite rely on that
    // when they add or subtract 86400 to move by a day.
    static void SetUpTestSuite() { makeFixture("MSK-3", {fixture::Options{}}); }

    // These are members and not constants at namespace level because they depend on local time:
    // they are worked out for each test, after SetUpTestSuite has pinned the zone. lastPoll is
    // also the DT of the fixture's current readings.
    const long oddDay = localMidnight(kOddDay);
    const long lastPoll = localTime(day(2023, 12, 31), fixture::kLastPollHour, fixture::kLastPollMinute);
};

// The rows must come as idFiders, DT, Ind, VAL. The sizes are asserted first so that row can't run
// past the end, and a failed assertion leaves this function, not the calling test. An rcode of 0
// is expected whatever the file stores, since the readers checked here don't pass the flag on;
// getDGr does and so is compared in its own test.
void expectIntervals(const std::list<DGR>& actual, const Rows& expected, int dr) {
    ASSERT_EQ(actual.size(), expected.size());
    auto row = expected.begin();
    for (const DGR& interval : actual) {
        SCOPED_TRACE("DT " + (*row)[1]);
        EXPECT_EQ(interval.idFiders, integer((*row)[0]));
        EXPECT_EQ(interval.DT, integer((*row)[1]));
        EXPECT_EQ(interval.Ind, integer((*row)[2]));
        EXPECT_FLOAT_EQ(interval.VAL, static_cast<float>(number((*row)[3])));
        EXPECT_EQ(interval.Dr, dr);
        EXPECT_EQ(interval.rcode, 0);
        ++row;
    }
}

// The rows must come as dt, IDSOB. The journal readers leave idFiders at 0, even when they were
// asked by feeder, so a caller has to remember whose events it requested.
void expectEvents(const std::list<DJournal>& actual, const Rows& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    auto row = expected.begin();
    for (const DJournal& event : actual) {
        EXPECT_EQ(event.dt, integer((*row)[0]));
        EXPECT_EQ(event.IDSOB, integer((*row)[1]));
        EXPECT_EQ(event.idFiders, 0);
        ++row;
    }
}

// The rows must come as DT, Dr and the four Zn values in stored units, with no factor of 1000. The
// feeder and tp are left to the callers, because the readers differ: getLastAutoreadCount leaves
// the feeder at 0 and getCurrentAutoreadCount fills it in.
void expectReadings(const std::list<DAutoread>& actual, const Rows& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    auto row = expected.begin();
    for (const DAutoread& reading : actual) {
        EXPECT_EQ(reading.DT, integer((*row)[0]));
        EXPECT_EQ(reading.Dr, integer((*row)[1]));
        EXPECT_FLOAT_EQ(reading.Zn1, static_cast<float>(number((*row)[2])));
        EXPECT_FLOAT_EQ(reading.Zn2, static_cast<float>(number((*row)[3])));
        EXPECT_FLOAT_EQ(reading.Zn3, static_cast<float>(number((*row)[4])));
        EXPECT_FLOAT_EQ(reading.Zn4, static_cast<float>(number((*row)[5])));
        ++row;
    }
}

}  // namespace

// ---- registers at a time ---------------------------------------------------------------

struct DayBeginCase {
    const char* name;
    int idSchet;
    int dr;
    long t;
    std::string expected;  // shell expression in kWh, or "-1" for none
};

// The newest fixed reading at or before t is taken first, and the profile from that reading up to
// t is added to it. If there is none, the current reading serves, less the profile between t and
// that reading. The answer is a thousand times the stored kWh, or -1 when there is nothing to
// start from.
TEST_F(YearReaders, GetDayBeginAddsTheProfileToTheLastReadingOrCountsBackFromTheCurrentOne) {
    const long gapNoon = localTime(kGapDay, 12, 0);
    // The newest fixed reading before noon of the gap day is that of 9 February, so the profile to
    // add starts at its midnight and not at the midnight of the gap day.
    const long dayBeforeGap = localMidnight(day(2023, 2, 9));
    // In the middle of January feeder 3 has no earlier fixed reading, so this moment forces the
    // way back: the current reading at lastPoll less all the profile from 15 January up to it.
    const long beforeFeeder3Readings = localMidnight(day(2023, 1, 15));
    const DayBeginCase cases[] = {
        {"fixed reading exactly at t", kMeter1, 1, oddDay, zn1(kFeeder1, 1, 0, oddDay)},
        {"fixed reading plus the profile since it", kMeter1, 3, oddDay + 19 * 3600,
         zn1(kFeeder1, 3, 0, oddDay) + "+" + profileTotal(kFeeder1, 3, oddDay, oddDay + 19 * 3600)},
        {"newest reading before a gap in the readings", kMeter2, 2, gapNoon,
         zn1(kFeeder2, 2, 0, dayBeforeGap) + "+" + profileTotal(kFeeder2, 2, dayBeforeGap, gapNoon)},
        {"only the current reading after t", kMeter4, 1, beforeFeeder3Readings,
         zn1(kFeeder3, 1, 1, lastPoll) + "-" + profileTotal(kFeeder3, 1, beforeFeeder3Readings, lastPoll)},
        {"the other meter of the feeder", kMeter3, 1, beforeFeeder3Readings,
         zn1(kFeeder3, 1, 1, lastPoll) + "-" + profileTotal(kFeeder3, 1, beforeFeeder3Readings, lastPoll)},
        {"a meter without readings", kMeterWithoutData, 1, oddDay, "-1"},
        {"time 0", kMeter1, 1, 0, "-1"},
    };
    for (const DayBeginCase& c : cases) {
        SCOPED_TRACE(c.name);
        const double kWh = shellNumber("select " + c.expected);
        // The -1 for no value is a marker and must not be scaled, or the test would look for
        // -1000.
        EXPECT_DOUBLE_EQ(readValue(dbman.GetDayBegin(c.idSchet, c.dr, c.t, db)), kWh == -1 ? -1.0 : kWh * 1000);
    }
}

struct ZonesCase {
    const char* name;
    int idSchet;
    int dr;
    long t;
    std::string expected;  // shell query of the five values, "" for none
};

// Unlike GetDayBegin, this reader doesn't look back. A reading exactly at t gives the total and
// all its zones. Otherwise the earliest reading after t is taken and the profile in between
// subtracted: for 1 March 10:00 that is the reading of 2 March less the profile from 10:00 to
// midnight. The profile isn't split by zones, so the zones are then 0. With no reading at or after
// t the result is null.
TEST_F(YearReaders, GetDayBeginWithZNTakesTheZonesOfAReadingAtTOrOnlyTheTotalOfALaterOne) {
    const long march1 = localMidnight(day(2023, 3, 1));
    const long march2 = localMidnight(day(2023, 3, 2));
    const long gapMorning = localTime(kGapDay, 6, 0);
    const long afterGap = localMidnight(day(2023, 2, 12));
    const ZonesCase cases[] = {
        {"fixed reading at t", kMeter1, 1, march1,
         format("select Zn1*1000, Zn2*1000, Zn3*1000, Zn4*1000, 0 from d_AUTOREAD "
                "where idFiders=1 and Dr=1 and tp=0 and DT=%ld",
                march1)},
        {"earliest of the readings after t", kMeter1, 2, march1 + 10 * 3600,
         "select (" + zn1(kFeeder1, 2, 0, march2) + "-" + profileTotal(kFeeder1, 2, march1 + 10 * 3600, march2) +
             ")*1000, 0, 0, 0, 0"},
        {"first reading after a gap", kMeter2, 1, gapMorning,
         "select (" + zn1(kFeeder2, 1, 0, afterGap) + "-" + profileTotal(kFeeder2, 1, gapMorning, afterGap) +
             ")*1000, 0, 0, 0, 0"},
        {"current reading at t", kMeter1, 4, lastPoll,
         format("select Zn1*1000, Zn2*1000, Zn3*1000, Zn4*1000, 0 from d_AUTOREAD "
                "where idFiders=1 and Dr=4 and tp=1 and DT=%ld",
                lastPoll)},
        {"no reading after t", kMeter1, 1, lastPoll + 1, ""},
        {"a meter without readings", kMeterWithoutData, 1, march1, ""},
        {"time 0", kMeter1, 1, 0, ""},
    };
    for (const ZonesCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto zones = readOwned(dbman.GetDayBeginWithZN(c.idSchet, c.dr, c.t, db));
        // This has to come before the query, since an empty statement gives no rows and
        // expected[0] would not exist.
        if (c.expected.empty()) {
            EXPECT_EQ(zones, nullptr);
            continue;
        }
        const Rows expected = shellRows(c.expected);
        ASSERT_NE(zones, nullptr);
        for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ((*zones)[i], number(expected[0][i])) << "value " << i;
    }
}

TEST_F(YearReaders, GetCurrentWithZNGivesTheNewestReadingScaledAndItsTime) {
    // The odd starting value shows whether the reader wrote the time: it must be replaced by the
    // time of the reading here, and must survive the call for the meter without data below.
    long dt = 12345;
    auto zones = readOwned(dbman.GetCurrentWithZN(kMeter1, 4, kAnyTime, db, &dt));
    ASSERT_NE(zones, nullptr);
    EXPECT_EQ(dt, lastPoll);
    const Rows expected = shellRows(
        "select Zn1*1000, Zn2*1000, Zn3*1000, Zn4*1000 from d_AUTOREAD where idFiders=1 and Dr=4 and tp=1");
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ((*zones)[i], number(expected[0][i]));
    // The stored row has four values and the result has five; the fifth is 0 here, as in the
    // results of GetDayBeginWithZN.
    EXPECT_EQ((*zones)[4], 0.0);

    dt = 12345;
    EXPECT_EQ(readOwned(dbman.GetCurrentWithZN(kMeterWithoutData, 4, kAnyTime, db, &dt)), nullptr);
    EXPECT_EQ(dt, 12345);
}

// The value comes back as stored, without the factor of 1000 that the register readers apply. When
// there is no interval the result is -1 and the time passed in stays as it was.
TEST_F(YearReaders, GetLast30AutoreadGivesTheNewestIntervalInStoredUnits) {
    const Rows newest = shellRows("select VAL, DT from d_GR where idFiders=1 and Dr=2 order by DT desc limit 1");
    long dt = 0;
    EXPECT_DOUBLE_EQ(readValue(dbman.GetLast30Autoread(kMeter1, 2, kAnyTime, db, &dt)), number(newest[0][0]));
    EXPECT_EQ(dt, integer(newest[0][1]));
    // DT marks the start of an interval. The last poll falls 13 minutes after a half-hour
    // boundary, when the interval begun at that boundary is still running, so the newest complete
    // one started 1800 seconds before the boundary.
    EXPECT_EQ(dt, lastPoll - 13 * 60 - 1800);

    dt = 777;
    EXPECT_EQ(readValue(dbman.GetLast30Autoread(kMeterWithoutData, 2, kAnyTime, db, &dt)), -1.0);
    EXPECT_EQ(dt, 777);
}

// ---- registers along a day ------------------------------------------------------------

TEST_F(YearReaders, GetAutoreadPlusGrRunsTheRegisterThroughTheDaySkippingFlaggedIntervals) {
    // Each entry holds the register at the start of its interval, in stored units. The next day's
    // first interval is wanted as well, because the register at its start is the one at the end of
    // this day; hence the DT<= in the query below.
    auto registers = readOwned(dbman.getAutoreadPlusGr(kMeter1, 1, oddDay, db));
    ASSERT_NE(registers, nullptr);
    // The register before each interval: the day-begin reading plus the
    // unflagged intervals before it; a flagged interval shows -1.
    const Rows expected = shellRows(format(
        "with day as (select DT, VAL, rcode from d_GR where idFiders=1 and Dr=1 and DT>=%ld and DT<=%ld) "
        "select DT, case when rcode=201 then -1 else %s + (select total(VAL) from day d "
        "where d.DT < day.DT and d.rcode != 201) end from day order by DT",
        oddDay, oddDay + 86400, zn1(kFeeder1, 1, 0, oddDay).c_str()));
    // 48 intervals less the lost 12:30, plus the next day's first, then one of padding.
    ASSERT_EQ(expected.size(), 48u);
    // The 47 stored intervals of the day and the next day's first make 48, and one entry of
    // padding brings the list to 49.
    ASSERT_EQ(registers->size(), 49u);
    auto entry = registers->begin();
    for (const auto& row : expected) {
        EXPECT_EQ(entry->DT, integer(row[0]));
        EXPECT_FLOAT_EQ(entry->VAL, static_cast<float>(number(row[1]))) << "at DT " << row[0];
        ++entry;
    }
    // After the loop, entry stands on the padding: a value of 0 under the DT of the last real
    // entry. A caller can't tell padding by its time, as that time occurs twice.
    EXPECT_EQ(entry->VAL, 0.0f);
    EXPECT_EQ(entry->DT, integer(expected.back()[0]));
    // Element 19 is the interval with Ind 20, at 19 half hours after midnight, which is 09:30. The
    // lost 12:30 comes later and doesn't shift it. The flagged interval keeps its place in the
    // list and adds nothing to the registers after it.
    EXPECT_EQ(std::next(registers->begin(), 19)->VAL, -1.0f);
}

TEST_F(YearReaders, GetAutoreadPlusGrPadsAFullDayTo49AndGivesAnEmptyListForADayWithoutProfile) {
    const long dayBeforeGap = localMidnight(day(2023, 2, 9));
    auto full = readOwned(dbman.getAutoreadPlusGr(kMeter2, 1, dayBeforeGap, db));
    ASSERT_NE(full, nullptr);
    // The next day has no profile, so here the 49 are the 48 intervals of the day itself and one
    // of padding.
    ASSERT_EQ(full->size(), 49u);
    EXPECT_FLOAT_EQ(full->front().VAL, static_cast<float>(shellNumber("select " + zn1(kFeeder2, 1, 0, dayBeforeGap))));
    EXPECT_EQ(full->back().VAL, 0.0f);
    EXPECT_EQ(full->back().DT, localTime(day(2023, 2, 9), 23, 30));
    EXPECT_EQ(std::prev(full->end(), 2)->DT, localTime(day(2023, 2, 9), 23, 30));

    // Here the register is known, from the reading of the day before, but there are no intervals
    // to run it through: the list is empty, not null. Null is kept for a meter whose register
    // can't be found at all, as in the last check.
    auto empty = readOwned(dbman.getAutoreadPlusGr(kMeter2, 1, localMidnight(kGapDay), db));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->empty());

    EXPECT_EQ(readOwned(dbman.getAutoreadPlusGr(kMeterWithoutData, 1, oddDay, db)), nullptr);
}

// ---- profile ----------------------------------------------------------------------------

struct DayArrayCase {
    const char* name;
    int idSchet;
    int dr;
    long t;
    std::vector<int> unset;  // elements left at -1.0
};

// Element i belongs to Ind i + 1 and starts i half hours after midnight: 19 is 09:30, 25 is 12:30
// and 36 is 18:00. The place comes from Ind, not from the distance to t. Read from noon to noon,
// elements 24 to 47 hold the first day's afternoon and 0 to 23 the next morning, so the flagged
// 09:30 falls in the window and the lost 12:30 doesn't.
TEST_F(YearReaders, GetGrOfADayFillsEachIntervalByIndAndLeavesFlaggedAndMissingOnesAtMinusOne) {
    const DayArrayCase cases[] = {
        {"flagged 09:30 and lost 12:30", kMeter1, 1, oddDay, {19, 25}},
        {"and channel 3 lost 18:00 to 19:30", kMeter1, 3, oddDay, {19, 25, 36, 37, 38, 39}},
        {"from noon to noon", kMeter1, 1, oddDay - 12 * 3600, {19}},
        {"an ordinary day", kMeter1, 1, oddDay - 86400, {}},
    };
    for (const DayArrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto values = readOwned(dbman.getGr(c.idSchet, c.dr, c.t, db));
        ASSERT_NE(values, nullptr);
        std::vector<double> expected(48, -1.0);
        for (const auto& row : shellRows(format("select Ind, VAL from d_GR where idFiders=1 and Dr=%d and "
                                                "DT>=%ld and DT<%ld and rcode!=201",
                                                c.dr, c.t, c.t + 86400)))
            expected[integer(row[0]) - 1] = number(row[1]);
        // This checks the fixture and not the reader: if the file held a usable value at these
        // places, the comparison below could pass without trying a missing or flagged interval.
        for (int unset : c.unset) EXPECT_EQ(expected[unset], -1.0) << "element " << unset;
        for (int i = 0; i < 48; ++i) EXPECT_DOUBLE_EQ((*values)[i], expected[i]) << "element " << i;
    }
    // A window with no rows gives null, while a window holding just flagged rows gives an array of
    // -1; the small data bases below show that second case.
    EXPECT_EQ(readOwned(dbman.getGr(kMeter2, 1, localMidnight(kGapDay), db)), nullptr);
    EXPECT_EQ(readOwned(dbman.getGr(kMeterWithoutData, 1, oddDay, db)), nullptr);
}

// This overload takes a range and gives a list, with no places for missing intervals. Both meters
// of feeder 3 must get the same rows. Four hours from 17:00 make 8 half hours, the one at 21:00
// being left out.
TEST_F(YearReaders, GetGrOverARangeListsTheMeterChannelByTimeWithTheUpperBoundLeftOut) {
    const long from = oddDay + 17 * 3600, to = oddDay + 21 * 3600;
    const Rows expected = shellRows(format(
        "select idFiders, DT, Ind, VAL from d_GR where idFiders=3 and Dr=3 and DT>=%ld and DT<%ld order by DT",
        from, to));
    ASSERT_EQ(expected.size(), 8u);
    for (int meter : {kMeter3, kMeter4}) {
        SCOPED_TRACE("meter " + std::to_string(meter));
        auto intervals = readOwned(dbman.getGr(meter, 3, from, to, db));
        ASSERT_NE(intervals, nullptr);
        expectIntervals(*intervals, expected, 3);
    }
    // Channel 3 of feeder 1 lost 18:00 to 19:30.
    auto withGap = readOwned(dbman.getGr(kMeter1, 3, from, to, db));
    ASSERT_NE(withGap, nullptr);
    // Of the 8 half hours the four from 18:00 to 19:30 are lost, which leaves 17:00, 17:30, 20:00
    // and 20:30.
    EXPECT_EQ(withGap->size(), 4u);

    // A meter without data gives an empty list here, where the overload for a day gives null.
    auto none = readOwned(dbman.getGr(kMeterWithoutData, 3, from, to, db));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->empty());
}

struct HoursCase {
    const char* name;
    int dr;
    long from;
    long to;
    size_t hours;
};

// The hour number is (Ind + 1) / 2 in whole numbers, so Ind 1 and 2 make hour 1, and Ind 25 and 26
// make hour 13. Pairing by Ind and not by neighbouring rows means that a lost half hour can't
// shift the hours after it. Unlike the registers along a day, the sums take in flagged intervals.
TEST_F(YearReaders, GetGr60SumsHalfHourPairsIntoNumberedHours) {
    const HoursCase cases[] = {
        {"an ordinary day", 1, oddDay - 86400, oddDay, 24},
        {"flagged 09:30 counts, the half-stored hour 13 keeps its number", 1, oddDay, oddDay + 86400, 24},
        {"hours 19 and 20 lost", 3, oddDay, oddDay + 86400, 22},
        {"two days", 2, oddDay - 86400, oddDay + 86400, 48},
    };
    for (const HoursCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Grouping by day as well as by hour keeps the same hour of two days apart; without it the
        // 48 hours of the last case would fold into 24.
        const Rows expected = shellRows(format(
            "select 1, min(DT), (Ind+1)/2, total(VAL) from d_GR where idFiders=1 and Dr=%d and DT>=%ld and DT<%ld "
            "group by (DT - %ld)/86400, (Ind+1)/2 order by min(DT)",
            c.dr, c.from, c.to, c.from));
        // An hour with one stored half still counts, and an hour with neither is absent. On
        // channel 3 the losses from 18:00 to 19:30 are Ind 37 to 40, which are hours 19 and 20, so
        // 22 of 24 remain.
        ASSERT_EQ(expected.size(), c.hours);
        auto hours = readOwned(dbman.getGr60(kMeter1, c.dr, c.from, c.to, db));
        ASSERT_NE(hours, nullptr);
        expectIntervals(*hours, expected, c.dr);
    }
    auto oddHours = readOwned(dbman.getGr60(kMeter1, 1, oddDay, oddDay + 86400, db));
    // Hour 13 is the thirteenth entry, as no earlier hour is absent. Its 12:30 half is lost, so
    // its value is that of the 12:00 interval alone and its DT stays 12:00.
    const DGR& hour13 = *std::next(oddHours->begin(), 12);
    EXPECT_EQ(hour13.Ind, 13);
    EXPECT_EQ(hour13.DT, oddDay + 12 * 3600);
    EXPECT_FLOAT_EQ(hour13.VAL, static_cast<float>(shellNumber(
                                    format("select VAL from d_GR where idFiders=1 and Dr=1 and DT=%d", hour13.DT))));
}

// Two hours of four channels make 16 rows, sorted by channel before time. This reader takes a
// feeder and carries the stored rcode, so the caller can see which intervals are flagged.
TEST_F(YearReaders, GetDGrListsEveryChannelOfTheFeederByChannelThenTime) {
    const long from = oddDay, to = oddDay + 2 * 3600;
    auto intervals = readOwned(dbman.getDGr(kFeeder1, from, to, db));
    ASSERT_NE(intervals, nullptr);
    const Rows expected = shellRows(format(
        "select idFiders, DT, Ind, VAL, Dr, rcode from d_GR where idFiders=1 and DT>=%ld and DT<%ld order by Dr, DT", from,
        to));
    ASSERT_EQ(expected.size(), 16u);
    ASSERT_EQ(intervals->size(), expected.size());
    auto row = expected.begin();
    for (const DGR& interval : *intervals) {
        EXPECT_EQ(interval.Dr, integer((*row)[4]));
        EXPECT_EQ(interval.DT, integer((*row)[1]));
        EXPECT_EQ(interval.Ind, integer((*row)[2]));
        EXPECT_FLOAT_EQ(interval.VAL, static_cast<float>(number((*row)[3])));
        EXPECT_EQ(interval.rcode, integer((*row)[5]));
        EXPECT_EQ(interval.idFiders, kFeeder1);
        ++row;
    }
}

// ---- instantaneous values ---------------------------------------------------------------

struct DayMultimCase {
    const char* name;
    int idSchet;
    long t;
    long end;  // next local midnight
    size_t rows;
};

// The rows start after t and run up to and including the next midnight. From 00:00 that is 00:30
// to 24:00, or 48 rows; from 12:10 it is 12:30 to 24:00, or 24. A caller that passes the time of
// the last row it has doesn't get that row again. A day without rows gives an empty list.
TEST_F(YearReaders, GetDayMultimReadsAfterTToTheEndOfItsDayInTheOrderIaToFreq) {
    const long nextMidnight = localMidnight(nextDay(kOddDay));
    const DayMultimCase cases[] = {
        {"from midnight, the row at t left out", kMeter1, oddDay, nextMidnight, 48},
        {"from 12:10", kMeter1, oddDay + 12 * 3600 + 600, nextMidnight, 24},
        {"a day without rows", kMeter2, localMidnight(kGapDay), localMidnight(nextDay(kGapDay)), 0},
    };
    for (const DayMultimCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = readOwned(dbman.getDayMultim(c.idSchet, 0, c.t, kAnyTime, db));
        ASSERT_NE(rows, nullptr);
        const Rows expected = shellRows(format(
            "select m.dt, IA, IB, IC, UA, UB, UC, PFANGA, PFANGB, PFANGC, PHANGB, PHANGC, FREQ from d_multim m "
            "join t_Schet s on s.idFiders = m.idFiders where s.idSchet=%d and m.dt>%ld and m.dt<=%ld order by m.dt",
            c.idSchet, c.t, c.end));
        ASSERT_EQ(expected.size(), c.rows);
        ASSERT_EQ(rows->size(), c.rows);
        auto row = expected.begin();
        for (const DBMan::Multim& values : *rows) {
            EXPECT_EQ(values.dt, integer((*row)[0]));
            // The query puts dt in column 0, so value i is compared with column i + 1. The order
            // of the columns there is the order of the twelve values that callers index.
            for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(values.values[i], number((*row)[i + 1])) << "value " << i;
            ++row;
        }
    }
}

TEST_F(YearReaders, GetMultimAndGetLastMultimFillEveryValueInRecordOrder) {
    const char* columns = "dt, WA, WB, WC, VAA, VAB, VAC, FREQ, IA, IB, IC, UA, UB, UC, PFANGA, PFANGB, PFANGC, "
                          "PHANGB, PHANGC";
    // The fields array below must list its 18 members in the same order as the columns string,
    // because the two are matched by position alone.
    auto check = [](const DMultim& values, const std::vector<std::string>& row) {
        EXPECT_EQ(values.idFiders, kFeeder1);
        EXPECT_EQ(values.ELM, 1);
        EXPECT_EQ(values.dt, integer(row[0]));
        const float fields[] = {values.WA,     values.WB,     values.WC,     values.VAA,    values.VAB,
                                values.VAC,    values.FREQ,   values.IA,     values.IB,     values.IC,
                                values.UA,     values.UB,     values.UC,     values.PFANGA, values.PFANGB,
                                values.PFANGC, values.PHANGB, values.PHANGC};
        for (int i = 0; i < 18; ++i) EXPECT_FLOAT_EQ(fields[i], static_cast<float>(number(row[i + 1]))) << i;
    };
    // getMultim takes a feeder and includes both bounds, unlike the profile ranges: two hours from
    // midnight give 00:00, 00:30, 01:00, 01:30 and 02:00, five rows in all.
    const long from = oddDay, to = oddDay + 2 * 3600;
    auto rows = readOwned(dbman.getMultim(kFeeder1, from, to, db));
    ASSERT_NE(rows, nullptr);
    const Rows expected = shellRows(format(
        "select %s from d_multim where idFiders=1 and dt>=%ld and dt<=%ld order by dt", columns, from, to));
    ASSERT_EQ(expected.size(), 5u);  // both bounds included
    ASSERT_EQ(rows->size(), expected.size());
    auto row = expected.begin();
    for (const DMultim& values : *rows) check(values, *row++);

    auto last = readOwned(dbman.getLastMultim(kFeeder1, kAnyTime, db));
    ASSERT_NE(last, nullptr);
    check(*last, shellRows(format("select %s from d_multim where idFiders=1 order by dt desc limit 1", columns))[0]);
    EXPECT_EQ(readOwned(dbman.getLastMultim(kFeederWithoutData, kAnyTime, db)), nullptr);
}

// ---- events -----------------------------------------------------------------------------

TEST_F(YearReaders, GetJournalOfAMeterGivesTheNewest300WhileGetCountJournalCountsAll) {
    // Sorting by IDSOB as well settles the order of events that share a second. Without it the
    // shell and the reader could differ about ties, above all at the cut after 300.
    const Rows newest =
        shellRows("select dt, IDSOB from d_Jurnal where idFiders=3 order by dt desc, IDSOB desc limit 300");
    const int all = static_cast<int>(shellNumber("select count(*) from d_Jurnal where idFiders=3"));
    // With 300 events or fewer the limit would cut nothing, and the list and the count couldn't be
    // told apart.
    ASSERT_GT(all, 1000);
    for (int meter : {kMeter3, kMeter4}) {
        SCOPED_TRACE("meter " + std::to_string(meter));
        auto events = readOwned(dbman.getJournal(meter, kAnyTime, db));
        ASSERT_NE(events, nullptr);
        expectEvents(*events, newest);
        EXPECT_EQ(readValue(dbman.getCountJournal(meter, kAnyTime, db)), all);
    }
    auto none = readOwned(dbman.getJournal(kMeterWithoutData, kAnyTime, db));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(readValue(dbman.getCountJournal(kMeterWithoutData, kAnyTime, db)), 0);
}

// This overload takes a feeder and a range, where the one with a single bound takes a meter. It
// also sorts the other way: when more than 300 events match, the oldest are kept and the later
// ones left out, so a caller has to go on from the last event it got.
TEST_F(YearReaders, GetJournalOfAFeederGivesTheOldest300WithBothBoundsIncluded) {
    const long from = localTime(kOddDay, 1, 10), to = localTime(nextDay(kOddDay), 9, 20, 30);
    auto events = readOwned(dbman.getJournal(kFeeder2, from, to, db));
    ASSERT_NE(events, nullptr);
    const Rows expected =
        shellRows(format("select dt, IDSOB from d_Jurnal where idFiders=2 and dt>=%ld and dt<=%ld order by dt", from,
                         to));
    ASSERT_EQ(expected.size(), 5u);
    expectEvents(*events, expected);

    auto year = readOwned(dbman.getJournal(kFeeder2, 0, lastPoll, db));
    ASSERT_NE(year, nullptr);
    expectEvents(*year, shellRows("select dt, IDSOB from d_Jurnal where idFiders=2 order by dt limit 300"));
}

// The connection comes before the time in this reader's arguments. The day takes in its first
// midnight and leaves out the next, and a day without events gives an empty list.
TEST_F(YearReaders, GetDayJournalGivesTheWholeDayNewestFirst) {
    auto events = readOwned(dbman.getDayJournal(kMeter1, db, oddDay));
    ASSERT_NE(events, nullptr);
    const Rows expected = shellRows(format(
        "select dt, IDSOB from d_Jurnal where idFiders=1 and dt>=%ld and dt<%ld order by dt desc", oddDay,
        oddDay + 86400));
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(integer(expected[0][0]), localTime(kOddDay, 17, 45));
    expectEvents(*events, expected);

    auto none = readOwned(dbman.getDayJournal(kMeter2, db, localMidnight(kGapDay)));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->empty());
}

// ---- register readings of a feeder -------------------------------------------------------

TEST_F(YearReaders, GetLastAutoreadCountGivesTheNewestDaysFirstWithChannelsAscending) {
    // The number asked for counts rows and not days: 8 rows of four channels are the fixed
    // readings of the last two days. The current readings, though later, aren't among them.
    auto readings = readOwned(dbman.getLastAutoreadCount(kFeeder1, 8, kAnyTime, db));
    ASSERT_NE(readings, nullptr);
    const long lastDay = localMidnight(day(2023, 12, 31)), dayBefore = localMidnight(day(2023, 12, 30));
    const Rows expected = shellRows(format(
        "select DT, Dr, Zn1, Zn2, Zn3, Zn4 from d_AUTOREAD where idFiders=1 and tp=0 and DT in (%ld, %ld) "
        "order by DT desc, Dr",
        lastDay, dayBefore));
    expectReadings(*readings, expected);
    for (const DAutoread& reading : *readings) {
        EXPECT_EQ(reading.idFiders, 0);
        EXPECT_EQ(reading.tp, 0);
    }
    EXPECT_EQ(readOwned(dbman.getLastAutoreadCount(kFeeder1, 0, kAnyTime, db))->size(), 0u);
}

// These rows carry their feeder and a tp of 1, which the fixed readings of getLastAutoreadCount
// don't do for the feeder. A feeder without readings is a successful read with an empty list.
TEST_F(YearReaders, GetCurrentAutoreadCountGivesTheCurrentReadingsAndNoneForAFeederWithoutThem) {
    auto readings = readOwned(dbman.getCurrentAutoreadCount(kFeeder2, kAnyTime, db));
    ASSERT_NE(readings, nullptr);
    expectReadings(*readings, shellRows("select DT, Dr, Zn1, Zn2, Zn3, Zn4 from d_AUTOREAD "
                                        "where idFiders=2 and tp=1 order by DT, Dr"));
    for (const DAutoread& reading : *readings) {
        EXPECT_EQ(reading.idFiders, kFeeder2);
        EXPECT_EQ(reading.tp, 1);
    }
    EXPECT_TRUE(readValue(dbman.getCurrentAutoreadCount(kFeederWithoutData, kAnyTime, db)).empty());
    auto fixed = readOwned(dbman.getLastAutoreadCount(kFeederWithoutData, 8, kAnyTime, db));
    ASSERT_NE(fixed, nullptr);
    EXPECT_TRUE(fixed->empty());
}

TEST_F(YearReaders, GetAutoreadAndGetCountAutoreadCoverTheFeederReadings) {
    const long from = localMidnight(day(2023, 2, 1)), to = localMidnight(day(2023, 2, 3));
    auto readings = readOwned(dbman.getAutoread(kFeeder3, from, to, db));
    ASSERT_NE(readings, nullptr);
    expectReadings(*readings, shellRows(format("select DT, Dr, Zn1, Zn2, Zn3, Zn4 from d_AUTOREAD where "
                                               "idFiders=3 and DT>=%ld and DT<=%ld order by DT, Dr",
                                               from, to)));
    // Both bounds are included, so 1, 2 and 3 February with four channels each make 12 rows.
    EXPECT_EQ(readings->size(), 12u);

    // The count is of distinct reading times, so the four channels read at one midnight count
    // once, and current readings aren't counted. Feeder 3 comes to 365 less the 31 days of
    // January, or 334.
    EXPECT_EQ(readValue(dbman.getCountAutoread(kFeeder3, kAnyTime, db)),
              static_cast<int>(shellNumber("select count(distinct DT) from d_AUTOREAD where idFiders=3 and tp=0")));
    EXPECT_EQ(readValue(dbman.getCountAutoread(kFeeder3, kAnyTime, db)), 365 - 31);
    EXPECT_EQ(readValue(dbman.getCountAutoread(kFeederWithoutData, kAnyTime, db)), 0);
}

// ---- the concentrator -------------------------------------------------------------------

TEST_F(YearReaders, ConcentratorTextsAndFeederLookUp) {
    EXPECT_EQ(readValue(dbman.getASDU(db)), "7");
    EXPECT_EQ(readValue(dbman.getMOXADescr(db)), "ПС 110/10 кВ Северная");
    EXPECT_EQ(readValue(dbman.getMOXAName(db)), "УСПД Kestrova");
    // Serial 100001 is both an SL7000 (type 1) and an A1800 (type 8).
    EXPECT_EQ(readValue(dbman.getFiderId(100001, 1, db)), kFeeder1);
    EXPECT_EQ(readValue(dbman.getFiderId(100001, 8, db)), kFeederWithoutData);
    // A serial stored under other types is not a match. An unknown pair of serial and type is
    // answered with -1 by a read that succeeds, so callers must test for it before using the
    // number as a feeder.
    EXPECT_EQ(readValue(dbman.getFiderId(100001, 3, db)), -1);
    EXPECT_EQ(readValue(dbman.getFiderId(100004, 1, db)), kFeeder3);
}

// ---- a day that crosses a daylight-saving change -----------------------------------------

// 2023-03-26 has 23 hours and 2023-10-29 has 25 in this zone.
class DaylightSavingReaders : public FixtureReaders {
protected:
    // The 220 days from 25 March run to 30 October. They cover both clock changes and the day
    // after the autumn one, whose first interval is needed to show that it stays out of 29
    // October.
    static void SetUpTestSuite() {
        fixture::Options options;
        options.first = {2023, 3, 25};
        options.days = 220;
        // The zone is two hours east of UTC, and three in summer. M3.5.0/3 means the last Sunday
        // of March at 03:00, when clocks go to 04:00; M10.5.0/4 means the last Sunday of October
        // at 04:00, when they go back to 03:00.
        makeFixture("EET-2EEST,M3.5.0/3,M10.5.0/4", {options});
    }

    double valueAt(long dt) const {
        return shellNumber(format("select VAL from d_GR where idFiders=1 and Dr=1 and DT=%ld", dt));
    }
};

struct DstDayCase {
    const char* name;
    Date date;
    std::vector<int> unset;  // elements left at -1.0
    long secondThreeOClock;  // 0 when 03:00 comes once
};

// Ind follows the wall clock, so 03:00 is Ind 7 and element 6 on both days. In spring no interval
// has Ind 7 or 8 and elements 6 and 7 stay at -1. In autumn 50 intervals share 48 places, and the
// later of two with the same Ind replaces the earlier.
TEST_F(DaylightSavingReaders, GetGrOfADayEndsAtTheNextLocalMidnight) {
    // On this day 03:00 first comes three hours after midnight. An hour later the clocks go back
    // from 04:00 to 03:00, so the second 03:00 is four hours after midnight.
    const long autumn = localMidnight(day(2023, 10, 29));
    const DstDayCase cases[] = {
        {"23 hours: 03:00 and 03:30 never come", day(2023, 3, 26), {6, 7}, 0},
        {"25 hours: 03:00 and 03:30 come twice, the later ones stay", day(2023, 10, 29), {}, autumn + 4 * 3600},
    };
    for (const DstDayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const long start = localMidnight(c.date), end = localMidnight(nextDay(c.date));
        auto values = readOwned(dbman.getGr(kMeter1, 1, start, db));
        ASSERT_NE(values, nullptr);
        std::vector<double> expected(48, -1.0);
        // The order by DT matters here: the loop lets a later row overwrite an earlier one with
        // the same Ind, which is the rule expected of the reader.
        for (const auto& row : shellRows(format("select Ind, VAL from d_GR where idFiders=1 and Dr=1 and DT>=%ld "
                                                "and DT<%ld order by DT",
                                                start, end)))
            expected[integer(row[0]) - 1] = number(row[1]);
        for (int unset : c.unset) EXPECT_EQ(expected[unset], -1.0);
        for (int i = 0; i < 48; ++i) EXPECT_DOUBLE_EQ((*values)[i], expected[i]) << "element " << i;
        // The next day's first interval does not overwrite this day's, and the
        // last one of the day is there.
        EXPECT_DOUBLE_EQ((*values)[0], valueAt(start));
        // If the two values were equal, the check of element 0 would pass even when the next day's
        // interval had overwritten it.
        ASSERT_NE(valueAt(start), valueAt(end));
        // A day taken as 86400 seconds would stop an hour early in autumn and miss this last
        // interval. In spring it would run an hour into the next day and replace elements 0 and 1.
        EXPECT_DOUBLE_EQ((*values)[47], valueAt(end - 1800));
        if (c.secondThreeOClock) {
            EXPECT_DOUBLE_EQ((*values)[6], valueAt(c.secondThreeOClock));
        }
    }
}

TEST_F(DaylightSavingReaders, GetDayMultimEndsAtTheNextLocalMidnight) {
    const DstDayCase cases[] = {
        {"23 hours", day(2023, 3, 26), {}, 0},
        {"25 hours", day(2023, 10, 29), {}, 0},
    };
    // Rows lie half an hour apart, from 00:30 to the next midnight included, so 23 hours give 46
    // rows and 25 hours give 50.
    const size_t rowsAfterMidnight[] = {46, 50};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].name);
        const long start = localMidnight(cases[i].date), end = localMidnight(nextDay(cases[i].date));
        auto rows = readOwned(dbman.getDayMultim(kMeter1, 0, start, kAnyTime, db));
        ASSERT_NE(rows, nullptr);
        ASSERT_EQ(rows->size(), rowsAfterMidnight[i]);
        EXPECT_EQ(rows->front().dt, start + 1800);
        EXPECT_EQ(rows->back().dt, end);

        // Both changes are over before noon, so from there to midnight is 12 hours and 24 rows on
        // either day.
        auto fromNoon = readOwned(dbman.getDayMultim(kMeter1, 0, localTime(cases[i].date, 12, 0), kAnyTime, db));
        ASSERT_NE(fromNoon, nullptr);
        EXPECT_EQ(fromNoon->size(), 24u);
        EXPECT_EQ(fromNoon->back().dt, end);
    }
}

// ---- small data bases for single cases ------------------------------------------------------

class SmallDbReaders : public testing_support::DBManTest {
protected:
    // Each test starts with a single meter 1 on feeder 1, of type 1 with serial 500, and no
    // readings; it adds the rows it needs itself.
    SmallDbReaders() {
        shell("insert into t_Schet (idSchet, idFiders, idTypeSchet, Serial, NP) values (1, 1, 1, 500, '01');");
    }

    // The default rcode of 100 stands for an ordinary interval, and tests pass 201 for a flagged
    // one. Values are written with three decimals, so finer ones would be rounded before they
    // reach the file.
    void addInterval(long dt, int ind, double value, int rcode = 100, int dr = 1) {
        shell(format("insert into d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) "
                     "values (1, %ld, %d, %.3f, %d, 0, %d);",
                     dt, ind, value, rcode, dr));
    }
    // Zn2 to Zn4 get the fixed values 1, 2 and 3, which lets a test tell zones taken from a
    // reading from zones set to 0.
    void addReading(long dt, int dr, double zn1, int tp) {
        shell(format("insert into d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) "
                     "values (1, %ld, %d, %.3f, 1, 2, 3, %d);",
                     dt, dr, zn1, tp));
    }

    // The zone must stay declared before t: members are initialised in the order of their
    // declaration, and localMidnight needs the pinned zone.
    PinnedTimeZone zone{"MSK-3"};
    const long t = localMidnight(day(2023, 6, 15));
};

struct CountBackCase {
    const char* name;
    double intervalValue;  // of each of four intervals after t
    double dayBegin;
    bool zonesGiven;
};

// The reading of 5.0 lies two hours after t with four intervals between. At 1.0 each, 5 - 4 leaves
// 1, so both readers give 1000. At 2.0 each, 5 - 8 would be -3: GetDayBegin then gives the reading
// itself, 5000, and GetDayBeginWithZN gives null.
TEST_F(SmallDbReaders, CountingBackFromALaterReadingNeverGivesANegativeRegister) {
    const CountBackCase cases[] = {
        {"profile smaller than the reading", 1.0, (5.0 - 4.0) * 1000, true},
        {"profile larger than the reading", 2.0, 5.0 * 1000, false},
    };
    for (const CountBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        shell("delete from d_GR; delete from d_AUTOREAD;");
        for (int i = 0; i < 4; ++i) addInterval(t + i * 1800, i + 1, c.intervalValue);
        addReading(t + 7200, 1, 5.0, 1);
        // Only a current reading after t: its value stands in for a negative result.
        EXPECT_DOUBLE_EQ(readValue(dbman.GetDayBegin(1, 1, t, db)), c.dayBegin);

        // The same row now becomes a fixed reading for the second reader. The delete at the top of
        // the loop clears it before the next case.
        shell("update d_AUTOREAD set tp = 0;");
        auto zones = readOwned(dbman.GetDayBeginWithZN(1, 1, t, db));
        if (!c.zonesGiven) {
            EXPECT_EQ(zones, nullptr);
            continue;
        }
        ASSERT_NE(zones, nullptr);
        EXPECT_EQ(*zones, (DBMan::ZoneValues{1000, 0, 0, 0, 0}));
    }
}

// Ind minus 1 is used as a place in an array of 48, so 49 and 0 would fall just outside it and
// must be passed over without harm to their neighbours. The flagged interval is two days on, in a
// window of its own, and shows that a day with rows but no usable value is an array of -1 and not
// null.
TEST_F(SmallDbReaders, GetGrOfADayIgnoresIndOutside1To48AndKeepsAFlaggedOnlyDay) {
    addInterval(t + 23 * 3600 + 1800, 48, 3.0);
    addInterval(t + 23 * 3600 + 3540, 49, 9.0);
    addInterval(t + 86400, 0, 7.0);  // next day, stamped oddly
    addInterval(t + 2 * 86400, 1, 4.0, 201);
    auto values = readOwned(dbman.getGr(1, 1, t, db));
    ASSERT_NE(values, nullptr);
    DBMan::DayProfile expected;
    expected.fill(-1.0);
    expected[47] = 3.0;
    EXPECT_EQ(*values, expected);

    auto flagged = readOwned(dbman.getGr(1, 1, t + 2 * 86400, db));
    ASSERT_NE(flagged, nullptr);
    expected.fill(-1.0);
    EXPECT_EQ(*flagged, expected);
}

TEST_F(SmallDbReaders, GetLastAutoreadCountOfTwoChannelsOverFourDays) {
    // Channel 2 is written before channel 1, so the ascending order of channels expected below
    // can't come from the order of insertion. The value tells the row: day 3 on channel 1 is 100 *
    // 3 + 1 = 301.
    for (int d = 0; d < 4; ++d)
        for (int dr : {2, 1}) addReading(t + d * 86400, dr, 100 * d + dr, 0);
    auto readings = readOwned(dbman.getLastAutoreadCount(1, 8, kAnyTime, db));
    ASSERT_NE(readings, nullptr);
    std::vector<std::pair<long, int>> order;
    for (const DAutoread& reading : *readings) order.emplace_back(reading.DT, reading.Dr);
    const std::vector<std::pair<long, int>> expected = {
        {t + 3 * 86400, 1}, {t + 3 * 86400, 2}, {t + 2 * 86400, 1}, {t + 2 * 86400, 2},
        {t + 86400, 1},     {t + 86400, 2},     {t, 1},             {t, 2}};
    EXPECT_EQ(order, expected);
    EXPECT_FLOAT_EQ(readings->front().Zn1, 301.0f);
    // Three rows end in the middle of a day, since the limit doesn't round to whole sets of
    // channels.
    EXPECT_EQ(readOwned(dbman.getLastAutoreadCount(1, 3, kAnyTime, db))->size(), 3u);
}

// A day's events and its registers end at the next local midnight: 25 hours
// after the start of an autumn change's day and 23 after a spring change's,
// so the last half hour of the one is the day's and the first of the next
// day is not.
TEST_F(SmallDbReaders, ADaysEventsAndRegistersEndAtTheNextLocalMidnight) {
    // This zone takes the place of the MSK-3 pinned by the fixture. The member t was worked out
    // under the earlier zone, so the test uses just the midnights it computes from here on.
    PinnedTimeZone eet{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    for (const Date date : {day(2023, 3, 26), day(2023, 10, 29)}) {
        const long start = localMidnight(date), end = localMidnight(nextDay(date));
        SCOPED_TRACE((end - start) / 3600);
        shell("delete from d_GR; delete from d_AUTOREAD; delete from d_Jurnal;");
        for (const long dt : {end - 1800, end + 1800})
            shell(format("insert into d_Jurnal (idFiders, dt, IDSOB) values (1, %ld, 1);", dt));
        auto events = readOwned(dbman.getDayJournal(1, db, start));
        ASSERT_NE(events, nullptr);
        ASSERT_EQ(events->size(), 1u);
        EXPECT_EQ(events->front().dt, end - 1800);

        addReading(start, 1, 5.0, 0);
        addInterval(end - 1800, 48, 1.0);
        addInterval(end, 1, 2.0);
        addInterval(end + 1800, 2, 3.0);
        auto registers = readOwned(dbman.getAutoreadPlusGr(1, 1, start, db));
        ASSERT_NE(registers, nullptr);
        // The padding at the end of the list repeats the DT of the last entry, so repeated stamps
        // are folded into one. What remains is the day's last interval and the one at midnight
        // that closes it; the one half an hour later must not appear.
        std::vector<long> stamps;
        for (const DGR& entry : *registers)
            if (stamps.empty() || stamps.back() != entry.DT) stamps.push_back(entry.DT);
        EXPECT_EQ(stamps, (std::vector<long>{end - 1800, end}));
    }
}

// A concentrator table without its row is a successful read of empty text, which callers can tell
// from the failed read that a missing table gives.
TEST_F(SmallDbReaders, ConcentratorTextsAreEmptyWithoutTheRow) {
    EXPECT_EQ(readValue(dbman.getASDU(db)), "");
    EXPECT_EQ(readValue(dbman.getMOXADescr(db)), "");
    EXPECT_EQ(readValue(dbman.getMOXAName(db)), "");
}

// A meter set right after its clock ran ahead: its old rows dated ahead of
// the date and the fresh ones read since. Every reader of the newest serves
// what is dated no later than its bound: a row at the bound is served, one a
// second past it is not and the fresh one before it is, and with the date
// unknown (no bound) nothing is held back.
TEST_F(SmallDbReaders, NoRowPastTheBoundIsServedAsTheNewestButTheFreshOneBeforeIt) {
    const long fresh = t + 1800;           // 00:30, read since the meter was set right
    const long ahead = fresh + 23 * 3600;  // 23:30 the same day, dated by the clock ahead
    addInterval(fresh, 2, 1.5);
    addInterval(ahead, 48, 777);
    addInterval(ahead, 48, 5, 100, 2);  // a channel with no row but one dated ahead
    // Up to the fresh rows, the fixed reading of 10 is a minute later than the current one of 11,
    // so GetCurrentWithZN must serve 10, scaled to 10000. Channel 2 has just a current reading
    // dated ahead, and gives nothing until the bound reaches it.
    addReading(fresh, 1, 10, 0);
    addReading(fresh - 60, 1, 11, 1);
    addReading(ahead, 1, 777, 0);
    addReading(ahead, 2, 778, 1);
    shell(format("insert into d_multim (idFiders, dt, FREQ) values (1, %ld, 50), (1, %ld, 48);"
                 "insert into d_Jurnal (idFiders, dt, IDSOB) values (1, %ld, 5), (1, %ld, 77);",
                 fresh, ahead, fresh, ahead));
    // The second and third bounds lie one second apart on either side of the row dated ahead,
    // which fixes the bound as included.
    const struct {
        const char* what;
        long notAfter;
        bool aheadServed;
    } bounds[] = {
        {"the date at the fresh rows", fresh + 3600, false},
        {"a second before the row dated ahead", ahead - 1, false},
        {"exactly at the row dated ahead", ahead, true},
        {"the date unknown", kAnyTime, true},
    };
    for (const auto& b : bounds) {
        SCOPED_TRACE(b.what);
        const long n = b.notAfter;
        const long newest = b.aheadServed ? ahead : fresh;
        long dt = 0;
        EXPECT_DOUBLE_EQ(readValue(dbman.GetLast30Autoread(1, 1, n, db, &dt)), b.aheadServed ? 777 : 1.5);
        EXPECT_EQ(dt, newest);
        // With its one row past the bound, channel 2 is answered like a channel without profile,
        // though dt isn't checked for it.
        EXPECT_DOUBLE_EQ(readValue(dbman.GetLast30Autoread(1, 2, n, db, &dt)), b.aheadServed ? 5 : -1);

        dt = 0;
        auto zones = readOwned(dbman.GetCurrentWithZN(1, 1, n, db, &dt));
        ASSERT_NE(zones, nullptr);
        EXPECT_DOUBLE_EQ((*zones)[0], b.aheadServed ? 777000 : 10000);
        EXPECT_EQ(dt, newest);
        EXPECT_EQ(readValue(dbman.GetCurrentWithZN(1, 2, n, db, &dt)).has_value(), b.aheadServed);

        EXPECT_EQ(readValue(dbman.getCurrentAutoreadCount(1, n, db)).size(), b.aheadServed ? 2u : 1u);
        auto fixed = readValue(dbman.getLastAutoreadCount(1, 8, n, db));
        ASSERT_FALSE(fixed.empty());
        EXPECT_EQ(fixed.front().DT, newest);
        EXPECT_EQ(readValue(dbman.getCountAutoread(1, n, db)), b.aheadServed ? 2 : 1);

        // Two ends apply at once: the next midnight and the bound. The row dated ahead is still on
        // the same day as t, so it is the bound alone that can hold it back.
        auto day = readValue(dbman.getDayMultim(1, 0, t, n, db));
        ASSERT_FALSE(day.empty());
        EXPECT_EQ(day.back().dt, newest);
        auto last = readValue(dbman.getLastMultim(1, n, db));
        ASSERT_TRUE(last.has_value());
        EXPECT_FLOAT_EQ(last->FREQ, b.aheadServed ? 48 : 50);

        auto events = readValue(dbman.getJournal(1, n, db));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().dt, newest);
        EXPECT_EQ(readValue(dbman.getCountJournal(1, n, db)), b.aheadServed ? 2 : 1);

        // Both dates are taken over all channels of the feeder. The earliest is the same for each
        // bound in the table, because the fresh row lies before them all.
        EXPECT_EQ(readValue(dbman.getMaxDateDGr(1, n, db)), newest);
        EXPECT_EQ(readValue(dbman.getMinDateDGr(1, n, db)), fresh);
    }
}

// The newest reading of each channel of a meter recording 1, 4 or 9 of
// them, for every way its current and fixed readings may lie about the bound:
// the later of the two up to the bound, the current one of two taken at once;
// the same in a file made without the channel keys.
TEST_F(SmallDbReaders, GetCurrentWithZNGivesTheLaterReadingUpToTheBoundAndTheCurrentOneOfTwoTakenAtOnce) {
    const long bound = t + 60;
    enum Served { None, Current, Fixed };
    const struct {
        const char* what;
        // An empty optional means that no row of that kind is written. Times are set around the
        // bound to the second, as a reading at the bound is served and one a second later isn't.
        std::optional<long> currentAt, fixedAt;
        Served served;
    } arrangements[] = {
        {"the current reading later", bound, bound - 60, Current},
        {"the fixed reading later", bound - 60, bound, Fixed},
        {"both taken at once", bound, bound, Current},
        {"both taken at once before the bound", bound - 1, bound - 1, Current},
        {"only a fixed reading", std::nullopt, bound, Fixed},
        {"only a current reading", bound, std::nullopt, Current},
        {"the current reading a second past the bound", bound + 1, bound - 60, Fixed},
        {"the fixed reading a second past the bound", bound - 60, bound + 1, Current},
        {"both a second past the bound", bound + 1, bound + 1, None},
    };
    // The pass with the keys must come first, because the index is dropped and not made again. The
    // answers must not depend on it; it may change just how fast they are found.
    for (const bool channelKeys : {true, false}) {
        if (!channelKeys) shell("DROP INDEX d_AUTOREAD_channel;");
        for (const auto& a : arrangements) {
            for (const int recorded : {1, 4, 9}) {
                SCOPED_TRACE(std::string(a.what) + ", " + std::to_string(recorded) + " channels" +
                             (channelKeys ? "" : ", without the channel keys"));
                std::string rows = "delete from d_AUTOREAD;";
                for (int dr = 1; dr <= recorded; ++dr) {
                    // The value shows which row was served: on channel 4 the current reading is
                    // 104 and the fixed one 204, given as 104000 or 204000.
                    const char* reading = "insert into d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) "
                                          "values (1, %ld, %d, %d, 1, 2, 3, %d);";
                    if (a.currentAt) rows += format(reading, *a.currentAt, dr, 100 + dr, 1);
                    if (a.fixedAt) rows += format(reading, *a.fixedAt, dr, 200 + dr, 0);
                }
                shell(rows);
                // All nine channels are asked for even when fewer are recorded, so that a channel
                // without rows can't be answered with another channel's reading. Its result must
                // be null and dt must keep its 0.
                for (int dr = 1; dr <= 9; ++dr) {
                    SCOPED_TRACE(dr);
                    long dt = 0;
                    auto zones = readOwned(dbman.GetCurrentWithZN(1, dr, bound, db, &dt));
                    if (dr > recorded || a.served == None) {
                        EXPECT_EQ(zones, nullptr);
                        EXPECT_EQ(dt, 0);
                        continue;
                    }
                    ASSERT_NE(zones, nullptr);
                    const bool current = a.served == Current;
                    EXPECT_DOUBLE_EQ((*zones)[0], (current ? 100 + dr : 200 + dr) * 1000.0);
                    // Element 3 is Zn4, stored as 3. It shows that the zones come from the reading
                    // and are scaled like the total.
                    EXPECT_DOUBLE_EQ((*zones)[3], 3000.0);
                    EXPECT_EQ(dt, current ? *a.currentAt : *a.fixedAt);
                }
            }
        }
    }
}

// What a reader of the newest costs, counted in the steps of SQLite's
// machine (the shell's statistics), on a file that keeps 3 days and one
// that keeps 40 of four meters recording channels 1 and 3 of 4, with rows
// dated past the bound on channel 4 and of meter 4 (none before it).
class NewestReadersCost : public ::testing::Test {
protected:
    // How d_GR of the file is keyed: as the schema makes it, or as files made
    // before were (fixture::earlierProfileKeys), given the channel index at
    // start by the data-base layer when given.
    struct Layout {
        const char* what;
        std::string keys;
        bool given;
    };

    // The file keeping `days` days up to the bound.
    std::string keeping(int days, const Layout& layout = {"as the schema makes it", "", false}) const {
        const std::string path = dir.file("keeping" + std::to_string(days) + "-" + layout.what + ".db");
        testing_support::makeSchemaDb(path);
        // Each kept day has 48 intervals for each channel, so 3 days make 144 and 40 days make
        // 1920. They start a whole number of days before the bound and end half an hour before it.
        // Ind is counted from 15:00 here and not from midnight, which is enough to pick one
        // interval a day as the time of a fixed reading.
        const std::string intervals = std::to_string(days * 48);
        const std::string past = std::to_string(kBound - days * 86400L);
        const std::string ahead = std::to_string(kBound + 23 * 3600);
        sqliteQuery(path,
                    "BEGIN;"
                    "INSERT INTO t_Schet (idSchet, idFiders, idTypeSchet, Serial, NP) VALUES "
                    "(1, 1, 1, 501, '01'), (2, 2, 1, 502, '02'), (3, 3, 1, 503, '03'), (4, 4, 1, 504, '04');"
                    "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < " + intervals +
                    " - 1), m(f) AS (VALUES (1), (2), (3)), c(d) AS (VALUES (1), (3)) "
                    "INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) "
                    "SELECT f, " + past + " + x * 1800, x % 48 + 1, 0.5, 100, 0, d FROM m, n, c ORDER BY f, x, d;"
                    "INSERT INTO d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) "
                    "SELECT idFiders, DT, Dr, 1, 0, 0, 0, 0 FROM d_GR WHERE Ind = 1;"
                    "INSERT INTO d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) "
                    "SELECT idFiders, MAX(DT), Dr, 2, 0, 0, 0, 1 FROM d_GR GROUP BY idFiders, Dr;"
                    "INSERT INTO d_multim (idFiders, dt, FREQ) SELECT idFiders, DT, 50 FROM d_GR WHERE Dr = 1;"
                    "INSERT INTO d_Jurnal (idFiders, dt, IDSOB) SELECT idFiders, DT, 7 FROM d_GR WHERE Dr = 1;"
                    "INSERT INTO d_GR (idFiders, DT, Ind, VAL, Dr) VALUES (1, " + ahead + ", 1, 9, 4), (4, " +
                        ahead + ", 1, 9, 1);"
                    "INSERT INTO d_AUTOREAD (idFiders, DT, Dr, tp) VALUES (1, " + ahead + ", 4, 0), (4, " + ahead +
                        ", 1, 0), (4, " + ahead + ", 1, 1);"
                    "INSERT INTO d_multim (idFiders, dt) VALUES (4, " + ahead + ");"
                    "INSERT INTO d_Jurnal (idFiders, dt, IDSOB) VALUES (4, " + ahead + ", 7);"
                    "INSERT INTO d_GR (idFiders, DT, Ind, VAL) VALUES (1, " + std::to_string(kBound - 3600) +
                        ", 47, 3);"
                    "COMMIT;" + layout.keys);
        // The layer adds its index to a finished file, as it would to one already in use. The
        // connection is closed before the result is looked at, and a failure throws, because the
        // tests would otherwise measure a layout that isn't the one named.
        if (layout.given) {
            DBMan dbman(sqliteLibraryPath(), "");
            sqlite3* db = dbman.OpenDB(path);
            const bool made = dbman.addChannelIndexes(db, "");
            dbman.CloseS3_DB(db);
            if (!made) throw std::runtime_error("no channel index given to " + path);
        }
        return path;
    }
    // What the statement gives with its values.
    static std::string result(const std::string& path, const char* sql, const std::vector<long>& values) {
        // The values are bound through the shell's numbered parameters, which start at 1, so the
        // statement runs with the very text the program uses and gets the plan of a bound
        // statement.
        std::string input;
        for (size_t i = 0; i < values.size(); ++i)
            input += ".parameter set ?" + std::to_string(i + 1) + " " + std::to_string(values[i]) + "\n";
        return sqliteQuery(path, input + sql + "\n");
    }
    // The steps of one run of the statement with its values.
    static long steps(const std::string& path, const char* sql, const std::vector<long>& values) {
        // Steps are counted instead of time because the same plan on the same data takes the same
        // number on each run, whatever the load of the machine. A missing label throws, so two
        // unreadable outputs can't pass as equal costs.
        std::string input = ".stats on\n";
        for (size_t i = 0; i < values.size(); ++i)
            input += ".parameter set ?" + std::to_string(i + 1) + " " + std::to_string(values[i]) + "\n";
        const std::string out = sqliteQuery(path, input + sql + "\n");
        const std::string label = "Virtual Machine Steps:";
        const size_t at = out.find(label);
        if (at == std::string::npos) throw std::runtime_error("no statistics in: " + out);
        return std::stol(out.substr(at + label.size()));
    }

    PinnedTimeZone zone{"MSK-3"};
    TempDir dir;
    static constexpr long kBound = 1686830400;  // 15 June 2023 15:00 in MSK-3
};

TEST_F(NewestReadersCost, AChannelWithoutRowsOrWithRowsOnlyPastTheBoundCostsTheSameWhateverTheHistoryKept) {
    const struct {
        const char* what;
        const char* sql;
        std::vector<long> values;
    } readers[] = {
        {"GetLast30Autoread, a channel with profile", tools::selectNewestInterval, {1, 1, kBound}},
        {"GetLast30Autoread, a channel with no profile", tools::selectNewestInterval, {1, 2, kBound}},
        {"GetLast30Autoread, a channel with profile only past the bound", tools::selectNewestInterval,
         {1, 4, kBound}},
        {"GetCurrentWithZN's current reading, a channel with readings", tools::selectNewestCurrentReadingUpTo,
         {1, 1, kBound}},
        {"GetCurrentWithZN's current reading, a channel with no readings", tools::selectNewestCurrentReadingUpTo,
         {1, 2, kBound}},
        {"GetCurrentWithZN's current reading, a channel with readings only past the bound",
         tools::selectNewestCurrentReadingUpTo, {4, 1, kBound}},
        {"GetCurrentWithZN's fixed reading, a channel with readings", tools::selectFixedReadingUpTo, {1, 1, kBound}},
        {"GetCurrentWithZN's fixed reading, a channel with no readings", tools::selectFixedReadingUpTo,
         {1, 2, kBound}},
        {"GetCurrentWithZN's fixed reading, a channel with readings only past the bound",
         tools::selectFixedReadingUpTo, {1, 4, kBound}},
        {"getCurrentAutoreadCount", tools::selectCurrentAutoreadCount, {1, kBound}},
        {"getCurrentAutoreadCount, readings only past the bound", tools::selectCurrentAutoreadCount, {4, kBound}},
        {"getLastAutoreadCount, readings only past the bound", tools::selectLastAutoreadCount, {4, kBound, 8}},
        {"getLastMultim", tools::selectLastMultim, {1, kBound}},
        {"getLastMultim, values only past the bound", tools::selectLastMultim, {4, kBound}},
        {"getJournal, events only past the bound", tools::selectNewestJournal, {4, kBound}},
    };
    const std::string shortHistory = keeping(3);
    const std::string longHistory = keeping(40);
    for (const auto& r : readers) {
        SCOPED_TRACE(r.what);
        // Equal counts are asked for, not merely close ones. A statement that walked the kept rows
        // would take more steps on 40 days than on 3, and the channels without rows up to the
        // bound are where such a walk would find nothing to stop at.
        EXPECT_EQ(steps(longHistory, r.sql, r.values), steps(shortHistory, r.sql, r.values));
    }
}

// A feeder's profile by time, whatever the channel, is read channel by
// channel: the rows and values of a plain read of the feeder's rows by time,
// on every layout a file may have (a channel's row without a channel among
// them), and on a file with a key by channel, the same cost whatever the
// history kept.
TEST_F(NewestReadersCost, AFeedersProfileByTimeIsReadChannelByChannelAtTheSameCostWhateverTheHistoryKept) {
    const struct {
        const char* what;
        const char* sql;
        const char* plain;  // the same read along the feeder's rows by time
        std::vector<long> values;
    } readers[] = {
        {"getMaxDateDGr", tools::selectMaxDTGr, "select max(DT) from d_GR where idFiders = ?1 and DT <= ?2;",
         {1, kBound}},
        {"getMaxDateDGr, rows only past the bound", tools::selectMaxDTGr,
         "select max(DT) from d_GR where idFiders = ?1 and DT <= ?2;", {4, kBound}},
        {"getMinDateDGr", tools::selectMinDTGr, "select min(DT) from d_GR where idFiders = ?1 and DT <= ?2;",
         {1, kBound}},
        {"the profile rows stored past the bound", tools::countPastGr,
         "select count(*) from d_GR where idFiders = ?1 and DT > ?2;", {1, kBound}},
        {"the first profile row stored past the bound", tools::firstPastGr,
         "select min(DT) from d_GR where idFiders = ?1 and DT > ?2;", {4, kBound}},
        {"getDGr, the day up to the bound", tools::selectFeederProfile,
         "select idFiders, DT, Ind, VAL, Dr, rcode from d_GR where idFiders = ?1 and DT >= ?2 and DT < ?3 "
         "order by Dr, DT;",
         {1, kBound - 86400, kBound}},
    };
    const struct {
        Layout layout;
        bool keyedByChannel;
    } layouts[] = {
        {{"as the schema makes it", "", false}, true},
        {{"keyed by time with the channel index", fixture::earlierProfileKeys(true), false}, true},
        {{"keyed by time, given the channel index", fixture::earlierProfileKeys(false), true}, true},
        {{"keyed by time without the channel index", fixture::earlierProfileKeys(false), false}, false},
    };
    for (const auto& [layout, keyedByChannel] : layouts) {
        SCOPED_TRACE(layout.what);
        const std::string shortHistory = keeping(3, layout);
        const std::string longHistory = keeping(40, layout);
        for (const auto& r : readers) {
            SCOPED_TRACE(r.what);
            // The rows are compared on the longer file, against a plain statement that names no
            // channel. This catches rows lost when a feeder is read channel by channel, such as
            // the one at an hour before the bound that was written without a channel.
            const std::string rows = result(longHistory, r.sql, r.values);
            EXPECT_EQ(rows, result(longHistory, r.plain, r.values));
            // Without a key by channel the cost may grow with the history, so on that layout just
            // the answers are held to the plain read.
            if (keyedByChannel) {
                EXPECT_EQ(steps(longHistory, r.sql, r.values), steps(shortHistory, r.sql, r.values));
            }
        }
    }
}

// Every reader on a connection that is none and on a file whose tables are
// gone: each says its read failed, none gives a partial or made-up value, and
// the readers with a time leave it alone.
TEST_F(SmallDbReaders, FailedQueriesAreFailedReadsOfEveryReader) {
    addInterval(t, 1, 1.0);
    addReading(t, 1, 5.0, 0);
    addReading(t, 1, 5.0, 1);
    shell("insert into t_SystemUSPD (idUSPD, NameUSPD, Descr, ASDU) values (1, 'n', 'd', '3');");

    // Each reader returns its own type of value, so the cases reduce them to how(), the one thing
    // they share: whether the read succeeded or failed.
    struct FailureCase {
        const char* name;
        std::function<tools::RowsRead(sqlite3*)> read;
    };
    // The lambdas take dt by reference and two of the readers are handed its address. It must
    // still be 5 after both rounds of failures.
    long dt = 5;
    const FailureCase cases[] = {
        {"getLastAutoreadCount", [&](sqlite3* c) { return dbman.getLastAutoreadCount(1, 8, kAnyTime, c).how(); }},
        {"getCurrentAutoreadCount", [&](sqlite3* c) { return dbman.getCurrentAutoreadCount(1, kAnyTime, c).how(); }},
        {"getAutoread", [&](sqlite3* c) { return dbman.getAutoread(1, 0, t + 1, c).how(); }},
        {"getCountAutoread", [&](sqlite3* c) { return dbman.getCountAutoread(1, kAnyTime, c).how(); }},
        {"GetDayBegin", [&](sqlite3* c) { return dbman.GetDayBegin(1, 1, t + 60, c).how(); }},
        {"GetDayBeginWithZN", [&](sqlite3* c) { return dbman.GetDayBeginWithZN(1, 1, t, c).how(); }},
        {"GetCurrentWithZN", [&](sqlite3* c) { return dbman.GetCurrentWithZN(1, 1, kAnyTime, c, &dt).how(); }},
        {"getAutoreadPlusGr", [&](sqlite3* c) { return dbman.getAutoreadPlusGr(1, 1, t, c).how(); }},
        {"GetLast30Autoread", [&](sqlite3* c) { return dbman.GetLast30Autoread(1, 1, kAnyTime, c, &dt).how(); }},
        {"getDayMultim", [&](sqlite3* c) { return dbman.getDayMultim(1, 0, t - 1, kAnyTime, c).how(); }},
        {"getMultim", [&](sqlite3* c) { return dbman.getMultim(1, 0, t + 1, c).how(); }},
        {"getLastMultim", [&](sqlite3* c) { return dbman.getLastMultim(1, kAnyTime, c).how(); }},
        {"getGr of a day", [&](sqlite3* c) { return dbman.getGr(1, 1, t, c).how(); }},
        {"getGr", [&](sqlite3* c) { return dbman.getGr(1, 1, 0, t + 1, c).how(); }},
        {"getGr60", [&](sqlite3* c) { return dbman.getGr60(1, 1, 0, t + 1, c).how(); }},
        {"getDGr", [&](sqlite3* c) { return dbman.getDGr(1, 0, t + 1, c).how(); }},
        {"getJournal of a meter", [&](sqlite3* c) { return dbman.getJournal(1, kAnyTime, c).how(); }},
        {"getJournal of a feeder", [&](sqlite3* c) { return dbman.getJournal(1, 0, t, c).how(); }},
        {"getDayJournal", [&](sqlite3* c) { return dbman.getDayJournal(1, c, t).how(); }},
        {"getCountJournal", [&](sqlite3* c) { return dbman.getCountJournal(1, kAnyTime, c).how(); }},
        {"getASDU", [&](sqlite3* c) { return dbman.getASDU(c).how(); }},
        {"getMOXADescr", [&](sqlite3* c) { return dbman.getMOXADescr(c).how(); }},
        {"getMOXAName", [&](sqlite3* c) { return dbman.getMOXAName(c).how(); }},
        {"getFiderId", [&](sqlite3* c) { return dbman.getFiderId(500, 1, c).how(); }},
    };
    // The data exist, so a reader that ignores the connection would find them.
    ASSERT_EQ(readValue(dbman.getFiderId(500, 1, db)), 1);
    ASSERT_EQ(readValue(dbman.getASDU(db)), "3");
    for (const FailureCase& c : cases)
        EXPECT_EQ(c.read(nullptr), tools::RowsRead::Failed) << c.name << " without a connection";

    // The connection stays open and valid while its tables go, so the second round tests
    // statements that fail, where the first tested a missing connection. The checks that the data
    // can be found have to come before this.
    shell("drop table d_GR; drop table d_AUTOREAD; drop table d_multim; drop table d_Jurnal; "
          "drop table t_SystemUSPD; drop table t_Schet;");
    for (const FailureCase& c : cases)
        EXPECT_EQ(c.read(db), tools::RowsRead::Failed) << c.name << " on missing tables";
    EXPECT_EQ(dt, 5);
    // A failed statement must also leave a trace in the log, since the caller learns just that the
    // read failed and not why.
    EXPECT_NE(logText().find("Error in SQL"), std::string::npos);
}
