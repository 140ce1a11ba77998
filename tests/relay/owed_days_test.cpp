// The days an output port owes upward, each on its own retry schedule, and
// the file a restarted worker takes them up from.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbman_fixture.h"
#include "oweddays.h"
#include "temp_root.h"

namespace {

using outprotocol::OwedDays;
using testing_support::countOf;
using testing_support::localTime;
using testing_support::readFile;
using testing_support::writeFile;

constexpr long kLongestWait = 30 * 60;

struct OwedDaysFile : ::testing::Test {
    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    testing_support::TempDir dir;
    const std::string path = dir.file("owed/port05_uppd.days");
    std::vector<std::string> errors;

    OwedDays ledger() {
        return OwedDays(path, kLongestWait, [this](const std::string& text) { errors.push_back(text); });
    }
    std::string said() const {
        std::string text;
        for (const std::string& line : errors) text += line + "\n";
        return text;
    }
};

// Each day keeps its own wait: one that keeps failing grows to the longest
// wait and no further, and a day that failed once is due after a minute
// whatever the other's wait. A restarted worker reads back every day with
// its schedule and the day through which days came due.
TEST_F(OwedDaysFile, EachDayKeepsItsOwnScheduleAndARestartReadsItBack) {
    const long now = localTime(2023, 6, 16, 10, 0);
    const long day14 = localTime(2023, 6, 14), day15 = localTime(2023, 6, 15);
    OwedDays owed = ledger();
    owed.load(now);
    owed.comeDue(day14 + 3600, day15 + 7200, now);
    EXPECT_EQ(owed.oldestDue(now), day14);
    EXPECT_EQ(owed.day(day14).time, day14);
    EXPECT_EQ(owed.day(day15).time, day15 + 7200);

    std::vector<long> waits;
    long at = now;
    for (int n = 0; n < 8; ++n) waits.push_back(owed.failed(day14, at += 10));
    EXPECT_EQ(waits, (std::vector<long>{60, 120, 240, 480, 960, 1800, 1800, 1800}));
    EXPECT_EQ(owed.failed(day15, at), 60);
    EXPECT_EQ(owed.oldestDue(at + 59), std::nullopt);
    EXPECT_EQ(owed.oldestDue(at + 60), day15);
    EXPECT_EQ(owed.nextDueAt(), at + 60);

    OwedDays restarted = ledger();
    restarted.load(at);
    ASSERT_EQ(restarted.oldest(), day14);
    EXPECT_EQ(restarted.day(day14).firstFailedAt, now + 10);
    EXPECT_EQ(restarted.day(day14).dueAt, at + 1800);
    EXPECT_EQ(restarted.day(day14).wait, 1800);
    EXPECT_EQ(restarted.day(day15).time, day15 + 7200);
    EXPECT_EQ(restarted.day(day15).dueAt, at + 60);
    // The days through 15.06 came due already: only the 16th is new.
    restarted.comeDue(day15, localTime(2023, 6, 16, 9), at);
    restarted.done(day14);
    restarted.done(day15);
    EXPECT_EQ(restarted.oldest(), localTime(2023, 6, 16));
    EXPECT_EQ(said(), "");
    EXPECT_NE(readFile(path).find("through 2023-06-16\n"), std::string::npos) << readFile(path);
}

// Days are dates: the 25-hour day of the autumn change and the 23-hour day
// of the spring change are one day each, every date between once.
TEST_F(OwedDaysFile, TheDaysThatCameDueAreDatesAcrossAClockChange) {
    const struct {
        long through, last;
        std::vector<long> owed;
    } cases[] = {
        {localTime(2023, 10, 28), localTime(2023, 10, 31, 23, 30),
         {localTime(2023, 10, 29), localTime(2023, 10, 30), localTime(2023, 10, 31)}},
        {localTime(2023, 3, 25), localTime(2023, 3, 27, 0, 30), {localTime(2023, 3, 26), localTime(2023, 3, 27)}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        OwedDays owed = ledger();
        owed.load(c.last);
        owed.comeDue(c.through, c.through, c.last);
        owed.done(c.through);
        owed.comeDue(c.through, c.last, c.last);
        std::vector<long> days;
        while (const std::optional<long> day = owed.oldest()) {
            days.push_back(*day);
            owed.done(*day);
        }
        EXPECT_EQ(days, c.owed);
    }
}

// What cannot be read is said at error level and left out; what can is
// owed. A clock set back since the file was written puts no try further
// ahead than the longest wait.
TEST_F(OwedDaysFile, ADamagedFileIsSaidAndWhatCanBeReadIsStillOwed) {
    const long now = localTime(2023, 6, 16, 10, 0);
    const long day14 = localTime(2023, 6, 14), day15 = localTime(2023, 6, 15);
    const std::string good = "day 2023-06-15 " + std::to_string(day15) + " 0 " + std::to_string(now - 5) + " 120\n";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> said;
    } cases[] = {
        {"one damaged line among good ones",
         "through 2023-06-15\n" + good + "day 2023-06-14 12 oops\n",
         {"Line 3 of " + path + " is damaged and left out; going on with the days it names not known"}},
        {"an impossible date, a wait past the longest, a word too many",
         good + "day 2023-02-30 " + std::to_string(day14) + " 0 0 60\nday 2023-06-14 " + std::to_string(day14) +
             " 0 0 7200\nthrough 2023-06-15 x\n",
         {"Line 2 of ", "Line 3 of ", "Line 4 of "}},
        {"bytes that are no text", good + std::string("\x7F\x45\x4C\x46\x00\x01\xFF\n", 8), {"Line 2 of "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        std::filesystem::create_directories(dir.file("owed"));
        writeFile(path, c.text);
        OwedDays owed = ledger();
        owed.load(now);
        ASSERT_EQ(owed.oldest(), day15) << said();
        EXPECT_EQ(owed.day(day15).dueAt, now - 5);
        owed.done(day15);
        EXPECT_EQ(owed.oldest(), std::nullopt);
        EXPECT_EQ(errors.size(), c.said.size()) << said();
        for (const std::string& line : c.said) EXPECT_EQ(countOf(said(), line), 1u) << said();
    }

    // Written before the clock was set back, and in another zone: the date
    // decides the day, a time off it becomes its midnight.
    errors.clear();
    writeFile(path, "day 2023-06-15 " + std::to_string(day14 + 3600) + " " + std::to_string(now + 86400) + " " +
                        std::to_string(now + 30 * 86400) + " 1800\n");
    OwedDays owed = ledger();
    owed.load(now);
    EXPECT_EQ(owed.day(day15).time, day15);
    EXPECT_EQ(owed.day(day15).dueAt, now + kLongestWait);
    EXPECT_EQ(owed.day(day15).firstFailedAt, now);
    EXPECT_EQ(said(), "");
}

// A file that cannot be read or written is said at error level; the days are
// owed on as long as the worker runs.
TEST_F(OwedDaysFile, AFileThatCannotBeReadOrWrittenIsSaidAndTheDaysAreOwedOn) {
    const long now = localTime(2023, 6, 16, 10, 0);
    std::filesystem::create_directories(path);
    OwedDays owed = ledger();
    owed.load(now);
    owed.comeDue(now - 86400, now - 86400, now);
    EXPECT_EQ(owed.oldestDue(now), localTime(2023, 6, 15));
    const std::string text = said();
    EXPECT_EQ(countOf(text, "Can't read the days owed upward from " + path), 1u) << text;
    EXPECT_EQ(countOf(text, "Can't write the days owed upward to " + path +
                                "; they are kept until the worker ends only"),
              1u)
        << text;
}

}  // namespace
