#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbman.h"
#include "dbman_fixture.h"
#include "open_files.h"
#include "sqlite_cli.h"
#include "sqlite_lock.h"
#include "statementcache.h"
#include "temp_root.h"

using testing_support::countOf;
using testing_support::DBManTest;
using testing_support::FakeClock;
using testing_support::readValue;
using testing_support::ShellLock;
using tools::StatementCache;

namespace fs = std::filesystem;

namespace {

const char* const kParamQuery = "select Val from t_SysParam where ParamName = ?;";

}  // namespace

// Each read compiles its statement once and keeps it; what it reads must be
// what a freshly compiled one would read.
TEST_F(DBManTest, AKeptStatementReadsEachCallsOwnValues) {
    shell("insert into t_SysParam (ParamName, Val) values ('A', 'first'), ('B', 'second');");
    const struct {
        const char* name;
        const char* expected;
    } reads[] = {{"A", "first"}, {"B", "second"}, {"NONE", ""}, {"A", "first"}, {"B", "second"}};
    for (const auto& read : reads) {
        SCOPED_TRACE(read.name);
        EXPECT_EQ(readValue(dbman.getString(db, kParamQuery, {read.name})), read.expected);
    }
    EXPECT_EQ(readValue(dbman.getInt(db, "select count(*) from t_SysParam where ParamName like ?;", {"%"})), 2);
    EXPECT_EQ(readValue(dbman.getInt(db, "select count(*) from t_SysParam where ParamName like ?;", {"A"})), 1);
}

// A kept statement that has read its first row and no further must hold no
// lock: other processes' writers would wait on it until the next read.
TEST_F(DBManTest, AKeptStatementHoldsNoLockBetweenReads) {
    shell("insert into t_SysParam (ParamName, Val) values ('A', 'first'), ('A', 'again');");
    EXPECT_EQ(readValue(dbman.getString(db, kParamQuery, {"A"})), "first");
    EXPECT_NO_THROW(shell("BEGIN EXCLUSIVE; update t_SysParam set Val = 'changed'; COMMIT;"));
    EXPECT_EQ(readValue(dbman.getString(db, kParamQuery, {"A"})), "changed");
}

// Another program changing the tables under a kept statement: it reads the
// new table, a table that is gone is a failed read, not "nothing", and a
// table made again is read again.
TEST_F(DBManTest, AKeptStatementFollowsTheTablesAnotherProgramChanges) {
    FakeClock clock(1700000000);
    shell("insert into t_SysParam (ParamName, Val) values ('A', 'before');");
    ASSERT_EQ(readValue(dbman.getString(db, kParamQuery, {"A"})), "before");

    shell("alter table t_SysParam add column Note text; update t_SysParam set Val = 'widened';");
    EXPECT_EQ(readValue(dbman.getString(db, kParamQuery, {"A"})), "widened");

    shell("drop table t_SysParam;");
    EXPECT_EQ(dbman.getString(db, kParamQuery, {"A"}).how(), tools::RowsRead::Failed);
    EXPECT_NE(logText().find("no such table: t_SysParam"), std::string::npos) << logText();

    shell("create table t_SysParam (idParam INTEGER PRIMARY KEY, ParamName TEXT, Val TEXT);"
          "insert into t_SysParam (ParamName, Val) values ('A', 'made again');");
    EXPECT_EQ(readValue(dbman.getString(db, kParamQuery, {"A"})), "made again");
    EXPECT_EQ(clock.totalSleptMs(), 0);
}

// Writers keep their statements too: each run stores its own values, and a
// table another program made anew is written to, not the one it replaced.
TEST_F(DBManTest, AKeptWriteStoresEachRunsValuesIntoTheTableAsItIsNow) {
    const char* const insert = "insert into t_SysParam (ParamName, Val) values (?, ?);";
    ASSERT_EQ(dbman.ExecQry(insert, {"A", "first"}, db), 0);
    ASSERT_EQ(dbman.ExecQry(insert, {"B", "second"}, db), 0);
    EXPECT_EQ(shell("select ParamName || '=' || Val from t_SysParam order by ParamName;"), "A=first\nB=second");

    shell("drop table t_SysParam;"
          "create table t_SysParam (idParam INTEGER PRIMARY KEY, ParamName TEXT, Val TEXT, Note TEXT);");
    ASSERT_EQ(dbman.ExecQry(insert, {"C", "third"}, db), 0);
    EXPECT_EQ(shell("select ParamName || '=' || Val from t_SysParam;"), "C=third");
    EXPECT_NO_THROW(shell("BEGIN EXCLUSIVE; COMMIT;")) << "no lock is kept between runs";
}

// A restore renames a backup over the data base: the reopened connection
// reads the new file, and the old one is let go of, statements and all, so
// that its space is freed.
TEST_F(DBManTest, AReopenLetsGoOfTheReplacedFileAndItsKeptStatements) {
    shell("insert into t_SysParam (ParamName, Val) values ('FILE', 'old');");
    EXPECT_EQ(readValue(dbman.getString(db, kParamQuery, {"FILE"})), "old");
    EXPECT_EQ(readValue(dbman.getInt(db, "select count(*) from t_SysParam;")), 1);

    testing_support::replaceByRename(dbPath, dir.file("backup.db"), "update t_SysParam set Val = 'restored';");
    EXPECT_EQ(readValue(dbman.getString(db, kParamQuery, {"FILE"})), "old");
    EXPECT_EQ(testing_support::openFilesUnder(dbPath + " (deleted)").size(), 1u) << "the test sees the old file held";

    ASSERT_TRUE(dbman.reopenIfReplaced(db));
    EXPECT_EQ(testing_support::openFilesUnder(dbPath + " (deleted)"), std::vector<std::string>{});
    EXPECT_EQ(readValue(dbman.getString(db, kParamQuery, {"FILE"})), "restored");
    EXPECT_EQ(readValue(dbman.getInt(db, "select count(*) from t_SysParam;")), 1);
}

// A read whose first rows come from a sound page and whose later rows from
// a damaged one fails as a whole, never an empty or a partial list.
TEST_F(DBManTest, AReadThatFailsAfterItsFirstRowIsAFailedRead) {
    FakeClock clock(1700000000);
    std::string rows = "BEGIN;";
    for (int port = 1; port <= 400; ++port)
        rows += "insert into t_Ports (idPorts, NamePorts, PortMode, active) values (" + std::to_string(port) +
                ", '" + std::string(200, 'p') + "', 4, 1);";
    shell(rows + "COMMIT;");
    const tools::Read<std::list<int>> sound = dbman.getIDPortsListForRelay(db);
    ASSERT_TRUE(sound);
    ASSERT_EQ(sound->size(), 400u);
    dbman.CloseS3_DB(db);
    testing_support::damageLastLeafOf(dbPath, "t_Ports");
    db = dbman.OpenDB(dbPath);

    EXPECT_EQ(readValue(dbman.getInt(db, "select idPorts from t_Ports order by idPorts;")), 1) << "the first page is sound";
    EXPECT_EQ(dbman.getIDPortsListForRelay(db).how(), tools::RowsRead::Failed);
    EXPECT_NE(logText().find("rc=11: database disk image is malformed"), std::string::npos) << logText();
    EXPECT_EQ(clock.totalSleptMs(), 0);
}

// --- the cache itself -------------------------------------------------------

class KeptStatements : public DBManTest {
protected:
    // Prepares the lent statement when it is new, binds n and steps once.
    static int stepWith(StatementCache::Lease& lease, sqlite3* db, int n) {
        tools::Statement& statement = *lease;
        if (!statement.prepared() && statement.prepare(db, "select ? + 1;") != tools::sqlite::OK) return -1;
        if (statement.bind({n}) != tools::sqlite::OK || statement.step() != tools::sqlite::ROW) return -1;
        return statement.getInt(0);
    }
};

TEST_F(KeptStatements, AreLentAgainOnceGivenBackAndASecondIsMadeWhileOneIsOut) {
    StatementCache cache(dbman.sqlite());
    const tools::Statement* kept = nullptr;
    {
        StatementCache::Lease first = cache.lend("select ? + 1;");
        EXPECT_EQ(stepWith(first, db, 1), 2);
        kept = &*first;
        // A read inside a read of the same text gets a statement of its own.
        StatementCache::Lease inner = cache.lend("select ? + 1;");
        EXPECT_NE(&*inner, kept);
        EXPECT_EQ(stepWith(inner, db, 10), 11);
        EXPECT_EQ(first->getInt(0), 2) << "the outer read's row is untouched";
    }
    StatementCache::Lease again = cache.lend("select ? + 1;");
    EXPECT_EQ(&*again, kept);
    EXPECT_TRUE(again->prepared());
    EXPECT_EQ(stepWith(again, db, 41), 42);
    EXPECT_EQ(cache.size(), 1u);
}

TEST_F(KeptStatements, KeepOnlyTheMostRecentlyUsedAndNeverOneThatIsOut) {
    StatementCache cache(dbman.sqlite());
    StatementCache::Lease out = cache.lend("select ? + 1;");
    ASSERT_EQ(stepWith(out, db, 1), 2);
    for (int i = 0; i < 100; ++i) {
        const std::string sql = "select " + std::to_string(i) + ";";
        StatementCache::Lease lease = cache.lend(sql);
        ASSERT_EQ(lease->prepare(db, sql.c_str()), tools::sqlite::OK);
        ASSERT_EQ(lease->step(), tools::sqlite::ROW);
    }
    EXPECT_LE(cache.size(), 32u);
    EXPECT_EQ(out->getInt(0), 2);
    EXPECT_EQ(out->step(), tools::sqlite::DONE);
}

TEST_F(KeptStatements, ADiscardedOrUnpreparedStatementIsNotKept) {
    StatementCache cache(dbman.sqlite());
    { StatementCache::Lease never = cache.lend("select 1;"); }
    EXPECT_EQ(cache.size(), 0u);
    {
        StatementCache::Lease failed = cache.lend("select ? + 1;");
        ASSERT_EQ(stepWith(failed, db, 1), 2);
        failed.discard();
    }
    EXPECT_EQ(cache.size(), 0u);
}
