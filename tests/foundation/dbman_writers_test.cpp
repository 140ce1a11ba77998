#include <unistd.h>

#include <cstdio>
#include <functional>
#include <list>
#include <string>

#include <gtest/gtest.h>

#include "channelkeys.h"
#include "clock/trusteddate.h"
#include "clock/takeupdate.h"
#include "date_witnesses.h"
#include "dbman.h"
#include "dbman_fixture.h"
#include "failedreads.h"
#include "fixture_db.h"
#include "sqlite_lock.h"
#include "temp_root.h"

using testing_support::ClockSetAtFirstPause;
using testing_support::DBManTest;
using testing_support::FakeClock;
using testing_support::ShellLock;
using testing_support::LockLastingClock;
using testing_support::countOf;
using testing_support::createOldTimeIndexes;
using tools::ChannelKeys;
using tools::DBMan;

namespace {

// The layer's error lines carry the process id, so the expected texts are built with this
// process's own.
const std::string kWritersPid = std::to_string(getpid());
constexpr long kWritesStart = 1700000000;
constexpr long kDay = 86400;

// Old data cleared as Pollmaster clears them: by the trusted date the data
// base shows, the clock not taken.
void clearOldDataByTheRows(DBMan& dbman, sqlite3* db) {
    // The date starts with no evidence and takes it from the rows read just below, so it has to be
    // taken up before the clearing that relies on it. The result of the clearing is dropped here:
    // callers look at the rows that are left.
    tools::TrustedDate date("", nullptr);
    tools::FailedReads reads(nullptr);
    tools::takeUpDate(date, dbman.readDataKept(db), reads, "");
    dbman.clearOldData(db, date);
}

// A first poll's profile: four channels per half-hour interval.
std::list<DGR> profile(int feeder, int count, long from = kWritesStart) {
    std::list<DGR> rows;
    // Time moves on once in four rows while Dr runs 1 to 4, so no two rows share feeder, time and
    // channel. For i = 193 the time is from + 48 * 1800, a day later, Ind has wrapped round to 1
    // and Dr is 2.
    for (int i = 0; i < count; ++i) {
        DGR& row = rows.emplace_back();
        row.idFiders = feeder;
        row.DT = static_cast<int32_t>(from + (i / 4) * 1800);
        row.Ind = (i / 4) % 48 + 1;
        row.Dr = i % 4 + 1;
        // The factor has more than six decimals, so the values give the rounding on store
        // something to do.
        row.VAL = 0.1234567f * static_cast<float>(i % 1000);
        row.rcode = 100;
        row.VAL_POKAZ = 12345.678f + static_cast<float>(i);
    }
    return rows;
}

// Four rows share a time and differ in Dr, and the next four are a day later: 1000 rows cover 250
// days. The tests below treat rows with tp 1 as the current readings, which a store replaces, and
// rows with tp 0 as history, which it adds to.
std::list<DAutoread> readings(int feeder, long dt, int tp, int count = 4) {
    std::list<DAutoread> rows;
    for (int i = 0; i < count; ++i) {
        DAutoread& row = rows.emplace_back();
        row.idFiders = feeder;
        row.DT = static_cast<int32_t>(dt + (i / 4) * kDay);
        row.Dr = i % 4 + 1;
        row.Zn1 = 1000.5f + static_cast<float>(i);
        row.Zn2 = 600.25f;
        row.Zn3 = 400.25f;
        row.Zn4 = 0;
        row.tp = tp;
    }
    return rows;
}

// One row a minute, so the time alone tells the rows of a feeder apart.
std::list<DMultim> instantValues(int feeder, int count, long from = kWritesStart) {
    std::list<DMultim> rows;
    for (int i = 0; i < count; ++i) {
        DMultim& row = rows.emplace_back();
        row.idFiders = feeder;
        row.dt = static_cast<int32_t>(from + i * 60);
        row.ELM = 1;
        row.FREQ = 49.99f;
        row.UA = row.UB = row.UC = 230.1234567f;
        row.IA = row.IB = row.IC = 5.5f;
    }
    return rows;
}

std::list<DJournal> events(int feeder, int count, long from = kWritesStart) {
    std::list<DJournal> rows;
    // The codes repeat after 40 rows but the times do not: row 40 has code 1 again, 40 seconds
    // after row 0.
    for (int i = 0; i < count; ++i) rows.push_back({feeder, static_cast<int32_t>(from + i), 1 + i % 40});
    return rows;
}

// Writes a float the way printf('%.6f') does in SQL, so that both sides can be compared as text.
// The largest float takes 39 digits, a point and six decimals, which with a sign still fits the 64
// bytes.
std::string sixDecimals(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(value));
    return text;
}

}  // namespace

// --- storing lists ----------------------------------------------------------

TEST_F(DBManTest, StoresTenThousandProfileRowsInOneCallRoundedToSixDecimals) {
    auto rows = profile(3, 10000);
    // The sum is taken from the list itself, because 2500 intervals are not a whole number of
    // 48-interval days. The other totals follow from the generator: 10000 rows of rcode 100 make
    // 1000000.
    long indexSum = 0;
    for (const DGR& row : rows) indexSum += row.Ind;
    ASSERT_EQ(dbman.AddDGR(&rows, db), 1);
    EXPECT_EQ(shell("select count(*), sum(Ind), min(Dr), max(Dr), sum(rcode) from d_GR where idFiders = 3;"),
              "10000|" + std::to_string(indexSum) + "|1|4|1000000");
    // Every stored real reads back with at most six decimals.
    const char* longer = "length(cast(%1$s as text)) - instr(cast(%1$s as text), '.') > 6";
    char check[256];
    // The form %1$s uses the one argument twice, so a single column name fills both places. The
    // condition counts the characters after the point: '0.123457' has 8 characters with the point
    // at 2, which leaves 6 and passes.
    std::snprintf(check, sizeof check, longer, "VAL");
    std::string sql = std::string("select count(*) from d_GR where ") + check;
    std::snprintf(check, sizeof check, longer, "VAL_POKAZ");
    EXPECT_EQ(shell(sql + " or " + check + ";"), "0");
    // And they are the driver's values.
    const DGR& sample = *std::next(rows.begin(), 4321);
    EXPECT_EQ(shell("select printf('%.6f|%.6f', VAL, VAL_POKAZ) from d_GR where DT = " + std::to_string(sample.DT) +
                    " and Dr = " + std::to_string(sample.Dr) + ";"),
              sixDecimals(sample.VAL) + "|" + sixDecimals(sample.VAL_POKAZ));
}

// A float and the text the shell prints for it once stored. The float nearest to 123456.789 is
// 123456.7890625, hence the stored 123456.789063, and 4e-7 lies below half of the last decimal
// kept, so it becomes 0.0.
struct RoundingCase {
    float value;
    const char* stored;
};

TEST_F(DBManTest, RoundsRealsToSixDecimalPlaces) {
    const RoundingCase cases[] = {
        {1.1f, "1.1"}, {0.1234567f, "0.123457"}, {123456.789f, "123456.789063"}, {-2.5f, "-2.5"}, {4e-7f, "0.0"},
    };
    int id = 0;
    for (const auto& c : cases) {
        DGR row{};
        row.idFiders = 1;
        // Each case gets a time of its own. With a shared one, the second row would count as
        // already stored and the query would find the first case's value.
        row.DT = ++id;
        row.VAL = c.value;
        // The overload for a single row answers 0 on success, while the one for a list answers 1.
        ASSERT_EQ(dbman.AddDGR(&row, db), 0);
        EXPECT_EQ(shell("select VAL from d_GR where DT = " + std::to_string(id) + ";"), c.stored) << c.value;
    }
}

TEST_F(DBManTest, CountsRowsAlreadyStoredAsStoredAndLogsNothing) {
    auto first = profile(5, 96);
    ASSERT_EQ(dbman.AddDGR(&first, db), 1);
    EXPECT_EQ(dbman.AddDGR(&first, db), 1);
    // The first list covers intervals 0 to 23 and this one 12 to 59, so they share 12 intervals,
    // which is 48 rows: 96 + 192 - 48 = 240 rows in the end.
    auto overlapping = profile(5, 192, kWritesStart + 12 * 1800);  // half already stored
    EXPECT_EQ(dbman.AddDGR(&overlapping, db), 1);
    EXPECT_EQ(shell("select count(*) from d_GR;"), std::to_string(96 + 192 - 48));
    EXPECT_EQ(logText(), "");
}

// Makes the insert of the row after the first `rowsBefore` rows of feeder 9 fail
// with an error that leaves the transaction open, as a statement error does.
std::string failingRowTrigger(const std::string& table, int rowsBefore) {
    // The smallest 64-bit integer has no positive counterpart, so SQLite's abs() stops with
    // "integer overflow", the text the log is searched for. Only rows of feeder 9 are counted:
    // with rowsBefore = 500, its first 500 rows go in and the 501st fails, whatever other feeders
    // have stored.
    return "create trigger fail_row before insert on " + table + " when new.idFiders = 9 and (select count(*) from " +
           table + " where idFiders = 9) = " + std::to_string(rowsBefore) +
           " begin select abs(-9223372036854775808); end;";
}

// Leaves the file a few pages of room, so a list fills it part-way through.
void limitPages(DBMan& dbman, sqlite3* db, const std::string& pageCount) {
    // SQLite keeps max_page_count per connection and not in the file. The limit therefore has to
    // be set on the connection under test, and the shell can still write to the same file.
    const std::string pragma = "PRAGMA max_page_count = " + std::to_string(std::stoi(pageCount) + 4) + ";";
    ASSERT_EQ(dbman.ExecQry(pragma.c_str(), db), 0);
}

// A table and a call that stores 1000 rows of feeder 9 in it. The list is built anew at each call,
// so the second store offers the same rows as the one that failed.
struct WriterCase {
    const char* table;
    std::function<int(DBMan&, sqlite3*)> store1000;
};

TEST_F(DBManTest, AFailedRowInTheMiddleOfAListLeavesNoRowOfIt) {
    const WriterCase cases[] = {
        {"d_GR", [](DBMan& m, sqlite3* db) { auto rows = profile(9, 1000); return m.AddDGR(&rows, db); }},
        {"d_AUTOREAD",
         [](DBMan& m, sqlite3* db) { auto rows = readings(9, kWritesStart, 0, 1000); return m.AddDAutoread(&rows, db); }},
        {"d_multim", [](DBMan& m, sqlite3* db) { auto rows = instantValues(9, 1000); return m.AddDMultim(&rows, db); }},
        {"d_Jurnal", [](DBMan& m, sqlite3* db) { auto rows = events(9, 1000); return m.AddDJournal(&rows, db); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const std::string table = c.table;
        // The row of feeder 1 is stored before the list, so a count of 1 afterwards shows that the
        // rollback took back the list's rows and nothing else.
        shell("insert into " + table + " (idFiders) values (1);" + failingRowTrigger(table, 500));
        EXPECT_EQ(c.store1000(dbman, db), -1);
        EXPECT_EQ(shell("select count(*) from " + table + ";"), "1");
        EXPECT_NE(logText().find("SQL exec error (pid=" + kWritersPid + "): rc=1: integer overflow"), std::string::npos);
        // Rolled back: the connection keeps no lock, so another process writes.
        shell("drop trigger fail_row; insert into " + table + " (idFiders) values (2);");
        // The same connection can store again, which it could not do with the failed transaction
        // still open. The 1000 rows and the two put in by the shell make 1002.
        EXPECT_EQ(c.store1000(dbman, db), 1);
        EXPECT_EQ(shell("select count(*) from " + table + ";"), "1002");
    }
}

TEST_F(DBManTest, AFullFileInTheMiddleOfAListLeavesNoRowOfIt) {
    // This row goes in before the pages are counted, so the room left is measured with it in the
    // file.
    shell("insert into d_GR (idFiders) values (1);");
    limitPages(dbman, db, shell("PRAGMA page_count;"));
    auto rows = profile(9, 5000);
    EXPECT_EQ(dbman.AddDGR(&rows, db), -1);
    EXPECT_EQ(shell("select count(*) from d_GR;"), "1");
    // On a full file SQLite may roll back the whole transaction by itself, while an error such as
    // the trigger's leaves it open. The layer has to come out of both with no row of the list kept
    // and no transaction left.
    EXPECT_NE(logText().find("SQL exec error (pid=" + kWritersPid + "): rc=13: database or disk is full"), std::string::npos);
    shell("insert into d_GR (idFiders) values (2);");
    // The connection still has the low limit, so it must be raised before the same list can go in:
    // 5000 rows and the shell's two make 5002.
    ASSERT_EQ(dbman.ExecQry("PRAGMA max_page_count = 1000000;", db), 0);
    EXPECT_EQ(dbman.AddDGR(&rows, db), 1);
    EXPECT_EQ(shell("select count(*) from d_GR;"), "5002");
}

TEST_F(DBManTest, AFailedCommitIsRolledBackSoNoWriteLockIsKept) {
    FakeClock clock(kWritesStart);
    auto rows = profile(4, 96);
    {
        // An open read leaves the inserts possible but not the commit, which needs the file to
        // itself. So the lock is met at the last step, with all rows already written inside the
        // transaction.
        ShellLock reader(dbPath, "BEGIN; select count(*) from d_GR;");
        EXPECT_EQ(dbman.AddDGR(&rows, db), -1);
        // The commit is tried 60 times at 4000 ms a try, 240 seconds on the fake clock. The log
        // line counted below shows the same 60 tries.
        EXPECT_EQ(clock.totalSleptMs(), 60 * 4000);
    }
    const std::string log = logText();
    EXPECT_EQ(countOf(log, "[debug]: DBMan.    commit;\r\n"), 60u);
    // The reader has ended with its block, so a write lock left over from the failed commit would
    // be the one thing to stop this insert.
    EXPECT_EQ(shell("insert into d_GR (idFiders) values (1); select count(*) from d_GR;"), "1");
    EXPECT_EQ(dbman.AddDGR(&rows, db), 1);
    EXPECT_EQ(shell("select count(*) from d_GR;"), "97");
}

TEST_F(DBManTest, AStoreWaitsForAnotherProcessToEndItsExclusiveTransaction) {
    auto rows = profile(6, 192);
    ShellLock lock(dbPath, "BEGIN EXCLUSIVE;");
    // The clock is given the lock and lets it last 4100 ms of counted pauses, so the lock has to
    // be declared first and outlives the clock.
    LockLastingClock clock(kWritesStart, lock, 4000 + 100);  // past one try
    EXPECT_EQ(dbman.AddDGR(&rows, db), 1);
    // The lower bound shows that the store did not give up before the lock ended, the upper one
    // that it went on within 250 ms of that: between 4100 and 4350 ms in all.
    EXPECT_GE(clock.totalSleptMs(), 4000 + 100);
    EXPECT_LE(clock.totalSleptMs(), 4000 + 100 + 250);
    EXPECT_NE(logText().find("[error]: DBMan.    SQL exec error (BUSY) (pid=" + kWritersPid +
                             "): rc=5: database is locked. Initiate wait...\r\n"),
              std::string::npos);
    lock.release();
    EXPECT_EQ(shell("select count(*) from d_GR;"), "192");
}

// The 120 s are time that passed, however the box's clock is set meanwhile.
TEST_F(DBManTest, GivesUpWhenTheTransactionCannotBeginFor120Seconds) {
    // Were the limit measured by the time of day, an hour forward would end the wait at once and
    // an hour back would stretch it by that hour. The total must be the same for all three steps.
    for (const long step : {0L, 3600L, -3600L}) {
        SCOPED_TRACE("clock set by " + std::to_string(step) + " s");
        ClockSetAtFirstPause clock(kWritesStart, step);
        // SQLite does not nest transactions, so each begin of the store fails for as long as this
        // one is open.
        ASSERT_EQ(dbman.ExecQry("begin;", db), 0);  // a transaction left open on the connection
        auto rows = profile(2, 8);
        EXPECT_EQ(dbman.AddDGR(&rows, db), -1);
        EXPECT_EQ(clock.totalSleptMs(), 121 * 1000);
        // The store must leave the transaction it did not begin to its owner. It is ended here, or
        // the begin of the next round would fail.
        ASSERT_EQ(dbman.ExecQry("ROLLBACK;", db), 0);
        EXPECT_EQ(shell("select count(*) from d_GR;"), "0");
    }
}

TEST_F(DBManTest, AnEmptyListIsStoredWithoutATransaction) {
    FakeClock clock(kWritesStart);
    // With the file held by another program, any statement that needed it would have to pause. A
    // total of 0 ms therefore shows that an empty list is answered without going to the file.
    ShellLock lock(dbPath, "BEGIN EXCLUSIVE;");
    std::list<DGR> noRows;
    std::list<DAutoread> noReadings;
    std::list<DMultim> noValues;
    std::list<DJournal> noEvents;
    EXPECT_EQ(dbman.AddDGR(&noRows, db), 1);
    EXPECT_EQ(dbman.AddDAutoread(&noReadings, db), 1);
    EXPECT_EQ(dbman.AddDMultim(&noValues, db), 1);
    EXPECT_EQ(dbman.AddDJournal(&noEvents, db), 1);
    EXPECT_EQ(clock.totalSleptMs(), 0);
    // The cast picks the overload for lists, since a bare nullptr fits the one for a single row as
    // well. A missing list is refused, unlike an empty one.
    EXPECT_EQ(dbman.AddDGR(static_cast<std::list<DGR>*>(nullptr), db), -1);
    auto rows = profile(1, 4);
    // A missing connection is refused at once: the total slept is still 0 after it.
    EXPECT_EQ(dbman.AddDGR(&rows, nullptr), -1);
    EXPECT_EQ(clock.totalSleptMs(), 0);
}

// --- current readings -------------------------------------------------------

class CurrentReadings : public DBManTest {
protected:
    // Feeder 7 starts with one row of history and two current ones. Feeder 8 has a current one
    // that must survive whatever is done to feeder 7.
    CurrentReadings() {
        shell("insert into d_AUTOREAD (idFiders, DT, Dr, Zn1, tp) values "
              "(7, 500, 1, 1, 0), (7, 1000, 1, 2, 1), (7, 1000, 2, 3, 1), (8, 1000, 1, 4, 1);");
    }
    std::string feederRows() const {
        // Lists the feeder's rows as time:tp, history first; at the start that is "500:0 1000:1
        // 1000:1". The order comes from the inner select, because group_concat has none of its
        // own.
        return shell("select group_concat(DT || ':' || tp, ' ') from "
                     "(select DT, tp from d_AUTOREAD where idFiders = 7 order by tp, DT, Dr);");
    }
};

TEST_F(CurrentReadings, AreReplacedByTheStoredOnesOfTheirFeeder) {
    auto rows = readings(7, 2000, 1);
    // A mixed list: four current readings at 2000 and one of history at 1500. The two current rows
    // at 1000 give way to the four new ones, while the history at 500 stays and gains the one at
    // 1500.
    rows.splice(rows.end(), readings(7, 1500, 0, 1));
    ASSERT_EQ(dbman.AddDAutoread(&rows, db), 1);
    EXPECT_EQ(feederRows(), "500:0 1500:0 2000:1 2000:1 2000:1 2000:1");
    EXPECT_EQ(shell("select count(*) from d_AUTOREAD where idFiders = 8 and tp = 1;"), "1");
}

TEST_F(CurrentReadings, StayWhenTheStoreFails) {
    auto rows = readings(7, 2000, 1);
    // Feeder 7's new current readings come first and the failure is set for feeder 9's fifth row.
    // The replacement is thus part of a store that fails later, and must be undone with it.
    rows.splice(rows.end(), readings(9, kWritesStart, 0, 8));
    shell(failingRowTrigger("d_AUTOREAD", 4));
    EXPECT_EQ(dbman.AddDAutoread(&rows, db), -1);
    EXPECT_EQ(feederRows(), "500:0 1000:1 1000:1");
    // Without the trigger, the second failure can come from the full file alone, so both kinds of
    // error are shown to keep the old current readings.
    shell("drop trigger fail_row;");
    limitPages(dbman, db, shell("PRAGMA page_count;"));
    rows.splice(rows.end(), readings(9, kWritesStart, 0, 5000));
    EXPECT_EQ(dbman.AddDAutoread(&rows, db), -1);
    EXPECT_EQ(feederRows(), "500:0 1000:1 1000:1");
}

TEST_F(CurrentReadings, AreDeletedAloneOnRequest) {
    // Deletes by feeder and tp together: feeder 7 keeps its history and feeder 8 its current
    // reading.
    EXPECT_EQ(dbman.DelOldCurrentAutoread(db, 7), 0);
    EXPECT_EQ(feederRows(), "500:0");
    EXPECT_EQ(shell("select count(*) from d_AUTOREAD where idFiders = 8;"), "1");
}

// --- one row at a time ------------------------------------------------------

TEST_F(DBManTest, StoresOneRowOfEachKindAndRefusesNone) {
    DGR profileRow{1, 1800, 1, 1, 2.5f, 100, 10.25f};
    DAutoread reading{1, 0, 1, 100.5f, 50.25f, 50.25f, 0, 0};
    DMultim values{};
    values.idFiders = 1;
    values.dt = 60;
    values.ELM = 1;
    values.PHANGC = 240.5f;
    DJournal event{1, 30, 12};
    // The connection is a parameter, so that each call can be made with the real one and with
    // none.
    const std::function<int(sqlite3*)> stores[] = {
        [&](sqlite3* c) { return dbman.AddDGR(&profileRow, c); },
        [&](sqlite3* c) { return dbman.AddDAutoread(&reading, c); },
        [&](sqlite3* c) { return dbman.AddDMultim(&values, c); },
        [&](sqlite3* c) { return dbman.AddDJournal(&event, c); },
    };
    for (const auto& store : stores) {
        EXPECT_EQ(store(db), 0);
        EXPECT_EQ(store(db), 0);  // the same row again counts as stored
        EXPECT_EQ(store(nullptr), -1);
    }
    // One line per table shows that the repeated store added no second row. For three of the
    // tables select * follows the order of the table's columns, so a change of the layout shows
    // here too.
    EXPECT_EQ(shell("select * from d_GR; select * from d_AUTOREAD; select idFiders, dt, ELM, PHANGC from d_multim; "
                    "select * from d_Jurnal;"),
              "1|1800|1|2.5|100|10.25|1\n1|0|1|100.5|50.25|50.25|0.0|0\n1|60|1|240.5\n1|30|12");
    EXPECT_EQ(dbman.AddDGR(static_cast<DGR*>(nullptr), db), -1);
    EXPECT_EQ(dbman.AddDAutoread(static_cast<DAutoread*>(nullptr), db), -1);
    EXPECT_EQ(dbman.AddDMultim(static_cast<DMultim*>(nullptr), db), -1);
    EXPECT_EQ(dbman.AddDJournal(static_cast<DJournal*>(nullptr), db), -1);
}

// --- configuration writes ---------------------------------------------------

TEST_F(DBManTest, WritesTheLastConnectionOfATableAndThePeriodOfAPort) {
    // The three rows differ in idSchet or idTable, so an update that matched on one of them alone
    // would change a second row. Only the row (4, 1) may take the new time.
    shell("insert into t_schetextparam (idSchet, idTable, lastconn) values (4, 0, 1), (4, 1, 1), (5, 0, 1);"
          "insert into t_Ports (idPorts, Period) values (2, 30);");
    SchetExtParam ext;
    ext.idTable = 1;
    ext.lastconn = 1700000123;
    EXPECT_EQ(dbman.updateExtParam(db, 4, ext), 0);
    EXPECT_EQ(dbman.updateExtParam(nullptr, 4, ext), -1);
    EXPECT_EQ(dbman.updatePortPeriod(db, 2, 15), 0);
    EXPECT_EQ(shell("select group_concat(lastconn, ' ') from t_schetextparam; select Period from t_Ports;"),
              "1 1700000123 1\n15");
}

// --- old data ---------------------------------------------------------------

TEST_F(DBManTest, ClearsOnlyDataOlderThanTheKeptDepth) {
    // The rows are 11 days, 9 days and 10 minutes old. A depth of 10 takes the first and a depth
    // of 1 the first two. A depth that is missing, empty, zero, negative or no number deletes
    // nothing, and " 10 days" counts as 10.
    FakeClock clock(kWritesStart);
    const std::string old = std::to_string(kWritesStart - 11 * kDay);
    const std::string recent = std::to_string(kWritesStart - 9 * kDay);
    const std::string latest = std::to_string(kWritesStart - 600);
    struct DepthCase {
        const char* value;  // null: no DATABASE_DEEP row
        long clockAhead;    // how far the clock runs ahead of the data
        const char* left;   // rows left in d_GR, d_AUTOREAD, d_Jurnal, d_multim
    };
    const DepthCase cases[] = {
        {nullptr, 0, "3|3|3|3"}, {"", 0, "3|3|3|3"}, {"0", 0, "3|3|3|3"}, {"-5", 0, "3|3|3|3"},
        {"abc", 0, "3|3|3|3"},   {"10", 0, "2|2|2|2"}, {" 10 days", 0, "2|2|2|2"},
        // A clock two years ahead: only what is old against the newest row goes.
        {"10", 730 * kDay, "2|2|2|2"},
        {"1", 730 * kDay, "1|1|1|1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value ? c.value : "(no row)") + " ahead " + std::to_string(c.clockAhead));
        clock.set(kWritesStart + c.clockAhead);
        // All cases share one file, so the depth and the rows of the case before are cleared
        // first.
        std::string setup = "delete from t_SysParam; delete from d_GR; delete from d_AUTOREAD; "
                            "delete from d_Jurnal; delete from d_multim;";
        for (const std::string& t : {old, recent, latest}) {
            setup += "insert into d_GR (idFiders, DT, Dr) values (1, " + t + ", 1);"
                     "insert into d_AUTOREAD (idFiders, DT, Dr, tp) values (1, " + t + ", 1, 0);"
                     "insert into d_Jurnal (idFiders, dt, IDSOB) values (1, " + t + ", 1);"
                     "insert into d_multim (idFiders, dt) values (1, " + t + ");";
        }
        if (c.value) setup += std::string("insert into t_SysParam (ParamName, Val) values ('DATABASE_DEEP', '") +
                              c.value + "');";
        shell(setup);
        clearOldDataByTheRows(dbman, db);
        EXPECT_EQ(shell("select (select count(*) from d_GR), (select count(*) from d_AUTOREAD), "
                        "(select count(*) from d_Jurnal), (select count(*) from d_multim);"),
                  c.left);
        // The count alone does not tell which row went, so the oldest one left must be the one of
        // 9 days. The text is made a std::string because comparing two char pointers would compare
        // addresses.
        if (std::string(c.left) == "2|2|2|2") {
            EXPECT_EQ(shell("select min(DT) from d_GR;"), recent);
        }
    }
}

// The depth is a number of whole dates kept before today's: after the 23
// hours of a spring change the cut is still the midnight two dates back, and
// a day is past the kept ones exactly when its rows are gone.
TEST_F(DBManTest, TheKeptDepthIsWholeDatesBeforeToday) {
    // The zone has to be set before the first local time is worked out. In 2024 its clocks go
    // forward on 31 March, between the kept dates and today.
    testing_support::PinnedTimeZone eet{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    const long now = testing_support::localTime(2024, 4, 1, 12, 0);
    FakeClock clock(now);
    // The 31st has 23 hours, so going back 48 hours from midnight on 1 April would land at 23:00
    // on the 29th and keep this row of 23:30. Counted in dates, the cut is midnight on the 30th:
    // this row goes, and the one exactly at midnight stays.
    const long evening = testing_support::localTime(2024, 3, 29, 23, 30);
    const long midnight = testing_support::localTime(2024, 3, 30);
    const long morning = testing_support::localTime(2024, 3, 30, 10, 30);
    std::string setup = "insert into t_SysParam (ParamName, Val) values ('DATABASE_DEEP', '2');"
                        "insert into d_Jurnal (idFiders, dt, IDSOB) values (1, " + std::to_string(now - 600) + ", 1);";
    for (const long t : {evening, midnight, morning})
        setup += "insert into d_GR (idFiders, DT, Dr) values (1, " + std::to_string(t) + ", 1);";
    shell(setup);
    clearOldDataByTheRows(dbman, db);
    EXPECT_EQ(shell("select group_concat(DT) from (select DT from d_GR order by DT);"),
              std::to_string(midnight) + "," + std::to_string(morning));
    // The same question put to the date itself, fed with one row's time instead of the data base:
    // with a depth of 2, the 29th is past and the 30th is not, which matches the rows left above.
    tools::TrustedDate date("", nullptr);
    date.witnessRows(testing_support::meterNo(1), now - 600);
    EXPECT_TRUE(date.pastDepth(testing_support::localTime(2024, 3, 29), 2));
    EXPECT_FALSE(date.pastDepth(midnight, 2));
}

// The clean-up walks each table's feeders along its (idFiders, time) key,
// and the profile's channels along its channel key: a file made with indexes
// on time alone, one without, and files whose profile is keyed by time, with
// the channel index or without, lose the same rows; feeders with gaps between
// their numbers and rows without a feeder or a channel included.
TEST_F(DBManTest, ClearsOldDataOfEveryFeederWithOrWithoutIndexesOnTimeAlone) {
    const long newest = kWritesStart - 600;
    FakeClock clock(newest + 730 * kDay);  // a clock far ahead: the newest row bounds the cut-off
    const std::string old = std::to_string(newest - 11 * kDay);
    const std::string recent = std::to_string(newest - 9 * kDay);
    const struct {
        const char* what;
        std::string layout;
    } files[] = {{"as the schema makes it", ""},
                 {"with indexes on time alone", createOldTimeIndexes()},
                 {"its profile keyed by time, with the channel index", fixture::earlierProfileKeys(true)},
                 {"its profile keyed by time, without the channel index", fixture::earlierProfileKeys(false)}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.what);
        // The rounds use one file in turn, so the rows of the last one are removed before the
        // layout is changed and new ones are put in.
        std::string setup = "delete from d_GR; delete from d_AUTOREAD; delete from d_Jurnal; delete from d_multim;"
                            "delete from t_SysParam; insert into t_SysParam (ParamName, Val) "
                            "values ('DATABASE_DEEP', '10');" + file.layout;
        // The feeders are neither in order nor next to each other, and "null" goes into the SQL
        // without quotes, so it stores a real NULL.
        for (const char* feeder : {"3", "1", "250", "null"})
            for (const std::string& t : {old, recent}) {
                setup += std::string("insert into d_GR (idFiders, DT, Dr) values (") + feeder + ", " + t + ", 1), (" +
                         feeder + ", " + t + ", 3), (" + feeder + ", " + t + ", null);" +
                         "insert into d_AUTOREAD (idFiders, DT, Dr, tp) values (" + feeder + ", " + t + ", 1, 0);" +
                         "insert into d_Jurnal (idFiders, dt, IDSOB) values (" + feeder + ", " + t + ", 1);" +
                         "insert into d_multim (idFiders, dt) values (" + feeder + ", " + t + ");";
            }
        // The newest row of all is one feeder's event.
        setup += "insert into d_Jurnal (idFiders, dt, IDSOB) values (250, " + std::to_string(newest) + ", 2);";
        shell(setup);
        clearOldDataByTheRows(dbman, db);
        for (const std::string table : {"d_GR", "d_AUTOREAD", "d_Jurnal", "d_multim"}) {
            EXPECT_EQ(shell("select count(*) from " + table + " where dt < " + recent + ";"), "0") << table;
            // SQLite sorts NULL before numbers, which is why the rows without a feeder lead the
            // list.
            EXPECT_EQ(shell("select group_concat(ifnull(idFiders, 'null')) from (select distinct idFiders from " +
                            table + " where dt = " + recent + " order by idFiders);"),
                      "null,1,3,250")
                << table;
        }
        EXPECT_EQ(shell("select group_concat(ifnull(Dr, 'null')) from (select distinct Dr from d_GR order by Dr);"),
                  "null,1,3");
        // Four feeders with three channel values each, at the one time that was kept, make 12
        // rows.
        EXPECT_EQ(shell("select count(*) from d_GR;"), "12");
    }
}

// A row without a feeder counts for the newest row too: with a clock far
// ahead, the cut-off is the depth before it, not before a feeder's newest.
TEST_F(DBManTest, ARowWithoutAFeederCanBeTheNewestThatBoundsTheCutOff) {
    const long newest = kWritesStart - 600;
    FakeClock clock(newest + 730 * kDay);
    // Passing over the row without a feeder would make the one of 9 days the newest. The cut would
    // then fall 19 days back and the row of 15 days would stay, where it has to go.
    shell("insert into t_SysParam (ParamName, Val) values ('DATABASE_DEEP', '10');"
          "insert into d_GR (idFiders, DT, Dr) values (1, " + std::to_string(newest - 15 * kDay) + ", 1);"
          "insert into d_GR (idFiders, DT, Dr) values (1, " + std::to_string(newest - 9 * kDay) + ", 1);"
          "insert into d_GR (idFiders, DT, Dr) values (null, " + std::to_string(newest) + ", 1);");
    clearOldDataByTheRows(dbman, db);
    EXPECT_EQ(shell("select group_concat(DT) from (select DT from d_GR order by DT);"),
              std::to_string(newest - 9 * kDay) + "," + std::to_string(newest));
}

// The newest row bounds the cut-off: when it cannot be read, nothing goes.
TEST_F(DBManTest, ClearsNothingWhenTheNewestRowCannotBeRead) {
    FakeClock clock(kWritesStart);
    // The renamed column makes the look for the newest event fail, while d_GR can still be read.
    // Its row is 20 days old and past the depth of 10, so it stays only because one failed look
    // stops the whole clearing.
    shell("insert into t_SysParam (ParamName, Val) values ('DATABASE_DEEP', '10');"
          "insert into d_GR (idFiders, DT, Dr) values (1, " + std::to_string(kWritesStart - 20 * kDay) + ", 1);"
          "alter table d_Jurnal rename column dt to dt_moved;");
    clearOldDataByTheRows(dbman, db);
    EXPECT_EQ(shell("select count(*) from d_GR;"), "1");
}

// Another program holds the data base past the layer's waits, at every look:
// the clean-up deletes nothing and says so, as Pollmaster says it, once for
// the run of failures; a clean-up that worked ends the run, and the next
// lock is said again.
TEST_F(DBManTest, AClearingThatCannotReadWhatIsKeptDeletesNothingAndIsSaidOnceARunOfFailures) {
    FakeClock clock(kWritesStart);
    shell("insert into t_SysParam (ParamName, Val) values ('DATABASE_DEEP', '10');"
          "insert into d_GR (idFiders, DT, Dr) values (1, " + std::to_string(kWritesStart - 20 * kDay) + ", 1);"
          "insert into d_GR (idFiders, DT, Dr) values (1, " + std::to_string(kWritesStart - 600) + ", 1);");
    // The date is fed directly and not from the data base, so what fails under the lock is the
    // clearing's own reading and not the lack of a date.
    tools::TrustedDate date("", nullptr);
    date.witnessRows(testing_support::meterNo(1), kWritesStart - 600);
    std::vector<std::string> said;
    tools::FailedReads reads([&](const std::string& text, tools::TypeMessage type) {
        said.push_back(std::to_string(type) + " " + text);
    });
    // Each result is noted, good or bad, since a good one is what ends a run of failures and lets
    // the next one be said.
    const auto clear = [&] {
        const bool cleared = dbman.clearOldData(db, date);
        reads.note(cleared, "what the data base keeps", "no old data is deleted");
        return cleared;
    };
    // The fixed start of the message. The reason follows in the brackets, and rfind with position
    // 0 tests that the message begins with this text.
    const std::string line = std::to_string(tools::MSG_ERROR) + " Can't read what the data base keeps from the data base (";
    {
        ShellLock lock(dbPath, "BEGIN EXCLUSIVE;");
        for (int look = 0; look < 3; ++look) EXPECT_FALSE(clear()) << look;
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind(line, 0), 0u) << said[0];
    EXPECT_NE(said[0].find("database is locked"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("); no old data is deleted"), std::string::npos) << said[0];
    EXPECT_EQ(shell("select count(*) from d_GR;"), "2");
    // The lock ended with its block: the clearing works, takes the row of 20 days and leaves one.
    // The two failures after it form a new run, so they add one message, not two.
    EXPECT_TRUE(clear());
    EXPECT_EQ(shell("select count(*) from d_GR;"), "1");
    ShellLock again(dbPath, "BEGIN EXCLUSIVE;");
    EXPECT_FALSE(clear());
    EXPECT_FALSE(clear());
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1].rfind(line, 0), 0u) << said[1];
}

// A file without the channel keys, locked by another program when the
// polling supervisor starts: the keys are tried again while it runs, each
// failure said at error level with the wait before the next try, which
// doubles up to an hour; no try comes before its time, and once the lock is
// gone the next try makes them.
TEST_F(DBManTest, ChannelKeysThatCouldNotBeMadeAreTriedAgainWhileRunningAfterAGrowingWait) {
    // Takes away both channel keys, the profile's and that of d_AUTOREAD, and has to come before
    // the lock, which would keep the shell out as well.
    shell(fixture::earlierProfileKeys(false) + "DROP INDEX d_AUTOREAD_channel;");
    FakeClock clock(kWritesStart);
    ShellLock lock(dbPath, "BEGIN EXCLUSIVE;");
    ChannelKeys keys;
    size_t failures = 0;
    // The wait doubles from 60 s up to 1920 s; the next would be 3840 s and is held at 3600 s,
    // where it stays.
    for (const long wait : {60L, 120L, 240L, 480L, 960L, 1920L, 3600L, 3600L}) {
        SCOPED_TRACE(wait);
        ASSERT_TRUE(keys.due());
        keys.add(dbman, db);
        ++failures;
        // Both keys, at error level.
        const std::string log = logText();
        // Each try fails for two keys and the log is never emptied, so the count grows by two a
        // round. A shorter wait appears in one round only; the longest first appears at the
        // seventh failure, so there are two lines of it then and four after the eighth.
        EXPECT_EQ(countOf(log, "; next try in "), 2 * failures) << log;
        EXPECT_EQ(countOf(log, "; next try in " + std::to_string(wait) + " s\r\n"),
                  wait == ChannelKeys::kLongestWait ? 2 * (failures - 6) : 2u)
            << log;
        EXPECT_EQ(countOf(log, "[error]: DBMan.    Can't "), 2 * failures) << log;
        // Checks the wait from both sides: one second before its end no try is due, and the second
        // after that brings the next round's check, or the one after the loop, to true.
        clock.sleepMs(wait * 1000 - 1000);
        EXPECT_FALSE(keys.due());
        clock.sleepMs(1000);
    }
    lock.release();
    ASSERT_TRUE(keys.due());
    keys.add(dbman, db);
    EXPECT_EQ(shell("select group_concat(name) from (select name from sqlite_master where name like '%_channel' "
                    "order by name);"),
              "d_AUTOREAD_channel,d_GR_channel");
    EXPECT_NE(logText().find("Made index d_AUTOREAD_channel: the newest rows of a channel are sought without "
                             "walking its history"),
              std::string::npos);
    // Once both keys are made no further try comes due, even after 100 hours, far past the longest
    // wait.
    clock.sleepMs(100 * 3600 * 1000L);
    EXPECT_FALSE(keys.due());
}

// A file made now keys its profile once, by channel, and is given no second
// copy of the key; a file made before, keyed by time, is given the channel
// index unless it has one, whatever its name: what decides is the columns
// the file's keys lead with.
TEST_F(DBManTest, TheProfileIsGivenAChannelIndexOnlyWhenNoKeyOfItLeadsByChannel) {
    // The layouts are applied to one file in turn and the log is kept, so "made" is a running
    // total: the one index is made in the second round, and the two after it find a fitting key
    // and add none.
    const struct {
        const char* what;
        std::string layout;
        const char* keys;  // name:columns of each key of d_GR after the start
        size_t made;       // the channel indexes made so far
    } files[] = {
        {"as the schema makes it", "", "sqlite_autoindex_d_GR_1:idFiders,Dr,DT", 0},
        {"keyed by time, without the channel index", fixture::earlierProfileKeys(false),
         "d_GR_channel:idFiders,Dr,DT sqlite_autoindex_d_GR_1:idFiders,DT,Dr", 1},
        {"keyed by time, with the channel index", fixture::earlierProfileKeys(true),
         "d_GR_channel:idFiders,Dr,DT sqlite_autoindex_d_GR_1:idFiders,DT,Dr", 1},
        {"keyed by time, with a longer channel index of another name",
         fixture::earlierProfileKeys(false) + "CREATE INDEX d_GR_byChannel ON d_GR (idFiders, Dr, DT, Ind);",
         "d_GR_byChannel:idFiders,Dr,DT,Ind sqlite_autoindex_d_GR_1:idFiders,DT,Dr", 1},
    };
    // Two rows that must still be there after each change of layout and each index made.
    shell("INSERT INTO d_GR (idFiders, DT, Dr) VALUES (1, 1700000000, 1), (1, 1700000000, 2);");
    for (const auto& file : files) {
        SCOPED_TRACE(file.what);
        if (!file.layout.empty()) shell(file.layout);
        EXPECT_TRUE(dbman.addChannelIndexes(db, "next try later"));
        // Lists each index of d_GR with its columns in key order. The sqlite_autoindex name is the
        // one SQLite itself gives to the index behind a table's key.
        EXPECT_EQ(shell("SELECT group_concat(k, ' ') FROM (SELECT l.name || ':' || (SELECT group_concat(name) FROM "
                        "(SELECT name FROM pragma_index_info(l.name) ORDER BY seqno)) AS k FROM "
                        "pragma_index_list('d_GR') l ORDER BY l.name);"),
                  file.keys);
        EXPECT_EQ(countOf(logText(), "Made index d_GR_channel: "), file.made) << logText();
        EXPECT_EQ(countOf(logText(), "Made index d_AUTOREAD_channel: "), 0u) << logText();
        EXPECT_EQ(shell("SELECT count(*) FROM d_GR;"), "2");
    }
}

TEST_F(DBManTest, AScopedTransactionKeepsItsRowsOnlyWhenCommitted) {
    FakeClock clock(kWritesStart);
    {
        // The block ends without a commit, so the object's end must undo both inserts before the
        // shell counts. Leaving the block early through a failed ASSERT ends the object in the
        // same way.
        DBMan::Transaction transaction(dbman, db);
        ASSERT_TRUE(transaction.begun());
        ASSERT_EQ(dbman.ExecQry("insert into d_GR (idFiders) values (1);", db), 0);
        ASSERT_EQ(dbman.ExecQry("insert into d_GR (idFiders) values (2);", db), 0);
    }
    EXPECT_EQ(shell("select count(*) from d_GR;"), "0");
    {
        DBMan::Transaction transaction(dbman, db);
        ASSERT_EQ(dbman.ExecQry("insert into d_GR (idFiders) values (3);", db), 0);
        EXPECT_TRUE(transaction.commit());
        // A second commit has nothing left to commit and says so, and the row of the first one
        // stays.
        EXPECT_FALSE(transaction.commit());
    }
    EXPECT_EQ(shell("select group_concat(idFiders) from d_GR;"), "3");
}

TEST_F(DBManTest, AnImmediateTransactionHoldsOffOtherWritersUntilItEnds) {
    FakeClock clock(kWritesStart);
    // SQLite's locks stand between connections, so a second one in the same process is held off as
    // another program would be.
    sqlite3* other = dbman.OpenDB(dbPath);
    ASSERT_NE(other, nullptr);
    const char* insert = "insert into d_GR (idFiders) values (7);";
    {
        // Nothing is written inside this transaction. In SQLite a plain begin takes no lock until
        // its first statement needs one, so the other connection's insert fails here only because
        // Immediate takes the write lock at the start.
        DBMan::Transaction transaction(dbman, db, DBMan::Transaction::Mode::Immediate);
        ASSERT_TRUE(transaction.begun());
        EXPECT_EQ(dbman.ExecQryResult(insert, {}, other), DBMan::ExecResult::Failed);
    }
    // The block has ended without a commit, and that alone must free the write lock. The one row
    // counted below is this insert, the earlier try having stored nothing.
    EXPECT_EQ(dbman.ExecQryResult(insert, {}, other), DBMan::ExecResult::Done);
    dbman.CloseS3_DB(other);
    EXPECT_EQ(shell("select count(*) from d_GR;"), "1");
}
