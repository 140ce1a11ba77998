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
public:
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
    std::string file() { return testing_support::readValue(dbman.getString(base.handle(), kFileQuery)); }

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
    for (int request = 0; request < 3; ++request) {
        base.follow();
        EXPECT_EQ(dbman.getString(base.handle(), kFileQuery).how(), tools::RowsRead::Failed);
    }
    EXPECT_NE(tools::DBMan::status.find("no open data base"), std::string::npos) << tools::DBMan::status;
    EXPECT_EQ(testing_support::countOf(logText(), "[error]: DBMan.    Can't open the data base file " + dbPath), 1u)
        << logText();
    std::filesystem::rename(aside, dbPath);
    EXPECT_TRUE(base.follow());
    EXPECT_EQ(file(), "old");
}

// A worker that cannot read yet waits, holding no file, and reads the file a
// restore put at the path meanwhile; each failed try says so and when the next is.
TEST_F(FollowedDataBaseTest, ReadUntilDoneWaitsHoldingNoFileAndReadsTheFileRestoredMeanwhile) {
    class RestoringClock : public FakeClock {
    public:
        RestoringClock(FollowedDataBaseTest& test, std::string path)
            : FakeClock(1700000000), test_(test), path_(std::move(path)) {}
        void sleepMs(long milliseconds) override {
            held.push_back(openFilesUnder(path_).size());
            if (++sleeps == 2) test_.restore("restored");
            FakeClock::sleepMs(milliseconds);
        }
        std::vector<std::size_t> held;
        int sleeps = 0;

    private:
        FollowedDataBaseTest& test_;
        const std::string path_;
    } clock(*this, dbPath);
    std::vector<std::string> errors;
    base.readUntilDone([&] { return file() == "restored"; }, "the test row", 60,
                       [&](const std::string& text) { errors.push_back(text); });
    EXPECT_EQ(clock.held, (std::vector<std::size_t>{0, 0}));
    EXPECT_EQ(clock.totalSleptMs(), 120000);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("Can't read the test row from the data base: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].substr(errors[1].size() - 24), ". Next try in 60 seconds") << errors[1];
    EXPECT_EQ(file(), "restored");
}

}  // namespace
