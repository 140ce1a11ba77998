// The date, time and text-file routines of the pages, in a pinned zone on a
// fake clock.
#include <gtest/gtest.h>

#include "file_size_limit.h"
#include "pagefamilies.h"
#include "temp_root.h"
#include "templates/datetext.h"
#include "templates/replacement.h"
#include "templates/textfile.h"

using testing_support::FakeClock;
using testing_support::localTime;
using testing_support::PinnedTimeZone;
using testing_support::TempDir;

namespace {

// The tests call the date, time and text-file functions directly and compare their results with
// exact text or with seconds built by localTime. The zone is declared before the clock because the
// clock's start is worked out as local time in that zone. For tests on this fixture it is 09:05:07
// on 5 November 2013. One test reads the same texts through the tokens of a Replacement, and the
// file tests need only a temporary directory.
struct DateText : ::testing::Test {
    // POSIX counts the offset westwards, so "MSK-3" is three hours ahead of UTC, without summer
    // time.
    PinnedTimeZone zone{"MSK-3"};
    FakeClock clock{localTime(2013, 11, 5, 9, 5, 7)};
};

TEST_F(DateText, TestsDatesByLengthFieldRangesAndTheDaysOfTheirMonth) {
    // The separators are not checked, so "01/01/2013" passes, while "1.2.2013" fails with 8
    // characters instead of 10. 1900 is no leap year, being divisible by 100 but not by 400; 2000
    // is one.
    const std::pair<const char*, bool> withoutTime[] = {
        {"31.02.2013", false}, {"01/01/2013", true},  {"1.2.2013", false},  {"01.01.1899", false},
        {"00.01.2013", false}, {"32.01.2013", false}, {"01.13.2013", false}, {"01.00.2013", false},
        {"ab.cd.efgh", false}, {"05.11.2013 12:30:00", false},
        // Only days the calendar has: leap years by the Gregorian rule.
        {"29.02.2026", false}, {"29.02.2024", true},  {"29.02.2000", true},  {"29.02.1900", false},
        {"28.02.2026", true},  {"31.04.2026", false}, {"30.04.2026", true},  {"31.06.2026", false},
        {"31.09.2026", false}, {"31.11.2026", false}, {"31.12.2026", true},  {"31.01.2026", true},
        {"30.02.2024", false},
    };
    for (const auto& [text, valid] : withoutTime) EXPECT_EQ(testDate(text, false), valid) << text;

    // Colons may come plain or as %3A. "%3A5.11.2013 12:30:00" has the right 19 characters once
    // decoded, but its day is then ":5" and it is refused.
    const std::pair<const char*, bool> withTime[] = {
        {"05.11.2013 12%3A30%3A00", true}, {"05.11.2013 23:59:59", true}, {"05.11.2013 24:00:00", false},
        {"05.11.2013 12:60:00", false},    {"05.11.2013 12:00:60", false}, {"05.11.2013 -1:00:00", false},
        {"05.11.2013", false},             {"%3A5.11.2013 12:30:00", false}, {"31.02.2026 10:00:00", false},
        {"29.02.2026 10:00:00", false},    {"29.02.2028 10:00:00", true},
    };
    for (const auto& [text, valid] : withTime) EXPECT_EQ(testDate(text, true), valid) << text;
}

TEST_F(DateText, TestsTimesWithoutDecodingColons) {
    // Letters pass here, unlike in a date, so a true answer does not prove that the fields are
    // digits. An escaped time is refused, though getTimeStrToInt reads one.
    const std::pair<const char*, bool> cases[] = {
        {"ab:cd:ef", true}, {"23:59:59", true}, {"24:00:00", false}, {"00:60:00", false},
        {"00:00:60", false}, {"1:00:00", false}, {"12%3A30%3A00", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(testTime(text), valid) << text;
}

TEST_F(DateText, ReadsDatesAsLocalMidnightOrTheGivenTime) {
    EXPECT_EQ(dateStrToInt("01.03.2013", false), localTime(2013, 3, 1));
    // Without the time flag the time in the text is ignored and the result is midnight.
    EXPECT_EQ(dateStrToInt("01.03.2013 17:45:00", false), localTime(2013, 3, 1));
    EXPECT_EQ(dateStrToInt("05.11.2013 12%3A30%3A15", true), localTime(2013, 11, 5, 12, 30, 15));
    // A day past the month's end rolls over, 31 April to 1 May. The reader does not refuse such a
    // date; testDate does.
    EXPECT_EQ(dateStrToInt("31.04.2013", false), localTime(2013, 5, 1));
    EXPECT_EQ(dateStrToInt("xx.yy.zzzz", false), 0);
}

TEST_F(DateText, WritesDatesAndTimesWithTwoDigitFields) {
    // Hour, minute and second are all below ten, so a missing leading zero would show.
    long t = localTime(2013, 11, 5, 9, 5, 7);
    EXPECT_EQ(dateIntToStr(t, false), "05.11.2013");
    EXPECT_EQ(dateIntToStr(t, true), "05.11.2013 09:05:07");
    EXPECT_EQ(getTimeIntToStr(t), "09:05:07");
}

TEST_F(DateText, ReadsATimeOfDayAsToday) {
    // The text carries no day; it comes from the fake clock.
    EXPECT_EQ(getTimeStrToInt("12:30:15"), localTime(2013, 11, 5, 12, 30, 15));
    EXPECT_EQ(getTimeStrToInt("12%3A30%3A15"), localTime(2013, 11, 5, 12, 30, 15));
}

TEST_F(DateText, ConvertsBetweenIsoAndDottedDatesByPosition) {
    EXPECT_EQ(convertDate("2013-11-05", true), "05.11.2013");
    EXPECT_EQ(convertDate("05.11.2013", false), "2013-11-05");
    // One digit short moves every later field, so the answer is empty rather than a shifted date.
    EXPECT_EQ(convertDate("5.11.2013", false), "");
    EXPECT_EQ(convertDate("2013-11-5", true), "");
}

TEST_F(DateText, GivesTodayMovedByDaysAndNow) {
    EXPECT_EQ(getCurentStringTime(), "05.11.2013");
    EXPECT_EQ(getCurentStrTimeISO8601("-1"), "2013-11-04");
    // November has 30 days, so 30 days on is 5 December. An empty or non-numeric offset counts as
    // 0.
    EXPECT_EQ(getCurentStrTimeISO8601("30"), "2013-12-05");
    EXPECT_EQ(getCurentStrTimeISO8601(""), "2013-11-05");
    EXPECT_EQ(getCurentStrTimeISO8601("abc"), "2013-11-05");
    EXPECT_EQ(getCurentIntTime(), std::to_string(localTime(2013, 11, 5, 9, 5, 7)));
}

// Today moved by days was now + days * 86400 s: late on the day before a
// 23-hour day that is the date after the one meant.
TEST(DateTextMoved, TodayMovedByDaysIsADateOfTheCalendar) {
    // Summer time starts on 30 March 2025 and ends on 26 October 2025 in this zone. 86400 s after
    // 23:30 on 29 March is 00:30 on 31 March, one date too far. The zone must be pinned before the
    // table below calls localTime.
    PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    const struct {
        const char* what;
        long now;
        const char* days;
        const char* date;
    } cases[] = {
        {"late before the spring change", localTime(2025, 3, 29, 23, 30), "1", "2025-03-30"},
        {"late on the spring change's day", localTime(2025, 3, 30, 23, 30), "-1", "2025-03-29"},
        {"early after the autumn change", localTime(2025, 10, 27, 0, 30), "-1", "2025-10-26"},
        {"a week across the autumn change", localTime(2025, 10, 25, 23, 30), "7", "2025-11-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock{c.now};
        EXPECT_EQ(getCurentStrTimeISO8601(c.days), c.date);
    }
}

TEST_F(DateText, TheTemplateTokensOfTheDateGiveTheseTexts) {
    LoginState login;
    // Handlers must be registered before replace() is called, or these tokens would be unknown
    // commands and give empty text.
    registerPageFamilies();
    Replacement generator(login);
    EXPECT_EQ(generator.replace("show_localdate"), "05.11.2013");
    EXPECT_EQ(generator.replace("show_localIntDate"), std::to_string(localTime(2013, 11, 5, 9, 5, 7)));
    EXPECT_EQ(generator.replace("show_localdateISO8601 -1"), "2013-11-04");
    // Without a blank the whole token is the command, with an empty offset.
    EXPECT_EQ(generator.replace("show_localdateISO8601"), "2013-11-05");
    EXPECT_EQ(generator.replace("no_such_token"), "");
}

TEST(TextFile, ReadsAndWritesWholeFiles) {
    TempDir dir;
    std::string path = dir.file("interfaces");
    ASSERT_EQ(writeTextFile(path, "auto eth0\niface eth0 inet static\n"), 0);
    EXPECT_EQ(readTextFile(path), "auto eth0\niface eth0 inet static\n");
    // A shorter text over a longer one must leave nothing of the old end behind.
    ASSERT_EQ(writeTextFile(path, "short"), 0);
    EXPECT_EQ(readTextFile(path), "short");
    // The explicit length keeps the zero byte in the string; reading back stops at it.
    ASSERT_EQ(writeTextFile(path, std::string("ab\0cd", 5)), 0);
    EXPECT_EQ(readTextFile(path), "ab");

    // A missing file and a directory both read as "", so a caller cannot tell them from an empty
    // file.
    EXPECT_EQ(readTextFile(dir.file("missing")), "");
    EXPECT_EQ(readTextFile(dir.path()), "");
    EXPECT_EQ(writeTextFile(dir.file("no/such/dir/file"), "x"), -1);
    EXPECT_EQ(writeTextFile(dir.path(), "x"), -1);
}

// A write cut short keeps the old file whole instead of leaving it truncated.
TEST(TextFile, AWriteThatFailsLeavesTheOldContent) {
    TempDir dir;
    std::string path = dir.file("interfaces");
    ASSERT_EQ(writeTextFile(path, "old content"), 0);
    {
        // The limit lives in its own block, so it is gone before the file is read back and the
        // directory removed.
        testing_support::FileSizeLimit limit(4);
        EXPECT_EQ(writeTextFile(path, "new and longer content"), -1);
    }
    EXPECT_EQ(readTextFile(path), "old content");
}

}  // namespace
