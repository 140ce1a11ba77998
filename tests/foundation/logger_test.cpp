/*
 * Exercises tools::Logger against real files in a temporary directory, judging it by what lands on
 * disk. The fixture pins the time zone and supplies the directory; each test then freezes a fake
 * clock before it builds a logger, since construction already picks the day directory from the
 * current time. Messages are saved, the clock is moved by hand, and the day files are read back
 * and compared with exact text or searched for fragments. Later tests turn to the descriptor
 * behind the log, file permissions, symbolic links and two processes appending to one file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logger.h"
#include "open_files.h"
#include "temp_root.h"

using testing_support::FakeClock;
using testing_support::localTime;
using testing_support::PinnedTimeZone;
using testing_support::readFile;
using testing_support::TempDir;

namespace fs = std::filesystem;

namespace {

class LoggerTest : public ::testing::Test {
protected:
    // POSIX zone strings count westward, so MSK-3 means three hours ahead of UTC, with no summer
    // time. As a fixture member it is in force before a test body calls localTime.
    PinnedTimeZone zone{"MSK-3"};
    TempDir dir;
    // The trailing slash matters: dayFile appends the day straight after it, giving for example
    // root/2013_03_05/test.log.
    std::string root() const { return dir.path() + "/"; }
    std::string dayFile(const std::string& day, const std::string& name = "test.log") const {
        return root() + day + "/" + name;
    }
};

}  // namespace

TEST_F(LoggerTest, WritesTheLineWithTimeTagSenderAndCrLf) {
    FakeClock clock(localTime(2013, 3, 5, 7, 8, 9));
    tools::Logger log(root(), "test.log");
    // Debug and trace lines are dropped at lower levels, so the whole table can be written only at
    // the trace level.
    log.setLogLevel("trace");
    // Type 7 matches no known message type: the line is still written and the call still returns
    // 0, but the bracketed tag and its colon are left out.
    struct Case {
        int type;
        const char* expected;
    } cases[] = {
        {tools::MSG_INFO, "05_03_2013 07:08:09 : [info]: Poller   started\r\n"},
        {tools::MSG_ERROR, "05_03_2013 07:08:09 : [error]: Poller   started\r\n"},
        {tools::MSG_WARNING, "05_03_2013 07:08:09 : [warning]: Poller   started\r\n"},
        {tools::MSG_FATAL, "05_03_2013 07:08:09 : [fatal error]: Poller   started\r\n"},
        {tools::MSG_DEBUG, "05_03_2013 07:08:09 : [debug]: Poller   started\r\n"},
        {tools::MSG_TRACE, "05_03_2013 07:08:09 : [trace]: Poller   started\r\n"},
        {7, "05_03_2013 07:08:09 : Poller   started\r\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_EQ(log.SaveMessage("Poller", "started", c.type), 0);
        expected += c.expected;
    }
    // The clock stands still, so all seven lines share one time, and the comparison of the full
    // text also proves their order and the CR LF endings.
    EXPECT_EQ(readFile(dayFile("2013_03_05")), expected);
    EXPECT_EQ(std::string(log.GetLogFile()), dayFile("2013_03_05"));
}

TEST_F(LoggerTest, SenderAndTextAreCopiedAsTheyAre) {
    FakeClock clock(localTime(2013, 10, 22, 14, 5, 9));
    tools::Logger log(root(), "database.log");
    // Eighty characters show that a long sender is neither cut nor padded, while the percent signs
    // in the other message would be altered if the text were ever used as a format string.
    std::string longSender(80, 's');
    log.SaveMessage(std::string("DBMan. "), std::string("100% %s %d"), tools::MSG_INFO);
    log.SaveMessage(longSender, "whole", tools::MSG_INFO);
    EXPECT_EQ(readFile(dayFile("2013_10_22", "database.log")),
              "22_10_2013 14:05:09 : [info]: DBMan.    100% %s %d\r\n"
              "22_10_2013 14:05:09 : [info]: " + longSender + "   whole\r\n");
}

TEST_F(LoggerTest, LevelDecidesWhichOptionalLinesAreWritten) {
    FakeClock clock(localTime(2013, 3, 5, 7, 8, 9));
    // Level names are case sensitive: "Debug" and the empty name let through no more than "normal"
    // does. Trace includes debug, but debug does not include trace.
    struct Case {
        const char* levelName;
        bool debugWritten;
        bool traceWritten;
    } cases[] = {
        {"normal", false, false}, {"debug", true, false}, {"trace", true, true},
        {"Debug", false, false},  {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levelName);
        // Each case gets its own file, because all of them share one day directory and a line left
        // by an earlier case would satisfy or spoil the searches below.
        std::string name = std::string("level_") + c.levelName + ".log";
        tools::Logger log(root(), name);
        log.setLogLevel(c.levelName);
        // The result is 0 even when the level drops the line, so a caller can't tell a filtered
        // message from a written one by the return value.
        EXPECT_EQ(log.SaveMessage("s", "debug line", tools::MSG_DEBUG), 0);
        EXPECT_EQ(log.SaveMessage("s", "trace line", tools::MSG_TRACE), 0);
        EXPECT_EQ(log.SaveMessage("s", "info line", tools::MSG_INFO), 0);
        std::string content = readFile(dayFile("2013_03_05", name));
        EXPECT_EQ(content.find("debug line") != std::string::npos, c.debugWritten);
        EXPECT_EQ(content.find("trace line") != std::string::npos, c.traceWritten);
        EXPECT_NE(content.find("info line"), std::string::npos);
    }
    tools::Logger numeric(root(), "numeric.log");
    numeric.setLogLevel(tools::LEVEL_TRACE);
    EXPECT_EQ(numeric.getLogLevel(), tools::LEVEL_TRACE);
}

TEST_F(LoggerTest, DisabledLoggerWritesNothingAndStaysDisabled) {
    FakeClock clock(localTime(2013, 3, 5, 7, 8, 9));
    // An empty root, an empty name and a default-constructed logger are three ways to end up
    // disabled. In that state SaveMessage returns 1, unlike the 0 given for a line that is merely
    // filtered.
    tools::Logger emptyRoot("", "test.log");
    tools::Logger emptyName(root(), "");
    tools::Logger neverSet;
    for (tools::Logger* log : {&emptyRoot, &emptyName, &neverSet}) {
        EXPECT_EQ(log->SaveMessage("s", "t", tools::MSG_INFO), 1);
    }
    // Being disabled is lasting: valid arguments given afterwards are refused with 1 and do not
    // revive the logger.
    EXPECT_EQ(emptyRoot.SetLogFile(root(), "test.log"), 1);
    EXPECT_EQ(emptyRoot.SaveMessage("s", "t", tools::MSG_INFO), 1);

    tools::Logger switchedOff(root(), "off.log");
    switchedOff.toEmpty();
    EXPECT_EQ(switchedOff.SaveMessage("s", "t", tools::MSG_ERROR), 1);

    tools::Logger nullPath(root(), "null.log");
    // The cast gives the null a definite pointer type for the call. A null path disables a logger
    // that was working until then.
    nullPath.SetLogFile(static_cast<const char*>(nullptr));
    EXPECT_EQ(nullPath.SaveMessage("s", "t", tools::MSG_ERROR), 1);

    // Only the day directory made by the loggers that were set up at all.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir.path())) entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"2013_03_05"});
    // Construction makes the day directory but no log file; the file appears only when a line is
    // really written.
    EXPECT_TRUE(fs::is_empty(dir.path() + "/2013_03_05"));
}

TEST_F(LoggerTest, FirstMessageOfANewDayGoesToTheNewDayDirectory) {
    FakeClock clock(localTime(2013, 12, 31, 23, 59, 59));
    tools::Logger log(root(), "test.log");
    log.SaveMessage("s", "old year", tools::MSG_INFO);
    // One second later, yet a different day and year, so the next save has to leave the old
    // directory before it writes.
    clock.set(localTime(2014, 1, 1, 0, 0, 0));
    log.SaveMessage("s", "new year", tools::MSG_INFO);
    EXPECT_EQ(readFile(dayFile("2013_12_31")), "31_12_2013 23:59:59 : [info]: s   old year\r\n");
    EXPECT_EQ(readFile(dayFile("2014_01_01")), "01_01_2014 00:00:00 : [info]: s   new year\r\n");

    // A message left out by the level still moves the logger to the new day.
    clock.set(localTime(2014, 1, 2, 0, 0, 1));
    // No level was set here, and debug lines are hidden by default. The directory for 2 January
    // appears all the same, while the log file does not, since no line was written.
    EXPECT_EQ(log.SaveMessage("s", "hidden", tools::MSG_DEBUG), 0);
    EXPECT_TRUE(fs::is_directory(root() + "2014_01_02"));
    EXPECT_FALSE(fs::exists(dayFile("2014_01_02")));
}

// The time text is made once a second and shared by the lines of that
// second: each line still carries the second it was saved in, over a second
// boundary, midnight (into the new day's directory) and the clock set to
// another second with the same seconds, or the same time of another day,
// back or ahead.
TEST_F(LoggerTest, EachLineCarriesItsOwnSecondAcrossSecondsDaysAndClockSteps) {
    // Two seconds before midnight, so start + 2 is 1 January 2014 00:00:00 and start + 62 is
    // 00:01:00 that day. Taking off 86400 gives 31 December 00:01:00, and adding 365 days gives 1
    // January 2015, as 2014 is not a leap year.
    const long start = localTime(2013, 12, 31, 23, 59, 58);
    FakeClock clock(start);
    tools::Logger log(root(), "seconds.log");
    const struct {
        long at;
        const char* text;
    } lines[] = {
        {start, "a"},
        {start, "b"},
        {start + 1, "c"},
        {start + 2, "d"},  // midnight
        {start + 2, "e"},
        {start + 62, "f"},              // a minute on, the same seconds
        {start + 62 - 86400, "g"},      // the same time a day back
        {start + 62 + 365 * 86400, "h"},  // and a year ahead
        {start + 61 + 365 * 86400, "i"},  // a second back
    };
    for (const auto& line : lines) {
        clock.set(line.at);
        log.SaveMessage("s", line.text, tools::MSG_INFO);
    }
    // Line g comes last although its time is the earliest: going back a day reopens the old file
    // and appends, so lines stand in the order saved, not in order of time.
    EXPECT_EQ(readFile(dayFile("2013_12_31", "seconds.log")),
              "31_12_2013 23:59:58 : [info]: s   a\r\n"
              "31_12_2013 23:59:58 : [info]: s   b\r\n"
              "31_12_2013 23:59:59 : [info]: s   c\r\n"
              "31_12_2013 00:01:00 : [info]: s   g\r\n");
    EXPECT_EQ(readFile(dayFile("2014_01_01", "seconds.log")),
              "01_01_2014 00:00:00 : [info]: s   d\r\n"
              "01_01_2014 00:00:00 : [info]: s   e\r\n"
              "01_01_2014 00:01:00 : [info]: s   f\r\n");
    EXPECT_EQ(readFile(dayFile("2015_01_01", "seconds.log")),
              "01_01_2015 00:01:00 : [info]: s   h\r\n"
              "01_01_2015 00:00:59 : [info]: s   i\r\n");
}

// Days of 23 and 25 hours where summer time begins and ends: a day's lines
// go to its directory up to its last second and no further.
TEST_F(LoggerTest, ADayOfASummerTimeChangeEndsAtTheNextLocalMidnight) {
    // Replaces the fixture's zone for this test and must precede the localTime calls. The rule
    // starts summer time on the last Sunday of March and ends it on the last Sunday of October,
    // which in 2013 are the 31st and the 27th.
    PinnedTimeZone summerTime("CET-1CEST,M3.5.0,M10.5.0/3");
    const struct {
        int month, day;  // the day of the change
        const char* dir;
        const char* next;
    } days[] = {{3, 31, "2013_03_31", "2013_04_01"}, {10, 27, "2013_10_27", "2013_10_28"}};
    for (const auto& d : days) {
        SCOPED_TRACE(d.dir);
        FakeClock clock(localTime(2013, d.month, d.day, 0, 0, 0));
        tools::Logger log(root(), "dst.log");
        log.SaveMessage("s", "first", tools::MSG_INFO);
        clock.set(localTime(2013, d.month, d.day, 23, 59, 59));
        log.SaveMessage("s", "last", tools::MSG_INFO);
        // One second past 23:59:59 is the true next midnight on either day. Adding 86400 to the
        // day's start would miss it: it gives 01:00 of 1 April after the 23-hour day, but 23:00 of
        // the same 27 October in the 25-hour one.
        clock.set(localTime(2013, d.month, d.day, 23, 59, 59) + 1);
        log.SaveMessage("s", "next", tools::MSG_INFO);
        // The day directories differ between the two cases, so the shared name dst.log never mixes
        // their lines.
        const std::string day = readFile(dayFile(d.dir, "dst.log"));
        EXPECT_NE(std::string::npos, day.find("first")) << day;
        EXPECT_NE(std::string::npos, day.find("last")) << day;
        EXPECT_EQ(std::string::npos, day.find("next")) << day;
        EXPECT_NE(std::string::npos, readFile(dayFile(d.next, "dst.log")).find("next"));
    }
}

// Held lines reach the file only together, each with its own time, in the
// order saved: at the release, at a new day (into the day they were saved in)
// or when the logger ends.
TEST_F(LoggerTest, HeldLinesAreWrittenTogetherWithTheirOwnTimesAndDays) {
    const long start = localTime(2013, 12, 31, 23, 59, 58);
    FakeClock clock(start);
    {
        tools::Logger log(root(), "held.log");
        log.setLogLevel(tools::LEVEL_NORMAL);
        log.holdLines();
        log.SaveMessage("s", "one", tools::MSG_INFO);
        clock.set(start + 1);
        // The level is applied to held lines too: this one is missing from the text released
        // below.
        log.SaveMessage("s", "hidden", tools::MSG_DEBUG);
        log.SaveMessage("s", "two", tools::MSG_ERROR);
        // Nothing has been written yet, not even an empty file, though two lines are waiting.
        EXPECT_FALSE(fs::exists(dayFile("2013_12_31", "held.log")));
        log.releaseLines();
        EXPECT_EQ(readFile(dayFile("2013_12_31", "held.log")),
                  "31_12_2013 23:59:58 : [info]: s   one\r\n31_12_2013 23:59:59 : [error]: s   two\r\n");

        log.holdLines();
        log.SaveMessage("s", "last of the year", tools::MSG_INFO);
        clock.set(start + 2);
        // Saving in the new day first writes the waiting line to the 2013 file. The new line is
        // then held in its turn, so the 2014 file must not exist yet.
        log.SaveMessage("s", "first of the year", tools::MSG_INFO);
        EXPECT_NE(std::string::npos, readFile(dayFile("2013_12_31", "held.log")).find("last of the year"));
        EXPECT_FALSE(fs::exists(dayFile("2014_01_01", "held.log")));
    }
    // Read after the inner scope has closed, because it is the logger's destruction that writes
    // the line still held.
    EXPECT_EQ(readFile(dayFile("2014_01_01", "held.log")), "01_01_2014 00:00:00 : [info]: s   first of the year\r\n");
    EXPECT_EQ(std::string::npos, readFile(dayFile("2013_12_31", "held.log")).find("first of the year"));
}

// A log moved aside by hand, removed by a cleaner or replaced by another
// file: the lines from the next second on land in a file at the configured
// path.
TEST_F(LoggerTest, ALogMovedAwayRemovedOrReplacedMidRunIsWrittenAtItsPathAgain) {
    const long start = localTime(2013, 3, 5, 7, 8, 9);
    FakeClock clock(start);
    const struct {
        const char* what;
        const char* name;
        // Receives the log's path and a second path outside the day directory to move it to; the
        // removing case ignores the second.
        std::function<void(const std::string&, const std::string&)> act;
        const char* left;  // what the path held before the next line
    } cases[] = {
        {"moved aside", "moved.log", [](const std::string& path, const std::string& aside) { fs::rename(path, aside); },
         ""},
        {"removed", "removed.log", [](const std::string& path, const std::string&) { fs::remove(path); }, ""},
        {"replaced", "replaced.log",
         [](const std::string& path, const std::string& aside) {
             fs::rename(path, aside);
             testing_support::writeFile(path, "another\r\n");
         },
         "another\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tools::Logger log(root(), c.name);
        const std::string path = dayFile("2013_03_05", c.name);
        const std::string aside = dir.file(std::string(c.name) + ".aside");
        // The previous case left the clock one second ahead, so it is set back for "before" to
        // carry 07:08:09 every time.
        clock.set(start);
        log.SaveMessage("s", "before", tools::MSG_INFO);
        c.act(path, aside);
        // The step to a new second is part of the condition: the test expects the path to be right
        // again from the next second, and says nothing of a line saved within the same one.
        clock.set(start + 1);
        log.SaveMessage("s", "after", tools::MSG_INFO);
        log.SaveMessage("s", "later", tools::MSG_INFO);
        // In the replaced case the foreign text must survive in front, so the logger has to append
        // to the file it finds rather than truncate it.
        EXPECT_EQ(readFile(path), std::string(c.left) + "05_03_2013 07:08:10 : [info]: s   after\r\n"
                                                          "05_03_2013 07:08:10 : [info]: s   later\r\n");
        // Only the moved and replaced cases leave a file aside. It must hold just the first line,
        // showing that the old descriptor was not used again.
        if (fs::exists(aside)) {
            EXPECT_EQ(readFile(aside), "05_03_2013 07:08:09 : [info]: s   before\r\n");
        }
    }
}

// A line costs one write, not an open and a close; the file kept open is
// not handed down to the programs a supervisor starts.
TEST_F(LoggerTest, KeepsItsFileOpenBetweenLinesAndClosedToProgramsItStarts) {
    FakeClock clock(localTime(2013, 3, 5, 7, 8, 9));
    const std::string path = dayFile("2013_03_05");
    const auto descriptorsOfTheLog = [&path] { return testing_support::descriptorsOf(path); };
    {
        tools::Logger log(root(), "test.log");
        log.SaveMessage("s", "one", tools::MSG_INFO);
        const std::vector<int> open = descriptorsOfTheLog();
        ASSERT_EQ(open.size(), 1u);
        // The close-on-exec flag makes the system close the descriptor when the process starts
        // another program through exec.
        EXPECT_TRUE(fcntl(open.front(), F_GETFD) & FD_CLOEXEC);
        log.SaveMessage("s", "two", tools::MSG_INFO);
        EXPECT_EQ(descriptorsOfTheLog(), open);
    }
    // Destroying the logger must release the descriptor, otherwise every short-lived logger would
    // leave one open.
    EXPECT_EQ(descriptorsOfTheLog(), std::vector<int>{});
    EXPECT_EQ(readFile(path), "05_03_2013 07:08:09 : [info]: s   one\r\n05_03_2013 07:08:09 : [info]: s   two\r\n");
}

// A program becoming a daemon closes every descriptor, and the number the
// log had may then be another file's, the data base's say: that file gets no
// line and is not closed, and the log goes on in its own file.
TEST_F(LoggerTest, ADescriptorClosedBehindItsBackIsNeitherWrittenToNorClosed) {
    FakeClock clock(localTime(2013, 3, 5, 7, 8, 9));
    const std::string path = dayFile("2013_03_05");
    const std::string other = dir.file("kestrova.db");
    testing_support::writeFile(other, "data");
    // Declared outside the scope so that the number can still be examined once the logger is gone.
    int number = -1;
    {
        tools::Logger log(root(), "test.log");
        log.SaveMessage("s", "before", tools::MSG_INFO);
        const std::vector<int> held = testing_support::descriptorsOf(path);
        ASSERT_EQ(held.size(), 1u);
        number = held.front();
        const int taken = open(other.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(taken, 0);
        // dup2 closes the log's descriptor and gives its number to the other file in one step,
        // without telling the logger. A logger relying on the number alone would now write its
        // line into that file.
        ASSERT_EQ(dup2(taken, number), number);  // the log's descriptor closed, its number another file's
        close(taken);
        log.SaveMessage("s", "after", tools::MSG_INFO);
        EXPECT_EQ(readFile(other), "data");
    }
    // Checked after the logger's destruction, since a destructor that closed the remembered number
    // would shut the other file. fcntl returns -1 for a number that is not open.
    EXPECT_NE(fcntl(number, F_GETFD), -1) << "the other file's descriptor stays open";
    close(number);
    EXPECT_EQ(readFile(path),
              "05_03_2013 07:08:09 : [info]: s   before\r\n05_03_2013 07:08:09 : [info]: s   after\r\n");
}

TEST_F(LoggerTest, DayDirectoryIsPrivateToOwnerWritesAndNoParentIsCreated) {
    FakeClock clock(localTime(2013, 3, 5, 7, 8, 9));
    // With the mask cleared, the directory shows exactly the mode the logger asked for. Under a
    // usual mask of 022 even a request for 0777 would come out as 0755 and pass. The old mask is
    // put back as soon as the constructor has made the directory.
    mode_t old = umask(0);
    tools::Logger log(root(), "test.log");
    umask(old);
    struct stat st{};
    ASSERT_EQ(stat((root() + "2013_03_05").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    tools::Logger missingRoot(dir.path() + "/missing/", "test.log");
    // The line is lost, yet the call returns 0: a file that can't be opened is not reported to the
    // caller. Only the day directory is ever made, so a missing root stays missing.
    EXPECT_EQ(missingRoot.SaveMessage("s", "lost", tools::MSG_INFO), 0);
    EXPECT_FALSE(fs::exists(dir.path() + "/missing"));
}

TEST_F(LoggerTest, PlantedSymlinkAsLogFileIsNotFollowed) {
    FakeClock clock(localTime(2013, 3, 5, 7, 8, 9));
    tools::Logger log(root(), "test.log");
    std::string victim = dir.file("victim");
    testing_support::writeFile(victim, "keep");
    // This works because the constructor has made the day directory but not the file, leaving the
    // name free for the link. The first save then meets the link, and must leave its target
    // unchanged while still returning 0.
    ASSERT_EQ(symlink(victim.c_str(), dayFile("2013_03_05").c_str()), 0);
    EXPECT_EQ(log.SaveMessage("s", "t", tools::MSG_INFO), 0);
    EXPECT_EQ(readFile(victim), "keep");
}

TEST_F(LoggerTest, TwoProcessesSharingAFileWriteWholeLines) {
    FakeClock clock(localTime(2013, 3, 5, 7, 8, 9));
    const int perProcess = 10000;
    const std::string payload(120, 'x');
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Built after the fork, so each child opens the file for itself and shares no
            // descriptor with the other. Both need the same day directory, and whichever comes
            // second must accept the one already there.
            tools::Logger log(root(), "shared.log");
            std::string sender = "writer" + std::to_string(writer);
            for (int i = 0; i < perProcess; ++i) log.SaveMessage(sender, payload, tools::MSG_INFO);
            // Leaves at once without running destructors, so the child neither removes the
            // fixture's directory nor goes on with the test run. The lines must therefore have
            // reached the file through SaveMessage itself.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // Both children must have ended before the file is read, or the count would fall short.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream lines(readFile(dayFile("2013_03_05", "shared.log")));
    // getline removes the LF but keeps the CR, hence the \r at the end. The whole line has to
    // match, so a fragment of another line on either side makes it bad.
    const std::regex whole("05_03_2013 07:08:09 : \\[info\\]: writer[01]   x{120}\r");
    std::string line;
    int count = 0;
    int bad = 0;
    while (std::getline(lines, line)) {
        ++count;
        if (!std::regex_match(line, whole)) ++bad;
    }
    // The two counts complement each other: 20000 lines show that none was lost or overwritten,
    // while mixed lines could keep that total and are caught by the pattern.
    EXPECT_EQ(count, 2 * perProcess);
    EXPECT_EQ(bad, 0);
}
