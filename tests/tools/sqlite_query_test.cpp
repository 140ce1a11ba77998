// What the tests' SQL helper promises: it prints what the sqlite3 shell
// prints in list mode, byte for byte, stops at the first failing statement
// like the shell run with -bail, and waits for no lock; and its own
// statements are none that a LockAtStatement watches for.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sqlite_cli.h"
#include "sqlite_lock.h"
#include "statement_lock.h"
#include "temp_root.h"

namespace {

using testing_support::sqliteQuery;

// A line of the shell's own sends the statements to the shell itself.
const std::string kThroughTheShell = ".bail on\n";

TEST(SqliteQuery, PrintsEveryValueAsTheShellDoesInListMode) {
    testing_support::TempDir dir;
    const std::string db = dir.file("values.db");
    // Column a has no declared type, so each value keeps the type it is inserted with, which
    // typeof then shows. The blob is the bytes A, zero, B and prints as A. The key n gives the
    // rows a fixed order.
    sqliteQuery(db,
                "CREATE TABLE t (n INTEGER PRIMARY KEY, a);"
                "INSERT INTO t (a) VALUES (0.1), (1e20), (2 / 3.0), (-0.0), (1e-7), (123456789012345678.0), (NULL),"
                " ('a|b'), (x'410042'), (3), ('Оператор');");
    const struct {
        const char* what;
        std::string sql;
        std::string printed;
    } cases[] = {
        {"reals, texts, a blob cut at its zero byte, NULL as nothing",
         "SELECT a, typeof(a) FROM t ORDER BY n;",
         "0.1|real\n1.0e+20|real\n0.666666666666667|real\n0.0|real\n1.0e-07|real\n1.23456789012346e+17|real\n|null\n"
         "a|b|text\nA|blob\n3|integer\nОператор|text"},
        {"a row of empty and missing columns", "SELECT 1, NULL, '', NULL;", "1|||"},
        {"the rows of every statement, none of one that gives none",
         "SELECT 'first'; SELECT 'x' WHERE 0; UPDATE t SET a = a WHERE 0; SELECT 'second', 2;", "first\nsecond|2"},
        {"blanks and comments", "  -- nothing\n/* still nothing */ SELECT count(*) FROM t; -- the end", "11"},
        {"a statement without its semicolon", "SELECT 4 * 5", "20"},
    };
    // Each text runs twice on the same data base, as it is and through the shell, against one
    // expected output, so both are held to the same bytes. The second run sees the same rows
    // because no case changes the table: the one UPDATE matches none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sqliteQuery(db, c.sql), c.printed);
        EXPECT_EQ(sqliteQuery(db, kThroughTheShell + c.sql), c.printed);
    }
}

TEST(SqliteQuery, StopsAtTheFirstFailingStatementAndKeepsWhatTheOnesBeforeDid) {
    for (const std::string& prefix : {std::string(), kThroughTheShell}) {
        SCOPED_TRACE(prefix.empty() ? "in this process" : "the shell");
        testing_support::TempDir dir;
        const std::string db = dir.file("bail.db");
        sqliteQuery(db, "CREATE TABLE t (a);");
        // 1 is kept, the missing table stops the run, and 3 must not be inserted.
        EXPECT_THROW(sqliteQuery(db, prefix + "INSERT INTO t VALUES (1); INSERT INTO missing VALUES (2);"
                                              "INSERT INTO t VALUES (3);"),
                     std::runtime_error);
        // SELEKT does not parse, yet 4 must already be in the table: statements have to be
        // prepared and run one by one, not checked as a whole first. The two runs together leave 1
        // and 4.
        EXPECT_THROW(sqliteQuery(db, prefix + "INSERT INTO t VALUES (4); SELEKT 5; INSERT INTO t VALUES (6);"),
                     std::runtime_error);
        EXPECT_EQ(sqliteQuery(db, "SELECT group_concat(a, ' ') FROM t;"), "1 4");
    }
}

TEST(SqliteQuery, FailsAtOnceOnALockAnotherProcessHolds) {
    testing_support::TempDir dir;
    const std::string db = dir.file("locked.db");
    sqliteQuery(db, "CREATE TABLE t (a); INSERT INTO t VALUES (1);");
    testing_support::ShellLock lock(db, "BEGIN EXCLUSIVE;");
    // Caught by hand because the message matters too: a failure for another reason than the lock
    // must not pass.
    try {
        sqliteQuery(db, "SELECT a FROM t;");
        ADD_FAILURE() << "read under the lock";
    } catch (const std::runtime_error& failure) {
        EXPECT_NE(std::string(failure.what()).find("database is locked"), std::string::npos) << failure.what();
    }
    lock.release();
    // The same query succeeds once the lock is released, so the lock was what made it fail.
    EXPECT_EQ(sqliteQuery(db, "SELECT a FROM t;"), "1");
}

TEST(SqliteQuery, ItsStatementsAreNoneALockAtStatementWatchesFor) {
    testing_support::TempDir dir;
    const std::string db = dir.file("watched.db");
    sqliteQuery(db, "CREATE TABLE watched (a); INSERT INTO watched VALUES (7);");
    // The text to watch for stands word for word in the query below, so taken() staying false
    // shows that the helper's statements are not seen by the watch, rather than that the text did
    // not match.
    testing_support::LockAtStatement clock(0, db, "FROM watched", testing_support::LockAtStatement::kForGood);
    EXPECT_EQ(sqliteQuery(db, "SELECT a FROM watched;"), "7");
    EXPECT_FALSE(clock.taken());
}

}  // namespace
