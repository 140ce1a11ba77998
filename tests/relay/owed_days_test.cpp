// The days an output port owes upward, each on its own retry schedule, and
// the file a restarted worker takes them up from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "clock/dayoftries.h"
#include "dbman_fixture.h"
#include "oweddays.h"
#include "temp_root.h"

namespace {

using outprotocol::OwedDays;
using testing_support::countOf;
using testing_support::FakeClock;
using testing_support::localTime;
using testing_support::readFile;
using testing_support::writeFile;

constexpr long kLongestWait = 30 * 60;

struct OwedDaysFile : ::testing::Test {
    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    testing_support::TempDir dir;
    const std::string path = dir.file("owed/port05_uppd.days");
    std::vector<std::string> lines;  // "[error] text", "[warning] text"

    OwedDays ledger() {
        return OwedDays(path, kLongestWait, [this](const std::string& text, tools::TypeMessage type) {
            lines.push_back((type == tools::MSG_WARNING ? "[warning] " : "[error] ") + text);
        });
    }
    // The ledger file holds text; nothing said yet.
    void fileHolds(const std::string& text) {
        lines.clear();
        std::filesystem::create_directories(dir.file("owed"));
        writeFile(path, text);
    }
    // A ledger taken up and told what the data base keeps: nothing is given up.
    OwedDays reviewedLedger(long newest, long daysKept = 0) {
        OwedDays owed = ledger();
        owed.load();
        EXPECT_EQ(owed.review(tools::DBMan::DataKept{daysKept, newest}), std::vector<long>{});
        return owed;
    }
    std::string said() const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
    // The days owed, oldest first, taken off the ledger.
    static std::vector<long> takeAll(OwedDays& owed) {
        std::vector<long> days;
        while (const std::optional<long> day = owed.oldestDue()) {
            days.push_back(*day);
            owed.done(*day);
        }
        return days;
    }
};

// Each day keeps its own wait: one that keeps failing grows to the longest
// wait and no further, and a day that failed once is due after a minute
// whatever the other's wait. A restarted worker reads back every day with
// its schedule and the day through which days came due.
TEST_F(OwedDaysFile, EachDayKeepsItsOwnScheduleAndARestartReadsItBack) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    const long day14 = localTime(2023, 6, 14), day15 = localTime(2023, 6, 15);
    OwedDays owed = ledger();
    owed.load();
    owed.comeDue(day14 + 3600, day15 + 7200);
    EXPECT_EQ(owed.oldestDue(), day14);
    EXPECT_EQ(owed.day(day14).time, day14);
    EXPECT_EQ(owed.day(day15).time, day15 + 7200);

    std::vector<long> waits;
    for (int n = 0; n < 8; ++n) {
        clock.sleepMs(10000);
        waits.push_back(owed.failed(day14));
    }
    EXPECT_EQ(waits, (std::vector<long>{60, 120, 240, 480, 960, 1800, 1800, 1800}));
    EXPECT_EQ(owed.failingSeconds(day14), 70);
    EXPECT_EQ(owed.failed(day15), 60);
    clock.sleepMs(59000);
    EXPECT_EQ(owed.oldestDue(), std::nullopt);
    EXPECT_EQ(owed.msUntilNextDue(), 1000);
    clock.sleepMs(1000);
    EXPECT_EQ(owed.oldestDue(), day15);

    OwedDays restarted = ledger();
    restarted.load();
    EXPECT_EQ(restarted.oldestDue(), day15);
    // A run of failures counts once a review read the newest row.
    EXPECT_EQ(restarted.failingSeconds(day14), 0);
    EXPECT_EQ(reviewedLedger(clock.now()).failingSeconds(day14), 130);
    EXPECT_EQ(restarted.day(day14).wait, 1800);
    EXPECT_EQ(restarted.day(day15).time, day15 + 7200);
    restarted.done(day15);
    EXPECT_EQ(restarted.msUntilNextDue(), (1800 - 60) * 1000);
    // The days through 15.06 came due already: only the 16th is new.
    restarted.comeDue(day15, localTime(2023, 6, 16, 9));
    restarted.done(day14);
    EXPECT_EQ(takeAll(restarted), std::vector<long>{localTime(2023, 6, 16)});
    EXPECT_EQ(said(), "");
    EXPECT_NE(readFile(path).find("through 2023-06-16\n"), std::string::npos) << readFile(path);
}

// A retry's wait is a duration: a clock set by hand or by a master, back or
// ahead by an hour or a year, neither holds the retry back nor brings it
// early, and a day of tries counts the time that passed.
TEST_F(OwedDaysFile, TheWaitsRunOnTheMonotonicClockWhateverTheWallClockIsSetTo) {
    const long now = localTime(2023, 6, 16, 10, 0);
    const long day15 = localTime(2023, 6, 15);
    for (long step : {-3600L, 3600L, -366L * 86400, 366L * 86400}) {
        SCOPED_TRACE(step);
        std::filesystem::remove(path);
        FakeClock clock(now);
        OwedDays owed = ledger();
        owed.load();
        owed.comeDue(day15, day15);
        EXPECT_EQ(owed.failed(day15), 60);
        clock.stepWall(step);
        clock.sleepMs(59000);
        EXPECT_EQ(owed.oldestDue(), std::nullopt);
        EXPECT_EQ(owed.msUntilNextDue(), 1000);
        clock.sleepMs(1000);
        EXPECT_EQ(owed.oldestDue(), day15);
        EXPECT_EQ(owed.failingSeconds(day15), 60);
        EXPECT_EQ(said(), "");
    }
}

// A maket the server refused for now was formed: failures to deliver a day
// and to form what is sent are counted apart, the growing wait shared. A
// try that was formed (its delivery failed) ends a run of failures to form.
// Both are read back by a restarted worker; a line written before they were
// counted apart reads as failures to deliver only.
TEST_F(OwedDaysFile, FailuresToDeliverAndToFormAreCountedApartAndReadBackAfterARestart) {
    using Failure = OwedDays::Failure;
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    const long day15 = localTime(2023, 6, 15);
    const long hours25 = 25 * 3600;
    OwedDays owed = ledger();
    owed.load();
    owed.comeDue(day15, day15);
    EXPECT_EQ(owed.failed(day15, Failure::Delivery), 60);
    clock.sleepMs(hours25 * 1000);
    EXPECT_EQ(owed.failed(day15, Failure::Forming), 120);
    EXPECT_EQ(owed.failingSeconds(day15, Failure::Forming), 0);
    EXPECT_EQ(owed.failingSeconds(day15, Failure::Delivery), hours25);
    clock.sleepMs(100000);
    EXPECT_EQ(owed.failed(day15, Failure::Forming), 240);

    OwedDays restarted = reviewedLedger(clock.now());
    EXPECT_EQ(restarted.failingSeconds(day15, Failure::Forming), 100);
    EXPECT_EQ(restarted.failingSeconds(day15, Failure::Delivery), hours25 + 100);
    EXPECT_EQ(restarted.day(day15).wait, 480);
    EXPECT_EQ(restarted.failed(day15, Failure::Delivery), 480);
    EXPECT_EQ(restarted.failingSeconds(day15, Failure::Forming), 0);
    EXPECT_EQ(restarted.failingSeconds(day15, Failure::Delivery), hours25 + 100);

    writeFile(path, "day 2023-06-15 " + std::to_string(day15) + " " + std::to_string(clock.now() - 3600) + " " +
                        std::to_string(clock.now()) + " 120\n");
    OwedDays older = reviewedLedger(clock.now());
    EXPECT_EQ(older.failingSeconds(day15, Failure::Delivery), 3600);
    EXPECT_EQ(older.failingSeconds(day15, Failure::Forming), 0);
    EXPECT_EQ(older.day(day15).wait, 120);
    EXPECT_EQ(said(), "");
}

// A run of failures gives a maket up after a day of tries, and a restart
// with the box's clock set wrong spends none of it. Read back, a run counts
// to the earlier of the clock and the newest row stored, and only once a
// review has read the data base: with the clock a year ahead it is as long
// as the data show, with the clock set back it counts from now. A run
// written while the clock was set back reads as begun before its own day:
// it counts from now, and that is said. Either kind, the same.
TEST_F(OwedDaysFile, ARunOfFailuresReadBackIsNoLongerThanTheClockAndTheDataBothShow) {
    using Failure = OwedDays::Failure;
    const long now = localTime(2023, 6, 16, 10, 0);
    const long day15 = localTime(2023, 6, 15);
    const long hours20 = 20 * 3600, year = 366 * 86400, years27 = 27 * 365 * 86400;
    const struct {
        const char* name;
        long firstFailed;  // as the file gives it
        long step;         // the box's clock at the restart, wrong by
        long failing;      // the seconds read back
        bool said;
    } cases[] = {
        {"the clock right", now - hours20, 0, hours20 - 600, false},
        {"the clock a year ahead", now - hours20, year, hours20 - 600, false},
        {"the clock 27 years back", now - hours20, -years27, 0, false},
        {"written with the clock a year ahead", now + year - hours20, 0, 0, false},
        {"written with the clock 27 years back", now - years27 - hours20, 0, 0, true},
    };
    for (const auto& c : cases) {
        for (Failure kind : {Failure::Delivery, Failure::Forming}) {
            SCOPED_TRACE(std::string(c.name) + (kind == Failure::Forming ? ", forming" : ", delivery"));
            const std::string at = std::to_string(c.firstFailed);
            fileHolds("through 2023-06-15\nday 2023-06-15 " + std::to_string(day15) + " " +
                      (kind == Failure::Delivery ? at : "0") + " " + std::to_string(now) + " 120 " +
                      (kind == Failure::Forming ? at : "0") + "\n");
            FakeClock clock(now);
            clock.stepWall(c.step);
            OwedDays owed = ledger();
            owed.load();
            EXPECT_EQ(owed.failingSeconds(day15, kind), 0);
            EXPECT_EQ(owed.review(tools::DBMan::DataKept{0, now - 600}), std::vector<long>{});
            EXPECT_EQ(owed.failingSeconds(day15, kind), c.failing);
            clock.sleepMs((tools::kDayOfTriesSeconds - c.failing - 1) * 1000L);
            EXPECT_EQ(owed.failingSeconds(day15, kind), tools::kDayOfTriesSeconds - 1);
            clock.sleepMs(1000);
            EXPECT_EQ(owed.failingSeconds(day15, kind), tools::kDayOfTriesSeconds);
            EXPECT_EQ(countOf(said(), "[error] The days owed upward in " + path +
                                          ": a run of failures of 2023-06-15 reads as begun " +
                                          tools::Converter::getDateTimeShortStr(c.firstFailed) +
                                          ", before the day itself; it counts from now\n"),
                      c.said ? 1u : 0u)
                << said();
        }
    }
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
        FakeClock clock(c.last);
        OwedDays owed = ledger();
        owed.load();
        owed.comeDue(c.through, c.through);
        owed.done(c.through);
        owed.comeDue(c.through, c.last);
        EXPECT_EQ(takeAll(owed), c.owed);
    }
}

// A ledger counted by a clock set ahead and set back since: the days that
// neither the clock nor the data show ended are no longer owed, days come
// due again after the last day ended (the day now due is owed by its
// period), and every day after it as the calendar passes it (two days down
// owe two days). One warning line names what was counted ahead.
TEST_F(OwedDaysFile, DaysCountedAheadOfTheLastDayEndedAreCountedAgainAfterIt) {
    const long now = localTime(2023, 6, 16, 10, 0);
    const long day15 = localTime(2023, 6, 15);
    const std::string owedAhead = "day 2024-06-14 " + std::to_string(localTime(2024, 6, 14)) + " 0 " +
                                  std::to_string(now) + " 60\nday 2024-06-15 " +
                                  std::to_string(localTime(2024, 6, 15)) + " 0 " + std::to_string(now) + " 60\n";
    const std::string prefix = "[warning] The days owed upward in " + path + " came due";
    const std::string ended = ", but neither the clock nor the data stored show a day after 2023-06-15 ended";
    const struct {
        const char* name;
        std::string file;
        std::string warning;
    } cases[] = {
        {"a year ahead", "through 2024-06-15\n",
         prefix + " through 2024-06-15" + ended + "; days come due again after 2023-06-15"},
        {"today's date", "through 2023-06-16\n",
         prefix + " through 2023-06-16" + ended + "; days come due again after 2023-06-15"},
        {"days owed ahead", "through 2024-06-15\n" + owedAhead,
         prefix + " through 2024-06-15" + ended +
             "; days come due again after 2023-06-15; the days 2024-06-14 to 2024-06-15 (2 days) are owed when "
             "they end"},
        {"days owed ahead, through lost", owedAhead,
         prefix + ended + "; the days 2024-06-14 to 2024-06-15 (2 days) are owed when they end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fileHolds(c.file);
        FakeClock clock(now);
        OwedDays owed = reviewedLedger(now - 600);
        owed.comeDue(now - 86400, now - 86400);
        owed.owe(now - 86400);
        EXPECT_EQ(takeAll(owed), std::vector<long>{day15}) << said();
        // Down for two days: both come due at the restart.
        clock.sleepMs(2L * 86400 * 1000);
        OwedDays restarted = reviewedLedger(now + 2 * 86400 - 600);
        restarted.comeDue(now, now + 86400);
        EXPECT_EQ(takeAll(restarted), (std::vector<long>{localTime(2023, 6, 16), localTime(2023, 6, 17)}));
        EXPECT_EQ(said(), c.warning + "\n");
    }
}

// Days owed by a clock set ahead for a few seconds are not tried once the
// clock is back, before anything reads the data base again; a day owed that
// the data show ended stays owed.
TEST_F(OwedDaysFile, ADayNotEndedIsNotTriedOnceTheClockIsBack) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    OwedDays owed = reviewedLedger(now - 600);
    owed.comeDue(now - 86400, now - 86400);
    owed.failed(localTime(2023, 6, 15));
    clock.stepWall(366 * 86400);
    owed.comeDue(now - 86400, tools::now() - 86400);
    EXPECT_EQ(owed.oldestDue(), localTime(2023, 6, 16));
    clock.stepWall(-366 * 86400);
    clock.sleepMs(60000);
    EXPECT_EQ(owed.oldestDue(), localTime(2023, 6, 15));
    owed.done(localTime(2023, 6, 15));
    EXPECT_EQ(owed.oldestDue(), std::nullopt);
    EXPECT_EQ(owed.review(tools::DBMan::DataKept{0, now - 600}), std::vector<long>{});
    EXPECT_TRUE(owed.empty());
    EXPECT_EQ(countOf(said(), "are owed when they end"), 1u) << said();
}

// The clock set back (to 2000 by a flat battery, by a year, by a day): no
// day comes due and no day before those that came due is owed again, said
// once; the days owed are still tried. Set right again, only the days that
// came due since are owed. Where the data lag behind (meters not read for
// days), only the floor, the date delivery reached, tells which days were
// delivered: the days after it wait until the clock is right, and a ledger
// of before the floor, without one, owes the days after the data's again.
TEST_F(OwedDaysFile, NoDayDeliveredIsOwedAgainWhenTheClockIsSetBackAndSetRight) {
    const long now = localTime(2023, 6, 16, 10, 0);
    const long day12 = localTime(2023, 6, 12), day13 = localTime(2023, 6, 13), day14 = localTime(2023, 6, 14),
               day15 = localTime(2023, 6, 15);
    const std::string owed14 = "day 2023-06-14 " + std::to_string(day14) + " " + std::to_string(now - 3600) + " " +
                               std::to_string(now) + " 120\n";
    const std::string ledger14 = "delivered 2023-06-13\nthrough 2023-06-15\n" + owed14;
    const long to2000 = localTime(2000, 1, 1, 0, 5) - now;
    const struct {
        const char* name;
        std::string file;
        long step;
        long newest;  // the newest row stored
        bool triedMeanwhile;
        std::vector<long> owedWhenSetRight;
    } cases[] = {
        {"to 2000, rows of this morning", ledger14, to2000, now - 600, true, {day14, day15}},
        {"a year back", ledger14, -366 * 86400, now - 600, true, {day14, day15}},
        {"a day back", ledger14, -86400, now - 600, true, {day14, day15}},
        {"to 2000, rows of four days ago", ledger14, to2000, now - 4 * 86400, false, {day14, day15}},
        {"to 2000, rows of four days ago, a ledger without its floor", "through 2023-06-15\n" + owed14, to2000,
         now - 4 * 86400, false, {day12, day13, day14, day15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fileHolds(c.file);
        FakeClock clock(now);
        clock.stepWall(c.step);
        OwedDays owed = reviewedLedger(c.newest, 365);
        for (int period = 0; period < 3; ++period) {
            owed.comeDue(tools::now() - 86400, tools::now() - 86400);
            owed.owe(tools::now() - 86400);
            clock.sleepMs(3600 * 1000);
        }
        EXPECT_EQ(owed.oldestDue(), c.triedMeanwhile ? std::optional<long>(day14) : std::nullopt);
        EXPECT_EQ(countOf(said(), "[warning] The clock reads "), 1u) << said();
        clock.stepWall(-c.step);
        EXPECT_EQ(owed.review(tools::DBMan::DataKept{365, c.newest}), std::vector<long>{});
        owed.comeDue(tools::now() - 86400, tools::now() - 86400);
        owed.owe(tools::now() - 86400);
        EXPECT_EQ(takeAll(owed), c.owedWhenSetRight) << said();
        EXPECT_EQ(countOf(said(), "[error]"), 0u) << said();
    }
}

// The days the data base no longer keeps go together, oldest first; the
// days it keeps stay owed; a depth of 0 keeps every day. They are counted
// from the clock, but never from past the newest row stored: with the clock
// a year ahead of the data nothing is given up that the data base holds.
TEST_F(OwedDaysFile, TheDaysPastTheDataKeptAreGivenUpTogether) {
    const long now = localTime(2024, 6, 16, 10, 0);
    FakeClock clock(now);
    OwedDays owed = reviewedLedger(now - 600);
    owed.comeDue(localTime(2023, 6, 16), now - 86400);
    EXPECT_EQ(owed.review(tools::DBMan::DataKept{0, now - 600}), std::vector<long>{});
    clock.stepWall(366 * 86400);
    EXPECT_EQ(owed.review(tools::DBMan::DataKept{400, now - 600}), std::vector<long>{});
    clock.stepWall(-366 * 86400);
    const std::vector<long> past = owed.review(tools::DBMan::DataKept{30, now - 600});
    ASSERT_EQ(past.size(), 336u);
    EXPECT_EQ(past.front(), localTime(2023, 6, 16));
    EXPECT_EQ(past.back(), localTime(2024, 5, 16));
    const auto date = [](long day) { return tools::Converter::getDateShortStr(day, "-"); };
    EXPECT_EQ(outprotocol::daysText(past, date), "2023-06-16 to 2024-05-16 (336 days)");
    EXPECT_EQ(outprotocol::daysText({past.back()}, date), "2024-05-16");
    EXPECT_EQ(owed.review(tools::DBMan::DataKept{30, now - 600}), std::vector<long>{});
    EXPECT_EQ(takeAll(owed).size(), 30u);
}

// What cannot be read is said at error level and left out; what can is
// owed. A clock set back since the file was written puts no try further
// ahead than the longest wait.
TEST_F(OwedDaysFile, ADamagedFileIsSaidAndWhatCanBeReadIsStillOwed) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    const long day14 = localTime(2023, 6, 14), day15 = localTime(2023, 6, 15);
    const std::string good = "day 2023-06-15 " + std::to_string(day15) + " 0 " + std::to_string(now - 5) + " 120\n";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> said;
    } cases[] = {
        {"one damaged line among good ones",
         "through 2023-06-15\n" + good + "day 2023-06-14 12 oops\n",
         {"[error] Line 3 of " + path + " is damaged and left out; going on with the days it names not known"}},
        {"an impossible date, a word too many",
         good + "day 2023-02-30 " + std::to_string(day14) + " 0 0 60\nthrough 2023-06-15 x\n",
         {"Line 2 of ", "Line 3 of "}},
        {"bytes that are no text", good + std::string("\x7F\x45\x4C\x46\x00\x01\xFF\n", 8), {"Line 2 of "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        std::filesystem::create_directories(dir.file("owed"));
        writeFile(path, c.text);
        OwedDays owed = ledger();
        owed.load();
        EXPECT_EQ(owed.day(day15).wait, 120);
        EXPECT_EQ(takeAll(owed), std::vector<long>{day15}) << said();
        EXPECT_EQ(lines.size(), c.said.size()) << said();
        for (const std::string& line : c.said) EXPECT_EQ(countOf(said(), line), 1u) << said();
    }

    // Written before the clock was set back, and in another zone: the date
    // decides the day, a time off it becomes its midnight.
    lines.clear();
    writeFile(path, "day 2023-06-15 " + std::to_string(day14 + 3600) + " " + std::to_string(now + 86400) + " " +
                        std::to_string(now + 30 * 86400) + " 1800\n");
    OwedDays owed = reviewedLedger(now - 600);
    EXPECT_EQ(owed.day(day15).time, day15);
    EXPECT_EQ(owed.msUntilNextDue(), kLongestWait * 1000);
    EXPECT_EQ(owed.failingSeconds(day15), 0);
    clock.sleepMs(100000);
    EXPECT_EQ(owed.failingSeconds(day15), 100);
    EXPECT_EQ(said(), "");
}

// A wait out of its range (one past either end, a hand edit, a longest wait
// shortened since) keeps its day: the wait is clamped and the line said.
TEST_F(OwedDaysFile, AWaitOutOfItsRangeIsClampedAndSaidAndTheDayKept) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    const long day15 = localTime(2023, 6, 15);
    const struct {
        long wait, taken;
    } cases[] = {{59, 60}, {1801, 1800}, {7200, 1800}, {0, 60}, {-1, 60}, {60, 60}, {1800, 1800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wait);
        fileHolds("through 2023-06-15\nday 2023-06-15 " + std::to_string(day15) + " 0 " + std::to_string(now) + " " +
                  std::to_string(c.wait) + "\n");
        OwedDays owed = ledger();
        owed.load();
        EXPECT_EQ(owed.day(day15).wait, c.taken);
        EXPECT_EQ(owed.oldestDue(), day15);
        EXPECT_EQ(said(), c.wait == c.taken ? ""
                                            : "[error] Line 2 of " + path + ": the wait of 2023-06-15 reads " +
                                                  std::to_string(c.wait) + " seconds, outside 60 to 1800; it is "
                                                  "taken as " + std::to_string(c.taken) + "\n");
    }
}

// A file that cannot be read or written is said at error level; the days are
// owed on as long as the worker runs.
TEST_F(OwedDaysFile, AFileThatCannotBeReadOrWrittenIsSaidAndTheDaysAreOwedOn) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    std::filesystem::create_directories(path);
    OwedDays owed = ledger();
    owed.load();
    owed.comeDue(now - 86400, now - 86400);
    EXPECT_EQ(owed.oldestDue(), localTime(2023, 6, 15));
    const std::string text = said();
    EXPECT_EQ(countOf(text, "[error] Can't read the days owed upward from " + path), 1u) << text;
    EXPECT_EQ(countOf(text, "[error] Can't write the days owed upward to " + path +
                                "; they are kept until the worker ends only"),
              1u)
        << text;
}

// A worker killed while it wrote its ledger left the temporary file of that
// write beside it: taking the ledger up removes it, and the days are read.
TEST_F(OwedDaysFile, ATemporaryFileAKilledWriterLeftIsRemovedWhenTheLedgerIsTakenUp) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    {
        OwedDays owed = ledger();
        owed.load();
        owed.comeDue(now - 86400, now - 86400);
    }
    const std::string left = dir.file("owed/.port05_uppd.days.kestrova-new.Ab12Cd");
    writeFile(left, "day 2023-06-1");
    OwedDays restarted = ledger();
    restarted.load();
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(restarted.oldestDue(), localTime(2023, 6, 15));
    EXPECT_EQ(said(), "");
}

}  // namespace
