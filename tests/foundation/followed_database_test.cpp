// The connection of a long-running protocol: the file at the path is
// followed before each request, and nothing is held while the worker waits.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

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

// Something that is no data-base file takes the path while a worker holds
// its connection: nothing, a directory, a pipe. It is said once, naming the
// path and what is there, however often the worker looks (a directory was
// taken for a replacement that could not be opened, said at every look);
// the file back is said once too: the same file as there again, another one
// as a reopen.
TEST_F(FollowedDataBaseTest, WhatTakesTheFilesPlaceIsSaidOnceAndSoIsTheFileBack) {
    namespace fs = std::filesystem;
    const auto directory = [](const std::string& path) { fs::create_directory(path); };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> put;
        const char* said;
        bool sameFileBack;
    };
    const Case cases[] = {
        {"nothing, then the same file", [](const std::string&) {}, "is gone from disk", true},
        {"a directory, then the same file", directory, "is gone from disk, a directory is in its place", true},
        {"a directory, then another file", directory, "is gone from disk, a directory is in its place", false},
        {"a pipe, then another file", [](const std::string& path) { mkfifo(path.c_str(), 0600); },
         "is gone from disk, what is in its place is no file", false},
    };
    const std::string aside = dir.file("aside.db");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t logged = logText().size();
        const auto said = [&](const std::string& line) {
            return testing_support::countOf(logText().substr(logged), line);
        };
        tools::FollowedDataBase followed(dbman, dbPath);
        followed.follow();
        fs::rename(dbPath, aside);
        c.put(dbPath);
        for (int look = 0; look < 5; ++look) {
            EXPECT_FALSE(followed.follow());
            EXPECT_TRUE(followed.gone());
            EXPECT_EQ(followed.newlyGone(), look == 0);
            EXPECT_EQ(followed.goneText(), c.said);
        }
        EXPECT_EQ(said("[error]: DBMan.    Data base file " + dbPath + " " + c.said +
                       ": nothing can be stored in it; its connection is kept until a file is there again"),
                  1u)
            << logText();
        EXPECT_EQ(said("can't be opened"), 0u) << logText();

        fs::remove(dbPath);
        if (!c.sameFileBack) fs::copy_file(aside, dir.file("another.db"));
        fs::rename(c.sameFileBack ? aside : dir.file("another.db"), dbPath);
        for (int look = 0; look < 3; ++look) {
            EXPECT_EQ(followed.follow(), !c.sameFileBack && look == 0);
            EXPECT_FALSE(followed.gone());
            EXPECT_EQ(followed.newlyBack(), c.sameFileBack && look == 0);
        }
        EXPECT_EQ(testing_support::readValue(dbman.getString(followed.handle(), kFileQuery)), "old");
        EXPECT_EQ(said("[warning]: DBMan.    Data base file " + dbPath + " is there again: its connection serves on"),
                  c.sameFileBack ? 1u : 0u)
            << logText();
        EXPECT_EQ(said("[warning]: DBMan.    Data base file " + dbPath + " was replaced on disk; reopened"),
                  c.sameFileBack ? 0u : 1u)
            << logText();
        fs::remove(aside);
    }
}

// A worker that lets go between its passes finds a directory at the path:
// why the file cannot be opened is said once, and once that it can be again.
TEST_F(FollowedDataBaseTest, ADirectoryAtThePathIsSaidOnceAsWhyTheFileCannotBeOpened) {
    const std::string aside = dir.file("aside.db");
    std::filesystem::rename(dbPath, aside);
    std::filesystem::create_directory(dbPath);
    for (int pass = 0; pass < 3; ++pass) {
        base.follow();
        EXPECT_EQ(base.handle(), nullptr);
        base.letGo();
    }
    std::filesystem::remove(dbPath);
    std::filesystem::rename(aside, dbPath);
    for (int pass = 0; pass < 3; ++pass) {
        base.follow();
        EXPECT_EQ(file(), "old");
        base.letGo();
    }
    EXPECT_EQ(testing_support::countOf(logText(), "[error]: DBMan.    Can't open the data base file " + dbPath +
                                                      ": it is gone from disk, a directory is in its place"),
              1u)
        << logText();
    EXPECT_EQ(testing_support::countOf(logText(), "[warning]: DBMan.    Data base file " + dbPath +
                                                      " can be opened again"),
              1u)
        << logText();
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
