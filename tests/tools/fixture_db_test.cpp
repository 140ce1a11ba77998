// The fixture data base keeps the promises tools/fixture_db.h makes, on which
// the readers' tests and the later upward and web tests rely.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fixture_db.h"
#include "fixture_support.h"
#include "sqlite_cli.h"
#include "temp_root.h"

using fixture::localMidnight;
using fixture::localTime;
using testing_support::PinnedTimeZone;
using testing_support::TempDir;
using testing_support::sqliteQuery;

namespace {

std::string statements(const fixture::Options& options) {
    std::ostringstream out;
    fixture::writeSql(out, options);
    return out.str();
}

fixture::Options days(fixture::Date first, int count) {
    fixture::Options options;
    options.first = first;
    options.days = count;
    return options;
}

}  // namespace

// Both texts come from one process, so a difference would show state kept between calls or a value
// the options do not fix.
TEST(FixtureDb, TheSameOptionsAndZoneGiveTheSameStatements) {
    PinnedTimeZone zone("MSK-3");
    const fixture::Options week = days({2023, 6, 12}, 7);
    EXPECT_EQ(statements(week), statements(week));
    fixture::Options plain = week;
    plain.plainMeters = 3;
    plain.plainEvents = 50;
    EXPECT_EQ(statements(plain), statements(plain));
}

// One query and the exact text it must print, with columns parted by a bar; what names the case
// when it fails.
struct LayoutCase {
    const char* what;
    std::string sql;
    std::string expected;
};

TEST(FixtureDb, TheStandardYearHoldsItsGapsAndOddities) {
    // Pinned before the data base is made and the local times below are computed, so both use one
    // zone. MSK-3 is three hours ahead of UTC without clock changes, so a midnight plus 86400 is
    // the next midnight.
    PinnedTimeZone zone("MSK-3");
    TempDir dir;
    const std::string db = dir.file("year.db");
    testing_support::makeFixtureDb(db);
    const long gap = localMidnight(fixture::kGapDay);
    const long gapEnd = localTime({2023, 2, 11}, fixture::kGapEndHour, 0);
    const long odd = localMidnight(fixture::kOddDay);
    const long lastPoll = localTime({2023, 12, 31}, fixture::kLastPollHour, fixture::kLastPollMinute);
    // Counts a feeder's rows from from up to but not including to, so a row at the next midnight
    // belongs to the next day. The text ends inside the where clause, which lets a case append a
    // condition such as Dr=1.
    auto between = [](const char* table, const char* dt, int feeder, long from, long to) {
        return "select count(*) from " + std::string(table) + " where idFiders=" + std::to_string(feeder) + " and " +
               dt + ">=" + std::to_string(from) + " and " + dt + "<" + std::to_string(to);
    };
    // The counts follow from half-hour intervals on four channels: an ordinary day has 48 per
    // channel and 192 in all, channel 1 of the odd day loses one (47), and channel 3 loses that
    // one and the four from 18:00 to 19:30 (43). 34200 is 9.5 hours in seconds, once per channel.
    // The 1.0 in the ratio query keeps the division real, so a quotient of 20.5 is not cut to 20.
    const LayoutCase cases[] = {
        {"feeder 2 loses its profile over the gap", between("d_GR", "DT", 2, gap, gapEnd), "0"},
        {"and its instantaneous values", between("d_multim", "dt", 2, gap, gapEnd), "0"},
        {"and its events", between("d_Jurnal", "dt", 2, gap, gapEnd), "0"},
        {"and the day-begin readings of both days",
         "select count(*) from d_AUTOREAD where idFiders=2 and tp=0 and DT in (" + std::to_string(gap) + "," +
             std::to_string(gap + 86400) + ")",
         "0"},
        {"feeder 1 flags 09:30 of the odd day on every channel",
         "select group_concat(DT - " + std::to_string(odd) + ") from d_GR where rcode=201", "34200,34200,34200,34200"},
        {"channel 1 of the odd day lacks 12:30",
         between("d_GR", "DT", 1, odd, odd + 86400) + " and Dr=1", "47"},
        {"channel 3 of the odd day also lacks 18:00 to 19:30",
         between("d_GR", "DT", 1, odd, odd + 86400) + " and Dr=3", "43"},
        {"an ordinary day has 48 intervals per channel", between("d_GR", "DT", 3, odd, odd + 86400), "192"},
        {"feeder 3 has day-begin readings from 1 February on",
         "select min(DT) from d_AUTOREAD where idFiders=3 and tp=0", std::to_string(localMidnight({2023, 2, 1}))},
        {"current readings of the last poll, four per feeder",
         "select count(*), min(DT), max(DT) from d_AUTOREAD where tp=1",
         "12|" + std::to_string(lastPoll) + "|" + std::to_string(lastPoll)},
        {"the last interval ends before the last poll", "select max(DT) from d_GR",
         std::to_string(localTime({2023, 12, 31}, 21, 30))},
        {"feeder 4 has no data",
         "select (select count(*) from d_GR where idFiders=4) + (select count(*) from d_AUTOREAD where idFiders=4) "
         "+ (select count(*) from d_multim where idFiders=4) + (select count(*) from d_Jurnal where idFiders=4)",
         "0"},
        {"three events a day", between("d_Jurnal", "dt", 1, odd, odd + 86400), "3"},
        {"two meters on feeder 3", "select group_concat(idSchet) from t_Schet where idFiders=3", "3,4"},
        {"one UPPD port, inactive, with its login",
         "select idPorts, active, ModemStr from t_Ports where PortMode=5", "3|0|" + std::string(fixture::kUppdLogin)},
        {"feeder 5 alone has a ratio other than 1",
         "select group_concat(idFiders) from t_Fiders where 1.0 * ki_h * ku_h / (ki_l * ku_l) = 20", "5"},
        {"feeder 5's profile is its UPPD day, one hour of 0.5 and 0.25",
         "select count(*), min(DT) >= " + std::to_string(localMidnight(fixture::kUppdDay)) + ", max(DT) < " +
             std::to_string(localMidnight(fixture::kUppdDay) + 86400) +
             ", (select group_concat(VAL) from d_GR where idFiders=5 and Dr=1 and Ind in (1, 2)) "
             "from d_GR where idFiders=5",
         "10|1|1|0.5,0.25"},
        {"object 7's aliases", "select group_concat(FiderAlias || ':' || idFiders || ':' || isgroup) from t_uppd "
         "where ObjectAlias=" + std::to_string(fixture::kUppdObject), "101:5:0,102:1:0,103:3:0,200:2:1"},
        {"group 2 is feeder 5 minus feeder 1",
         "select group_concat(idFiders || ':' || Dr || ':' || znak) from gr_sostav where idGR=2", "5:1:1,1:1:-1"},
    };
    for (const LayoutCase& c : cases) EXPECT_EQ(sqliteQuery(db, c.sql), c.expected) << c.what;
}

// A day-begin register is the previous one plus the day's profile wherever no
// interval is lost, and the total is the sum of the zones.
TEST(FixtureDb, RegistersAgreeWithTheProfile) {
    PinnedTimeZone zone("MSK-3");
    TempDir dir;
    const std::string db = dir.file("year.db");
    testing_support::makeFixtureDb(db);
    // Pairs each day-begin reading with the next one of the same feeder and channel (nt, nz) and
    // sums the profile between them (s, over n intervals). A pair counts only if its intervals
    // fill the span: 48 * 1800 = 86400 passes, while 47 give 84600 and the pair is left out, as is
    // a last reading with no next. The 1e-9 allows for floating-point rounding.
    const std::string pairs =
        "with r as (select idFiders f, Dr d, DT t, Zn1 z, "
        "lead(DT) over (partition by idFiders, Dr order by DT) nt, "
        "lead(Zn1) over (partition by idFiders, Dr order by DT) nz from d_AUTOREAD where tp=0), "
        "p as (select r.*, (select count(*) from d_GR g where g.idFiders=f and g.Dr=d and g.DT>=t and g.DT<nt) n, "
        "(select total(VAL) from d_GR g where g.idFiders=f and g.Dr=d and g.DT>=t and g.DT<nt) s "
        "from r where nt is not null) "
        "select count(*), sum(abs(nz - z - s) > 1e-9) from p where n * 1800 = nt - t";
    const std::string checked = sqliteQuery(db, pairs);
    // The output is the number of pairs, a bar and the number of mismatches. With no pairs the sum
    // is NULL and prints as nothing, which fails here too.
    EXPECT_EQ(checked.substr(checked.find('|')), "|0");
    // std::stoi stops at the bar and so reads the number of pairs; the bound keeps the check from
    // passing on a handful.
    EXPECT_GT(std::stoi(checked), 3000);
    EXPECT_EQ(sqliteQuery(db, "select count(*) from d_AUTOREAD where abs(Zn1 - Zn2 - Zn3 - Zn4) > 1e-9"), "0");
}

TEST(FixtureDb, IntervalNumbersFollowTheLocalClockAcrossDaylightSaving) {
    PinnedTimeZone zone("EET-2EEST,M3.5.0/3,M10.5.0/4");
    TempDir dir;
    struct Case {
        fixture::Date date;
        std::string intervals;  // count, then count of Ind 7 and 8
    };
    // On 26 March the clocks go from 03:00 to 04:00, leaving 23 hours or 46 intervals and none
    // numbered 7 or 8 (03:00 and 03:30, counted from 1). On 29 October they go back from 04:00 to
    // 03:00, so the day has 50 and both numbers come twice, which makes 4.
    const Case cases[] = {{{2023, 3, 26}, "46|0"}, {{2023, 10, 29}, "50|4"}};
    for (const Case& c : cases) {
        const std::string db = dir.file(std::to_string(c.date.month) + ".db");
        testing_support::makeFixtureDb(db, days(c.date, 2));
        const long start = localMidnight(c.date);
        // Taken from the calendar, since start + 86400 would miss the day's true end by an hour in
        // both cases.
        const long end = localMidnight({c.date.year, c.date.month, c.date.day + 1});
        EXPECT_EQ(sqliteQuery(db, "select count(*), sum(Ind in (7, 8)) from d_GR where idFiders=1 and Dr=1 and DT>=" +
                                      std::to_string(start) + " and DT<" + std::to_string(end)),
                  c.intervals);
    }
}
