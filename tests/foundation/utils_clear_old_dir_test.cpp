#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "clock/trusteddate.h"
#include "date_witnesses.h"
#include "temp_root.h"
#include "utils.h"

namespace fs = std::filesystem;
using testing_support::FakeClock;
using testing_support::localTime;
using testing_support::PinnedTimeZone;
using testing_support::TempDir;
using testing_support::writeFile;
using tools::Converter;

namespace {

// A trusted date by one piece of evidence: a moment real time has reached.
tools::TrustedDate datedBy(long moment) {
    tools::TrustedDate date("", nullptr);
    date.witnessRows(testing_support::meterNo(1), moment);
    return date;
}

std::set<std::string> entriesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// A log root on 22 October 2013 with old and young day directories and
// entries that only look like them.
class ClearOldDir : public ::testing::Test {
protected:
    ClearOldDir() : zone_("MSK-3"), clock_(localTime(2013, 10, 22, 12, 30, 0)) {
        for (const char* day : {"2013_01_01", "2013_09_21", "2013_09_22", "2013_10_21", "2013_10_22"})
            makeDay(day);
        fs::create_directories(logs_.file("2013_09_21/deeper/still"));
        writeFile(logs_.file("2013_09_21/deeper/still/trace.log"), "x");
        writeFile(logs_.file("notes.txt"), "keep");
        fs::create_directory(logs_.file("2013_3_5"));
        fs::create_directory(logs_.file("2013-09-01"));
        fs::create_directory(logs_.file("2013_09_011"));
        writeFile(logs_.file("2013_09_02"), "a file named like a day");
    }

    // The trusted date of a row stored a minute ago.
    static tools::TrustedDate rowJustStored() { return datedBy(tools::now() - 60); }

    void makeDay(const std::string& day) {
        fs::create_directory(logs_.file(day));
        writeFile(logs_.file(day + "/Pollworker.log"), "line\r\n");
    }

    const std::set<std::string> everything_{"2013_01_01", "2013_09_21", "2013_09_22", "2013_10_21",
                                            "2013_10_22", "notes.txt",  "2013_3_5",   "2013-09-01",
                                            "2013_09_011", "2013_09_02"};
    PinnedTimeZone zone_;
    FakeClock clock_;
    TempDir logs_;
};

TEST_F(ClearOldDir, RemovesDayDirectoriesOlderThanTheDepth) {
    Converter::clearOldDir(logs_.path(), 30, rowJustStored());
    std::set<std::string> kept = everything_;
    kept.erase("2013_01_01");
    kept.erase("2013_09_21");
    EXPECT_EQ(entriesIn(logs_.path()), kept);
    EXPECT_EQ(entriesIn(logs_.file("2013_09_22")), std::set<std::string>{"Pollworker.log"});
}

// The depth counts dates: after the 25 hours of an autumn change the day
// directory of thirty dates back stays and the one before it goes.
TEST(ClearOldDirAcrossAClockChange, KeepsTheDirectoriesOfTheDatesWithinTheDepth) {
    PinnedTimeZone zone("EET-2EEST,M3.5.0/3,M10.5.0/4");
    FakeClock clock(localTime(2024, 10, 27, 12, 0, 0));
    TempDir logs;
    for (const char* day : {"2024_09_26", "2024_09_27", "2024_10_27"}) fs::create_directory(logs.file(day));
    Converter::clearOldDir(logs.path(), 30, datedBy(tools::now() - 60));
    EXPECT_EQ(entriesIn(logs.path()), (std::set<std::string>{"2024_09_27", "2024_10_27"}));
}

// Directories are aged from the trusted date, whatever the clock reads: set
// a year ahead or a year back, with a row stored a minute ago, the same
// directories go, but for the one of the clock's date, which the loggers
// write into. With nothing to show the date, none goes: an empty data base
// and a clock a year ahead once removed every directory, today's too.
TEST_F(ClearOldDir, AgesDirectoriesByTheTrustedDateWhateverTheClockReads) {
    const long today = tools::now();
    const long yearAhead = localTime(2014, 10, 23, 12, 30, 0);
    const long yearBack = localTime(2012, 10, 21, 12, 30, 0);
    const std::set<std::string> old{"2013_01_01", "2013_09_21"};
    const struct {
        const char* name;
        long clock;
        std::optional<long> evidence;
        std::set<std::string> removed;
    } cases[] = {
        {"a year ahead", yearAhead, today - 60, old},
        {"a year back", yearBack, today - 60, {}},
        {"right", today, today - 60, old},
        {"a year back, nothing to show the date", yearBack, std::nullopt, {}},
        {"a year ahead, nothing to show the date", yearAhead, std::nullopt, {}},
        {"right, nothing to show the date", today, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* day : {"2013_01_01", "2013_09_21", "2013_09_22", "2013_10_21", "2013_10_22"}) makeDay(day);
        makeDay("2014_10_23");
        makeDay("2012_10_21");
        tools::TrustedDate date("", nullptr);
        if (c.evidence) date.witnessRows(testing_support::meterNo(1), *c.evidence);
        clock_.stepWall(c.clock - tools::now());
        Converter::clearOldDir(logs_.path(), 30, date);
        clock_.stepWall(today - tools::now());
        std::set<std::string> kept = everything_;
        kept.insert("2014_10_23");
        if (c.clock == yearBack || !c.evidence) kept.insert("2012_10_21");
        for (const std::string& day : c.removed) kept.erase(day);
        EXPECT_EQ(entriesIn(logs_.path()), kept);
    }
}

TEST_F(ClearOldDir, AcceptsARootWithATrailingSlash) {
    Converter::clearOldDir(logs_.path() + "/", 2, rowJustStored());
    EXPECT_EQ(entriesIn(logs_.path()).count("2013_10_21"), 1u);
    EXPECT_EQ(entriesIn(logs_.path()).count("2013_09_22"), 0u);
}

TEST_F(ClearOldDir, RemovesNothingForADepthOfOneDayOrLessOrAnUnusableRoot) {
    for (int days : {1, 0, -30}) Converter::clearOldDir(logs_.path(), days, rowJustStored());
    Converter::clearOldDir("", 30, rowJustStored());
    Converter::clearOldDir(logs_.file("missing"), 30, rowJustStored());
    Converter::clearOldDir(logs_.file("notes.txt"), 30, rowJustStored());
    EXPECT_EQ(entriesIn(logs_.path()), everything_);
}

TEST_F(ClearOldDir, NeverFollowsSymbolicLinks) {
    TempDir outside;
    fs::create_directory(outside.file("target"));
    writeFile(outside.file("target/precious.log"), "must survive");
    writeFile(outside.file("file.txt"), "must survive too");

    fs::create_directory_symlink(outside.file("target"), logs_.file("mounted"));
    fs::create_directory_symlink(outside.file("target"), logs_.file("2013_08_01"));
    fs::create_symlink(outside.file("file.txt"), logs_.file("2013_08_02"));
    fs::create_directory_symlink(outside.file("target"), logs_.file("2013_09_21/link-to-target"));
    fs::create_symlink(outside.file("file.txt"), logs_.file("2013_09_21/link-to-file"));

    Converter::clearOldDir(logs_.path(), 30, rowJustStored());

    EXPECT_EQ(entriesIn(outside.file("target")), std::set<std::string>{"precious.log"});
    EXPECT_EQ(testing_support::readFile(outside.file("target/precious.log")), "must survive");
    EXPECT_EQ(testing_support::readFile(outside.file("file.txt")), "must survive too");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(logs_.file("mounted"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(logs_.file("2013_09_21"))));
    // A link in the place of an old day goes as a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(logs_.file("2013_08_01"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(logs_.file("2013_08_02"))));
}

TEST_F(ClearOldDir, ALinkedLogRootIsCleanedThroughTheLink) {
    TempDir elsewhere;
    fs::create_directory_symlink(logs_.path(), elsewhere.file("log"));
    Converter::clearOldDir(elsewhere.file("log"), 30, rowJustStored());
    EXPECT_EQ(entriesIn(logs_.path()).count("2013_09_21"), 0u);
    EXPECT_EQ(entriesIn(logs_.path()).count("2013_09_22"), 1u);
}

}  // namespace
