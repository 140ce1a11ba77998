// The connection of a long-running protocol: the file at the path is
// followed before each request, and nothing is held while the worker waits.
#include <gtest/gtest.h>

#include <filesystem>

#include "dbman_fixture.h"
#include "followeddatabase.h"
#include "open_files.h"
#include "sqlite_cli.h"

namespace {

using testing_support::DBManTest;
using testing_support::openFilesUnder;

const char* const kFileQuery = "select Val from t_SysParam where ParamName = 'FILE';";

class FollowedDataBaseTest : public DBManTest {
protected:
    FollowedDataBaseTest() {
        // Only the connection under test may hold the file.
        dbman.CloseS3_DB(db);
        db = nullptr;
        shell("insert into t_SysParam (idParam, ParamName, Val) values (1, 'FILE', 'old');");
    }
    // A copy of the data base saying which it is, renamed over it as a restore does.
    void restore(const std::string& name) {
        testing_support::replaceByRename(dbPath, dir.file("backup.db"), "update t_SysParam set Val = '" + name + "';");
    }
    std::string file() { return dbman.getString(base.handle(), kFileQuery); }

    tools::FollowedDataBase base{dbman, dbPath};
};

TEST_F(FollowedDataBaseTest, EachRequestReadsTheFileNowAtThePathAndRenewsTheHandleOnlyWhenItChanged) {
    EXPECT_TRUE(base.follow());
    EXPECT_EQ(file(), "old");
    EXPECT_FALSE(base.follow());
    for (const char* name : {"first restore", "second restore"}) {
        restore(name);
        EXPECT_TRUE(base.follow()) << name;
        EXPECT_EQ(file(), name);
        EXPECT_EQ(openFilesUnder(dbPath), std::vector<std::string>{dbPath}) << name;
    }
    EXPECT_FALSE(base.follow());
}

// While the worker waits nothing is held, so a file replaced meanwhile is
// freed at once; the next request opens the new one.
TEST_F(FollowedDataBaseTest, LettingGoHoldsNoFileAndTheNextRequestOpensTheOneNowThere) {
    base.follow();
    base.letGo();
    EXPECT_EQ(base.handle(), nullptr);
    EXPECT_EQ(openFilesUnder(dir.path()), std::vector<std::string>{});
    restore("restored");
    EXPECT_EQ(openFilesUnder(dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(base.follow());
    EXPECT_EQ(file(), "restored");
}

// A path with no file leaves no connection: reads fail as failed reads with
// their reason, once logged, and the file is opened when it is back.
TEST_F(FollowedDataBaseTest, AMissingFileFailsEveryReadUntilItIsBack) {
    const std::string aside = dir.file("aside.db");
    std::filesystem::rename(dbPath, aside);
    const unsigned long before = dbman.failedReads();
    for (int request = 0; request < 3; ++request) {
        base.follow();
        EXPECT_EQ(file(), "");
    }
    EXPECT_EQ(dbman.failedReads(), before + 3);
    EXPECT_NE(tools::DBMan::status.find("no open data base"), std::string::npos) << tools::DBMan::status;
    EXPECT_EQ(testing_support::countOf(logText(), "[error]: DBMan.    Can't open the data base file " + dbPath), 1u)
        << logText();
    std::filesystem::rename(aside, dbPath);
    EXPECT_TRUE(base.follow());
    EXPECT_EQ(file(), "old");
}

}  // namespace
