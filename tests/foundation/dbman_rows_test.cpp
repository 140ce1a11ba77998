// The layer's one reader of rows: every step waits out another program's
// lock as a query's prepare does, and the caller is told a read that ended
// from one that outlasted a lock or failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbman_fixture.h"
#include "statement_lock.h"

using testing_support::DBManTest;
using testing_support::LockAtStatement;
using tools::DBMan;
using tools::RowsRead;

namespace {

struct RowReader : DBManTest {
    const char* const query = "select idPorts, NamePorts from t_Ports order by idPorts;";

    RowReader() {
        shell("delete from t_Ports; "
              "insert into t_Ports (idPorts, NamePorts) values (1, 'one'), (2, NULL), (3, 'three');");
    }

    // Each row as "id:name", a NULL name as "NULL"; a fresh connection, so
    // the lock meets the read and not an earlier one.
    RowsRead read(std::vector<std::string>& rows) {
        sqlite3* fresh = dbman.OpenDB(dbPath);
        const RowsRead result = dbman.readEachRow(fresh, query, {}, [&](const tools::Statement& row) {
            rows.push_back(row.getText(0) + ":" + (row.isNull(1) ? "NULL" : row.getText(1)) + " " +
                           row.columnName(1));
        });
        dbman.CloseS3_DB(fresh);
        return result;
    }
};

TEST_F(RowReader, HandsOverEveryRowWithItsColumnNamesAndNulls) {
    std::vector<std::string> rows;
    EXPECT_EQ(read(rows), RowsRead::Done);
    EXPECT_EQ(rows, (std::vector<std::string>{"1:one NamePorts", "2:NULL NamePorts", "3:three NamePorts"}));
    shell("delete from t_Ports;");
    rows.clear();
    EXPECT_EQ(read(rows), RowsRead::Done) << "no rows is a read that ended";
    EXPECT_TRUE(rows.empty());
}

// Locks that begin once the query is prepared, at its first step: past
// SQLite's own second, past one of the layer's tries, past all of them.
TEST_F(RowReader, ALockAtTheFirstStepIsWaitedOutOrToldAsALock) {
    const struct {
        long holdMs;
        RowsRead result;
        size_t rows;
    } cases[] = {
        {1500, RowsRead::Done, 3},
        {7000 + 100, RowsRead::Done, 3},
        {LockAtStatement::kForGood, RowsRead::Locked, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holdMs);
        std::vector<std::string> rows;
        LockAtStatement lock(1700000000, dbPath, "from t_Ports order by idPorts", c.holdMs);
        EXPECT_EQ(read(rows), c.result);
        EXPECT_TRUE(lock.taken());
        EXPECT_EQ(rows.size(), c.rows);
    }
    EXPECT_NE(logText().find("SelectQry return NULL :("), std::string::npos) << logText();
}

TEST_F(RowReader, AnErrorInTheTextOrAFileThatIsNoDataBaseIsAFailureNotALock) {
    std::vector<std::string> rows;
    EXPECT_EQ(dbman.readEachRow(db, "selec 1;", {}, [&](const tools::Statement&) { rows.push_back("row"); }),
              RowsRead::Failed);
    testing_support::writeFile(dbPath, std::string(8192, 'x'));
    EXPECT_EQ(read(rows), RowsRead::Failed);
    EXPECT_TRUE(rows.empty());
}

}  // namespace
