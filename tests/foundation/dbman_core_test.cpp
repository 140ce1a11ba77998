/*
 * Exercises the data base layer on real SQLite files: binding the library, opening, executing,
 * querying, waiting for locks, logging and following a replaced file. The tests run statements
 * through the layer and compare its result with the status text, the log and what a separate shell
 * reads from the file. Waits are measured on a clock object set up before the call under test,
 * which in the lock tests is mostly handed the lock as well. Errors that waiting cannot cure must
 * return at once, while a locked file is tried again a limited number of times.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "dbman.h"
#include "dbman_fixture.h"
#include "sqlite_cli.h"
#include "sqlite_lock.h"
#include "temp_root.h"

using testing_support::DBManTest;
using testing_support::FakeClock;
using testing_support::ShellLock;
using testing_support::LockLastingClock;
using testing_support::LockReleasingClock;
using testing_support::countOf;
using testing_support::readValue;
using testing_support::TempDir;
using testing_support::sqliteLibraryPath;
using tools::DBMan;

namespace {

const std::string kStubDir = KESTROVA_BINARY_DIR "/tests/fixtures/";
// The layer puts the process id into its messages, and the tests run in that same process, so
// expected texts can be built from it.
const std::string kPid = std::to_string(getpid());
// The longest pause between two tries of a lock.
constexpr long kLongestStepMs = 25;
// A lock the code under test never sees ended.
constexpr long kForGood = std::numeric_limits<long>::max();

// Reads a query's rows through the layer; the first column of each goes to rows.
tools::RowsRead readAll(DBMan& dbman, sqlite3* db, const char* sql, const tools::SqlValues& values = {},
                        std::vector<std::string>* rows = nullptr) {
    // With rows left null the callback still runs for each row, but only the outcome is of
    // interest.
    return dbman.readEachRow(db, sql, values, [&](const tools::Statement& row) {
        if (rows) rows->push_back(row.getText(0));
    });
}

}  // namespace

// --- binding the library --------------------------------------------------

struct LibraryCase {
    std::string path;
    bool ready;
    std::string reason;  // a part of the loader's reason when not ready
};

// Goes through libraries that load, one that lacks a single entry point, one that is missing, and
// paths that are not absolute. A DBMan that is not ready must still be usable as an object: it
// gives its reason and refuses to open.
TEST(DBManLibrary, IsReadyOnlyWhenEveryEntryPointLoadsFromAnAbsolutePath) {
    TempDir dir;
    const std::string dbPath = dir.file("kestrova.db");
    testing_support::makeSchemaDb(dbPath);
    const LibraryCase cases[] = {
        {sqliteLibraryPath(), true, ""},
        {kStubDir + "sqlite_stub_complete.so", true, ""},
        {kStubDir + "sqlite_stub_without_finalize.so", false, "the library lacks sqlite3_finalize"},
        {dir.file("missing/libsqlite3.so.0"), false, dir.file("missing/libsqlite3.so.0") + ": cannot open"},
        // would be looked for along the library path
        {"libsqlite3.so.0", false, "the library path \"libsqlite3.so.0\" is not absolute"},
        {"", false, "is not absolute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // status is a static member shared by all DBMan objects, so a marker text is set first to
        // show whether this one writes to it.
        DBMan::status = "unchanged";
        DBMan dbman(c.path, dir.path() + "/");
        EXPECT_EQ(dbman.isReady(), c.ready);
        if (c.ready) EXPECT_EQ(dbman.loadFailure(), "");
        else EXPECT_NE(dbman.loadFailure().find(c.reason), std::string::npos) << dbman.loadFailure();
        if (!c.ready) {
            // The file exists and is a good data base, so the null can only come from the library
            // not being ready.
            EXPECT_EQ(dbman.OpenDB(dbPath), nullptr);
            EXPECT_EQ(DBMan::status, "unchanged");
        }
    }
}

// --- opening ----------------------------------------------------------------

TEST_F(DBManTest, OpensAnExistingFile) { EXPECT_NE(db, nullptr); }

TEST_F(DBManTest, NeverCreatesAMissingDataBaseFile) {
    DBMan::status = "unchanged";
    // Left to its defaults, SQLite would create a missing file, and would open a temporary data
    // base for an empty name. Both must give null here, with neither the status nor the log
    // touched.
    const std::string missing = dir.file("missing.db");
    EXPECT_EQ(dbman.OpenDB(missing), nullptr);
    EXPECT_EQ(dbman.OpenDB(""), nullptr);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(DBMan::status, "unchanged");
    EXPECT_EQ(logText(), "");
}

TEST_F(DBManTest, ReportsAFileTheLibraryCannotOpen) {
    // A directory exists, so unlike a missing path it gets as far as a reported failure: the
    // status carries the text and ends in a line feed.
    EXPECT_EQ(dbman.OpenDB(dir.path()), nullptr);
    EXPECT_EQ(DBMan::status.rfind("can't open database: ", 0), 0u) << DBMan::status;
    EXPECT_EQ(DBMan::status.back(), '\n');
}

// --- executing --------------------------------------------------------------

TEST_F(DBManTest, ExecutesWithBoundValuesThatNeverBecomeStatementText) {
    // Pasted into the statement, this text would close the string and drop d_GR. Bound to a
    // placeholder it is stored character for character, and the table is still there afterwards.
    const std::string hostile = "x'); drop table d_GR; --";
    ASSERT_EQ(dbman.ExecQry("insert into t_SysParam (ParamName, Val) values (?, ?);", {"NOTE", hostile}, db), 0);
    EXPECT_EQ(shell("select Val from t_SysParam where ParamName = 'NOTE';"), hostile);
    EXPECT_EQ(shell("select count(*) from sqlite_master where name = 'd_GR';"), "1");
}

TEST_F(DBManTest, CountsAConstraintRefusalAsDoneAndLogsNothing) {
    FakeClock clock(1700000000);
    const char* insert = "insert into d_Jurnal (idFiders, dt, IDSOB) values (?, ?, ?);";
    // The first insert sets up the clash; the two calls below repeat the same values and break a
    // uniqueness rule of the table.
    ASSERT_EQ(dbman.ExecQryResult(insert, {1, 100, 7}, db), DBMan::ExecResult::Done);
    DBMan::status = "unchanged";
    // ExecQry returns 0 for a refused row as it does for a stored one. A caller that has to tell
    // them apart needs ExecQryResult, which gives Refused.
    EXPECT_EQ(dbman.ExecQry(insert, {1, 100, 7}, db), 0);
    EXPECT_EQ(dbman.ExecQryResult(insert, {1, 100, 7}, db), DBMan::ExecResult::Refused);
    EXPECT_EQ(DBMan::status, "unchanged");
    EXPECT_EQ(logText(), "");
    EXPECT_EQ(shell("select count(*) from d_Jurnal;"), "1");
}

TEST_F(DBManTest, AnUpdateMatchingNoRowIsDone) {
    EXPECT_EQ(dbman.ExecQryResult("update t_Ports set Period = ? where idPorts = ?;", {5, 99}, db),
              DBMan::ExecResult::Done);
}

// A statement the layer must reject, the values bound to it, and a part of the status text
// expected for it.
struct BadStatement {
    const char* sql;
    tools::SqlValues values;
    const char* reason;
};

TEST_F(DBManTest, RefusesABadStatementAtOnceAndLogsItsTextWithoutValues) {
    FakeClock clock(1700000000);
    // The cases are an unknown table, a second statement after the first, one value for two
    // placeholders, and blank text. Values that could leak into the log all begin with "secret-",
    // so one search finds them.
    const BadStatement cases[] = {
        {"insert into nowhere values (?);", {"secret-1"}, "no such table: nowhere"},
        {"insert into t_SysParam (ParamName) values (?); delete from t_Ports;", {"secret-2"},
         "more than one statement"},
        {"insert into t_SysParam (ParamName, Val) values (?, ?);", {"secret-3"}, "do not match the placeholders"},
        {"   ", {}, "no statement"},
    };
    // This row would be lost if the delete hidden behind the first semicolon ever ran; the last
    // shell query still counts it.
    shell("insert into t_Ports (idPorts) values (1);");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(dbman.ExecQry(c.sql, c.values, db), -1);
        EXPECT_EQ(DBMan::status.rfind("SQL exec error (pid=" + kPid + "): rc=", 0), 0u) << DBMan::status;
        EXPECT_NE(DBMan::status.find(c.reason), std::string::npos) << DBMan::status;
    }
    // No pause at all: these errors stay the same however often the statement is tried.
    EXPECT_EQ(clock.totalSleptMs(), 0);
    // Read before the call on a null connection below, so the log holds the four table cases and
    // nothing else.
    const std::string log = logText();
    EXPECT_EQ(countOf(log, "[error]: DBMan.    SQL exec error (pid="), 4u) << log;
    EXPECT_EQ(countOf(log, "[debug]: DBMan.    insert into nowhere values (?);\r\n"), 1u) << log;
    // The statement is logged with its question marks, which is enough to find it without giving
    // away what was bound.
    EXPECT_EQ(log.find("secret-"), std::string::npos) << log;
    EXPECT_EQ(shell("select count(*) from t_SysParam; select count(*) from t_Ports;"), "0\n1");
    EXPECT_EQ(dbman.ExecQry("delete from t_Ports;", nullptr), -1);
}

TEST_F(DBManTest, ReturnsRowsOfAStatementRunForItsEffect) {
    EXPECT_EQ(dbman.ExecQry("PRAGMA user_version = 3;", db), 0);
    // Rows that come back from a statement run for its effect are not an error; the call still
    // returns 0.
    EXPECT_EQ(dbman.ExecQry("select 1 union select 2;", db), 0);
    EXPECT_EQ(shell("PRAGMA user_version;"), "3");
}

TEST_F(DBManTest, GivesUpOnAFileLockedForGoodAfterSixtyTriesOfFourSeconds) {
    ShellLock lock(dbPath, "BEGIN EXCLUSIVE;");
    LockLastingClock clock(1700000000, lock, kForGood);
    EXPECT_EQ(dbman.ExecQry("update t_Schet set Passw = ? where idSchet = ?;", {"pass-word", 1}, db), -1);
    // 60 tries of 4000 ms make 240000 ms. With no pause above 25 ms, each try looks at the lock at
    // least 160 times.
    EXPECT_EQ(clock.totalSleptMs(), 60 * 4000);
    EXPECT_LE(clock.longestPauseMs(), kLongestStepMs) << "the lock is tried again at every step";
    const std::string log = logText();
    EXPECT_EQ(countOf(log, "[error]: DBMan.    SQL exec error (BUSY) (pid=" + kPid +
                               "): rc=5: database is locked. Initiate wait...\r\n"),
              60u);
    // The statement text accompanies every failed try, so its count matches the 60 error lines,
    // and the bound password must be absent from all of them.
    EXPECT_EQ(countOf(log, "[debug]: DBMan.    update t_Schet set Passw = ? where idSchet = ?;\r\n"), 60u);
    EXPECT_EQ(log.find("pass-word"), std::string::npos);
}

// --- preparing queries ------------------------------------------------------

TEST_F(DBManTest, ReadsAQueryWithBoundValues) {
    shell("insert into t_SystemUSPD (idUSPD, NameUSPD) values (1, 'USPD one'), (2, 'USPD two');");
    std::vector<std::string> rows;
    EXPECT_EQ(readAll(dbman, db, "select NameUSPD from t_SystemUSPD where idUSPD = ?;", {2}, &rows),
              tools::RowsRead::Done);
    EXPECT_EQ(rows, std::vector<std::string>{"USPD two"});
}

TEST_F(DBManTest, FailsAQueryWithAnErrorInItsTextAtOnce) {
    FakeClock clock(1700000000);
    const std::string sql = "selec idPorts from t_Ports;";
    EXPECT_EQ(readAll(dbman, db, sql.c_str()), tools::RowsRead::Failed);
    // The status and the log line carry the same text, here with result code 1, SQLite's general
    // error.
    const std::string expected = "Error in SQL (pid=" + kPid + "): rc=1: SQL = " + sql + ". Exit with NULL result.";
    EXPECT_EQ(DBMan::status, expected);
    EXPECT_EQ(countOf(logText(), "[error]: DBMan.    " + expected + "\r\n"), 1u);
    EXPECT_EQ(clock.totalSleptMs(), 0);

    // Two statements in one text, more values than placeholders and a null connection fail in the
    // same way, none of them after a wait.
    EXPECT_EQ(readAll(dbman, db, "select 1; select 2;"), tools::RowsRead::Failed);
    EXPECT_EQ(readAll(dbman, db, "select ?;", {1, 2}), tools::RowsRead::Failed);
    EXPECT_EQ(readAll(dbman, nullptr, "select 1;"), tools::RowsRead::Failed);
    EXPECT_EQ(clock.totalSleptMs(), 0);
}

TEST_F(DBManTest, CutsTheStatusTo299Characters) {
    // The statement alone has 7 + 400 + 6 = 413 characters, so the message has to be cut. The cut
    // takes the end and keeps the beginning, where the kind of error and the process id stand.
    const std::string sql = "select " + std::string(400, 'x') + " from;";
    EXPECT_EQ(readAll(dbman, db, sql.c_str()), tools::RowsRead::Failed);
    EXPECT_EQ(DBMan::status.size(), 299u);
    EXPECT_EQ(DBMan::status.rfind("Error in SQL (pid=", 0), 0u);
}

TEST_F(DBManTest, GivesUpOnAQueryAfterTwentyTriesOfSevenSeconds) {
    ShellLock lock(dbPath, "BEGIN EXCLUSIVE;");
    LockLastingClock clock(1700000000, lock, kForGood);
    sqlite3* fresh = dbman.OpenDB(dbPath);  // has not read the schema yet
    // The result is Locked and not Failed, so a caller can tell a busy file from a faulty query.
    EXPECT_EQ(readAll(dbman, fresh, "select idPorts from t_Ports;"), tools::RowsRead::Locked);
    dbman.CloseS3_DB(fresh);
    // 20 tries of 7000 ms make 140000 ms. Each try logs one error line, and the debug line about
    // the null result comes once, after the last.
    EXPECT_EQ(clock.totalSleptMs(), 20 * 7000);
    EXPECT_LE(clock.longestPauseMs(), kLongestStepMs) << "the lock is tried again at every step";
    const std::string log = logText();
    EXPECT_EQ(countOf(log, "[error]: DBMan.    Can`t exec SQL (pid=" + kPid + "): rc=5: "), 20u) << log;
    EXPECT_EQ(countOf(log, "rc=5: database is locked. Initiate wait (7 sec)\r\n"), 20u)
        << "SQLite's own reason and the wait each try takes";
    EXPECT_EQ(countOf(log, "[debug]: DBMan.    SelectQry return NULL :( pid=" + kPid + "\r\n"), 1u);
}

// Such files do not heal while a query waits: twenty waits of seven seconds
// would only hold the caller for two minutes.
TEST(DBManFiles, AFileThatIsNoDataBaseOrIsDamagedFailsAtOnceWithSQLitesReason) {
    // make puts the faulty file at the given path; reason is the result code and text that SQLite
    // itself gives for it.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* reason;
    } cases[] = {
        {"not a data base", [](const std::string& path) { testing_support::writeFile(path, std::string(4096, 'x')); },
         "rc=26: file is not a database"},
        {"damaged schema page",
         [](const std::string& path) {
             testing_support::makeSchemaDb(path);
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             // The first 100 bytes are SQLite's file header and stay intact, so the file still
             // passes as a data base. What follows is the schema page's content, and overwriting
             // it gives code 11, where a file without the header gives 26.
             file.seekp(100);
             const std::string junk(1000, '\xff');
             file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         },
         "rc=11: database disk image is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("kestrova.db");
        c.make(path);
        FakeClock clock(1700000000);
        DBMan dbman(sqliteLibraryPath(), dir.path() + "/");
        sqlite3* db = dbman.OpenDB(path);
        ASSERT_NE(db, nullptr) << "SQLite reads the file only for the first query";
        EXPECT_EQ(readAll(dbman, db, "select idPorts from t_Ports;"), tools::RowsRead::Failed);
        // Statements take another way through the layer than queries, so they are checked as well;
        // the two calls together account for the two log lines expected below.
        EXPECT_EQ(dbman.ExecQry("insert into t_Ports (idPorts) values (?);", {4}, db), -1);
        dbman.CloseS3_DB(db);
        EXPECT_EQ(clock.totalSleptMs(), 0);
        std::string log;
        // Collects the log from wherever it lies below the directory, so the test does not depend
        // on the layout of the subdirectories.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            if (entry.path().filename() == "database.log") log += testing_support::readFile(entry.path());
        EXPECT_EQ(countOf(log, c.reason), 2u) << log;
        EXPECT_EQ(countOf(log, "Initiate wait"), 0u) << log;
    }
}

TEST_F(DBManTest, AQueryWaitsForALockGivenUpAfterItsFirstTry) {
    ShellLock lock(dbPath, "BEGIN EXCLUSIVE;");
    // The lock outlasts the first try of 7000 ms by 100 ms. So one wait is logged, the second try
    // succeeds, and the total may exceed 7100 ms by at most one pause of 25 ms.
    LockLastingClock clock(1700000000, lock, 7000 + 100);
    // Opening a locked file succeeds; the lock is first met by the query.
    sqlite3* fresh = dbman.OpenDB(dbPath);
    std::vector<std::string> rows;
    EXPECT_EQ(readAll(dbman, fresh, "select count(*) from t_Ports;", {}, &rows), tools::RowsRead::Done);
    EXPECT_EQ(rows, std::vector<std::string>{"0"});
    dbman.CloseS3_DB(fresh);
    EXPECT_GE(clock.totalSleptMs(), 7000 + 100);
    EXPECT_LE(clock.totalSleptMs(), 7000 + 100 + kLongestStepMs);
    EXPECT_EQ(countOf(logText(), "Initiate wait (7 sec)"), 1u) << logText();
    EXPECT_EQ(countOf(logText(), "[debug]: DBMan.    SelectQry wait result is ok :) pid=" + kPid + "\r\n"), 1u);
}

// Another process's lock of any length, also one just past the second SQLite
// waited for before, or past one of the layer's tries, costs a reader or a
// writer here about its own length: the lock is tried again in steps that
// grow to a few tens of milliseconds, never after a pause of seconds.
TEST_F(DBManTest, ALockOfAnyLengthCostsAboutItsOwnLength) {
    // One lock length and one kind of call; triesLogged is how many whole tries run out before the
    // lock ends.
    struct Case {
        const char* what;
        long holdMs;
        std::function<bool(sqlite3*)> call;
        size_t triesLogged;
    };
    // The table is empty, so success means a count of 0. valueOr(-1) turns a failed read into a
    // value that cannot pass for it.
    const auto query = [&](sqlite3* fresh) {
        return dbman.getInt(fresh, "select count(*) from t_Ports;").valueOr(-1) == 0;
    };
    // Matches no row, so it has to wait for the write lock yet leaves the table empty for
    // whichever case comes next.
    const auto statement = [&](sqlite3* fresh) {
        return dbman.ExecQry("update t_Ports set Period = ? where idPorts = ?;", {5, 1}, fresh) == 0;
    };
    // triesLogged is the lock's length divided by one try, rounded down: 15000 / 7000 gives 2 for
    // a query, 3900 / 4000 gives 0 for a statement. The bound on pauses below follows from the
    // same numbers: 15000 / 25 + 17 * 3 = 651 for the longest lock.
    const Case cases[] = {
        {"query", 1200, query, 0},      {"query", 1500, query, 0},         {"query", 2000, query, 0},
        {"query", 6900, query, 0},      {"query", 7000 + 100, query, 1},   {"query", 15000, query, 2},
        {"statement", 1200, statement, 0}, {"statement", 2000, statement, 0}, {"statement", 3900, statement, 0},
        {"statement", 4000 + 100, statement, 1}, {"statement", 9000, statement, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " during a lock of " + std::to_string(c.holdMs) + " ms");
        // All cases write to the same log, so only the lines added since this point belong to the
        // current one.
        const size_t waitsBefore = countOf(logText(), "Initiate wait");
        ShellLock lock(dbPath, "BEGIN EXCLUSIVE;");
        LockLastingClock clock(1700000000, lock, c.holdMs);
        // A new connection for each case, so that nothing read by an earlier one can spare it the
        // lock.
        sqlite3* fresh = dbman.OpenDB(dbPath);
        EXPECT_TRUE(c.call(fresh));
        dbman.CloseS3_DB(fresh);
        // It cannot succeed before the lock ends, and may overrun it by no more than one longest
        // pause.
        EXPECT_GE(clock.totalSleptMs(), c.holdMs);
        EXPECT_LE(clock.totalSleptMs(), c.holdMs + kLongestStepMs);
        EXPECT_LE(clock.longestPauseMs(), kLongestStepMs);
        // Short at first, where most locks end, then the longest step:
        // no busy spinning either.
        EXPECT_LE(clock.pauses().size(), static_cast<size_t>(c.holdMs / kLongestStepMs + 17 * (c.triesLogged + 1)));
        EXPECT_EQ(countOf(logText(), "Initiate wait") - waitsBefore, c.triesLogged) << logText();
    }
}

// A writer of another process that commits within a second costs a reader
// or a writer here that moment, not one of the layer's pauses of seconds.
TEST_F(DBManTest, ALockEndedWithinASecondIsWaitedOutInsideSqliteWithoutTheLayersPauses) {
    // The order matters: the query expects an empty table, and the statement after it adds a row.
    const std::vector<std::pair<const char*, std::function<bool(sqlite3*)>>> callers = {
        {"query",
         [&](sqlite3* fresh) { return dbman.getInt(fresh, "select count(*) from t_Ports;").valueOr(-1) == 0; }},
        {"statement",
         [&](sqlite3* fresh) { return dbman.ExecQry("insert into t_Ports (idPorts) values (?);", {8}, fresh) == 0; }},
    };
    for (const auto& [what, call] : callers) {
        SCOPED_TRACE(what);
        ShellLock lock(dbPath, "BEGIN EXCLUSIVE;");
        LockReleasingClock clock(1700000000, lock, 1);
        sqlite3* fresh = dbman.OpenDB(dbPath);
        EXPECT_TRUE(call(fresh));
        dbman.CloseS3_DB(fresh);
        // Some pause proves the lock was really met; less than 1000 ms in all proves that no whole
        // try of 4 or 7 seconds was spent.
        EXPECT_GT(clock.totalSleptMs(), 0);
        EXPECT_LT(clock.totalSleptMs(), 1000);
    }
    EXPECT_EQ(countOf(logText(), "Initiate wait"), 0u) << logText();
    // The insert that had to wait is stored, and stored once.
    EXPECT_EQ(shell("select idPorts from t_Ports;"), "8");
}

// --- logging ----------------------------------------------------------------

TEST(DBManLog, WithoutALogDirectoryWritesNothingAndWorksTheSame) {
    testing_support::TempDir dir;
    const std::string dbPath = dir.file("kestrova.db");
    testing_support::makeSchemaDb(dbPath);
    // Counted before the layer is set up, so any log file or directory it created would raise the
    // number at the end.
    const auto before = std::distance(std::filesystem::directory_iterator(dir.path()), {});
    DBMan dbman(sqliteLibraryPath(), "");
    sqlite3* db = dbman.OpenDB(dbPath);
    ASSERT_NE(db, nullptr);
    // Even without a log the failure is reported through the status, and the connection still
    // works for the insert that follows.
    EXPECT_EQ(readAll(dbman, db, "selec 1;"), tools::RowsRead::Failed);
    EXPECT_EQ(DBMan::status.rfind("Error in SQL", 0), 0u);
    EXPECT_EQ(dbman.ExecQry("insert into t_Ports (idPorts) values (?);", {4}, db), 0);
    dbman.CloseS3_DB(db);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), before);
}

// A restore renames a backup over the data base: a connection kept open would
// go on reading the old file for ever.
TEST_F(DBManTest, ReopensAConnectionWhoseFileWasReplacedByRenameAndLogsIt) {
    shell("insert into t_SysParam (idParam, ParamName, Val) values (1, 'FILE', 'old');");
    const char* const query = "select Val from t_SysParam where ParamName = 'FILE';";
    // A file that has not been replaced leaves the connection as it is.
    EXPECT_FALSE(dbman.reopenIfReplaced(db));
    sqlite3* const before = db;

    testing_support::replaceByRename(dbPath, dir.file("backup.db"), "update t_SysParam set Val = 'restored';");
    // The rename gives the path to another file, but the open connection still holds the old one
    // and reads its rows until the layer is asked to look.
    EXPECT_EQ(readValue(dbman.getString(db, query)), "old");

    // The call changes the caller's pointer, so only db may be used from here on; the earlier
    // pointer serves for the comparison alone.
    EXPECT_TRUE(dbman.reopenIfReplaced(db));
    EXPECT_NE(db, before);
    EXPECT_EQ(readValue(dbman.getString(db, query)), "restored");
    // The second look finds the path and the connection in agreement again, so nothing is reopened
    // and the log gets no second line.
    EXPECT_FALSE(dbman.reopenIfReplaced(db));
    EXPECT_EQ(countOf(logText(), "[warning]: DBMan.    Data base file " + dbPath + " was replaced on disk; reopened"),
              1u)
        << logText();
}

// A worker's small page cache holds on every connection it opens, also the
// one that follows a replaced file; others keep SQLite's default.
TEST_F(DBManTest, APageCacheLimitHoldsForEveryConnectionOpenedAfterItAlsoAReopen) {
    const char* const cacheSize = "PRAGMA cache_size;";
    // The default is read from a connection opened before the limit, and not written down as a
    // number, since it depends on how the library was built.
    const int defaultSize = readValue(dbman.getInt(db, cacheSize));
    dbman.limitPageCache(256);
    sqlite3* limited = dbman.OpenDB(dbPath);
    // SQLite takes a negative cache size as KiB and a positive one as pages, so a limit of 256
    // shows as -256.
    EXPECT_EQ(readValue(dbman.getInt(limited, cacheSize)), -256);
    EXPECT_EQ(readValue(dbman.getInt(db, cacheSize)), defaultSize) << "a connection opened before keeps its cache";

    testing_support::replaceByRename(dbPath, dir.file("backup.db"));
    // The reopened connection is a new one to SQLite and would start with the default, so the
    // layer has to apply the limit again.
    ASSERT_TRUE(dbman.reopenIfReplaced(limited));
    EXPECT_EQ(readValue(dbman.getInt(limited, cacheSize)), -256);
    dbman.CloseS3_DB(limited);

    // Opening a locked file waits for nothing; the limit is set once it can be.
    FakeClock clock(1700000000);
    ShellLock lock(dbPath, "BEGIN EXCLUSIVE;");
    sqlite3* opened = dbman.OpenDB(dbPath);
    ASSERT_NE(opened, nullptr);
    // The clock has not moved from its starting second.
    EXPECT_EQ(tools::now(), 1700000000) << "the open waited for the lock";
    // The lock must be gone before the size is read, as the limit could not be put in place while
    // it lasted.
    lock.release();
    EXPECT_EQ(readValue(dbman.getInt(opened, cacheSize)), -256);
    dbman.CloseS3_DB(opened);
}

// While the path is empty, a directory or holds what cannot be opened, the
// old file serves on; a file that cannot be opened is said once, however
// often it is looked at, and a directory is no replacement at all.
TEST_F(DBManTest, KeepsTheOpenFileWhileTheReplacementIsMissingOrUnreadable) {
    shell("insert into t_SysParam (idParam, ParamName, Val) values (1, 'FILE', 'old');");
    const char* const query = "select Val from t_SysParam where ParamName = 'FILE';";
    const std::string aside = dir.file("aside.db");
    // The open connection follows the file under its new name, while the path itself now names
    // nothing.
    std::filesystem::rename(dbPath, aside);
    EXPECT_FALSE(dbman.reopenIfReplaced(db));
    EXPECT_EQ(readValue(dbman.getString(db, query)), "old");

    std::filesystem::create_directory(dbPath);
    // Three looks, to show that neither the answer nor the silence of the log changes with
    // repetition.
    for (int look = 0; look < 3; ++look) EXPECT_FALSE(dbman.reopenIfReplaced(db));
    EXPECT_EQ(readValue(dbman.getString(db, query)), "old");
    EXPECT_EQ(logText().find("replaced on disk"), std::string::npos) << logText();
    std::filesystem::remove(dbPath);

    // A regular file does count as a replacement, but mode 0 keeps it from being opened, so the
    // layer has to stay with the old one.
    testing_support::writeFile(dbPath, "");
    chmod(dbPath.c_str(), 0);
    if (access(dbPath.c_str(), R_OK) != 0) {  // root reads it anyway
        for (int look = 0; look < 3; ++look) EXPECT_FALSE(dbman.reopenIfReplaced(db));
        EXPECT_EQ(readValue(dbman.getString(db, query)), "old");
        // Three looks leave one line; otherwise a caller that checks regularly would fill the log
        // for as long as the file stays unreadable.
        EXPECT_EQ(countOf(logText(), "was replaced on disk and can't be opened"), 1u) << logText();
    }
}

TEST_F(DBManTest, TellsAFailedReadFromAnEmptyOne) {
    const tools::Read<std::string> none = dbman.getString(db, "select Val from t_SysParam where ParamName = 'NONE';");
    // The read itself succeeded, so it tests true although no row matched, and its value is the
    // empty string.
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, "");
    FakeClock clock(1700000000);
    ShellLock lock(dbPath, "BEGIN EXCLUSIVE;");
    sqlite3* fresh = dbman.OpenDB(dbPath);
    // Here how() gives the cause. A caller that looked only for an empty string could mistake a
    // locked file for a missing parameter.
    EXPECT_EQ(dbman.getString(fresh, "select Val from t_SysParam;").how(), tools::RowsRead::Locked);
    dbman.CloseS3_DB(fresh);
}
