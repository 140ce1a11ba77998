// The days an output port owes upward, each on its own retry schedule, and
// the file a restarted worker takes them up from. Every day is taken by the
// trusted date: the evidence here is the newest row a review reads (and the
// record of the date the workers keep beside the ledger), never the clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "clock/calendardays.h"
#include "clock/dayoftries.h"
#include "clock/trusteddate.h"
#include "date_witnesses.h"
#include "dbman_fixture.h"
#include "oweddays.h"
#include "temp_root.h"

namespace {

using outprotocol::DaySpan;
using outprotocol::OwedDays;
using testing_support::countOf;
using testing_support::FakeClock;
using testing_support::localTime;
using testing_support::readFile;
using testing_support::writeFile;

constexpr long kLongestWait = 30 * 60;
constexpr long kOneDay = 86400;

struct OwedDaysFile : ::testing::Test {
    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    testing_support::TempDir dir;
    const std::string path = dir.file("owed/port05_uppd.days");
    std::vector<std::string> lines;  // "[error] text", "[warning] text", "[info] text"
    // One trusted date per run of the worker; the record of the date is the box's.
    std::list<tools::TrustedDate> dates;

    OwedDays::Report report() {
        return [this](const std::string& text, tools::TypeMessage type) {
            lines.push_back((type == tools::MSG_WARNING ? "[warning] "
                             : type == tools::MSG_INFO  ? "[info] "
                                                        : "[error] ") +
                            text);
        };
    }
    // A worker's run: its own trusted date.
    tools::TrustedDate& run() { return dates.emplace_back(dir.file("trusteddate"), report()); }
    OwedDays ledger(tools::TrustedDate& date) { return OwedDays(path, kLongestWait, date, report()); }
    // A new run of the worker with the ledger taken up.
    OwedDays restarted() {
        OwedDays owed = ledger(run());
        owed.load();
        return owed;
    }
    // What the data base keeps: its rows from two years before the newest
    // unless said.
    static tools::Read<tools::DBMan::DataKept> kept(long newest, long daysKept = 0, long oldest = 0) {
        tools::DBMan::DataKept data{daysKept, oldest != 0 ? oldest : newest - 2 * 366 * kOneDay, {}};
        if (newest > 0) data.dated.push_back({1, 1, newest});
        return data;
    }
    // The ledger file holds text; nothing said yet, and no record of the date.
    void fileHolds(const std::string& text) {
        lines.clear();
        std::filesystem::remove(dir.file("trusteddate"));
        std::filesystem::create_directories(dir.file("owed"));
        writeFile(path, text);
    }
    // No ledger: the worker's first start.
    void noLedger() {
        fileHolds("");
        std::filesystem::remove(path);
    }
    // A worker restarted and told what the data base keeps: nothing is given up.
    OwedDays reviewedLedger(long newest, long daysKept = 0, long oldest = 0) {
        OwedDays owed = restarted();
        EXPECT_EQ(owed.review(kept(newest, daysKept, oldest)), std::nullopt);
        return owed;
    }
    // The monotonic moment the date puts at moment: a worker started then.
    long long startedAt(long moment) const { return *dates.back().msWhen(moment); }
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
    // The date the file's floor names, "" for none.
    std::string floorInFile() const {
        const std::string text = readFile(path);
        const std::size_t at = text.find("\ndelivered ");
        return at == std::string::npos ? "" : text.substr(at + 11, 10);
    }
    // The ledger file as one write left it: a new write makes a new file.
    ino_t fileWritten() const {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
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
    OwedDays owed = reviewedLedger(now - 600);
    // Started on the 15th at 01:00: owed from the day before.
    owed.comeDue(day15 + 7200, startedAt(day15 + 3600));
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

    OwedDays restarted = ledger(run());
    restarted.load();
    // Nothing is due, and no run of failures counts, before a review knows the date.
    EXPECT_EQ(restarted.oldestDue(), std::nullopt);
    EXPECT_EQ(restarted.failingSeconds(day14), 0);
    EXPECT_EQ(restarted.review(kept(clock.now())), std::nullopt);
    EXPECT_EQ(restarted.oldestDue(), day15);
    EXPECT_EQ(restarted.failingSeconds(day14), 130);
    EXPECT_EQ(restarted.day(day14).wait, 1800);
    EXPECT_EQ(restarted.day(day15).time, day15 + 7200);
    restarted.done(day15);
    EXPECT_EQ(restarted.msUntilNextDue(), (1800 - 60) * 1000);
    // A day on: the days through 15.06 came due already, only the 16th is new.
    clock.sleepMs(kOneDay * 1000);
    restarted.review(kept(clock.now() - 600));
    restarted.comeDue(localTime(2023, 6, 16, 9), startedAt(now));
    restarted.done(day14);
    EXPECT_EQ(takeAll(restarted), std::vector<long>{localTime(2023, 6, 16)});
    EXPECT_EQ(said(), "");
    EXPECT_NE(readFile(path).find("through 2023-06-16\n"), std::string::npos) << readFile(path);
}

// A retry's wait is a duration: a clock set by hand or by a master, back or
// ahead by an hour or a year, never brings it early, and a day of tries
// counts the time that passed. Set a year back, behind the day's end, the
// clock holds the day until it is set right again: a day is sent only once
// the date and the clock have both ended it.
TEST_F(OwedDaysFile, TheWaitsRunOnTheMonotonicClockWhateverTheWallClockIsSetTo) {
    const long now = localTime(2023, 6, 16, 10, 0);
    const long day15 = localTime(2023, 6, 15);
    for (long step : {-3600L, 3600L, -366L * 86400, 366L * 86400}) {
        SCOPED_TRACE(step);
        noLedger();
        FakeClock clock(now);
        OwedDays owed = reviewedLedger(now - 600);
        owed.comeDue(day15, startedAt(now));
        EXPECT_EQ(owed.failed(day15), 60);
        clock.stepWall(step);
        clock.sleepMs(59000);
        EXPECT_EQ(owed.oldestDue(), std::nullopt);
        const bool heldByTheClock = step < -tools::TrustedDate::kClockSpreadSeconds;
        // Held by the clock: not before it has come to the day's end, a year on.
        if (heldByTheClock) EXPECT_GT(owed.msUntilNextDue().value_or(0), 300LL * 86400 * 1000);
        else EXPECT_EQ(owed.msUntilNextDue(), std::optional<long long>(1000));
        clock.sleepMs(1000);
        if (heldByTheClock) {
            EXPECT_EQ(owed.oldestDue(), std::nullopt);
            clock.stepWall(-step);
        }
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
    OwedDays owed = reviewedLedger(now - 600);
    owed.comeDue(day15, startedAt(now));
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
// to the trusted date once a review knows it: with the clock set far back
// at the restart, to what the meters' rows show, never to the clock set
// back nor ahead. A run written while the
// clock was set ahead reads as begun after what has surely passed, one
// written while it was set back as begun before the day before its own day:
// either counts from now, and is said. Rows of every meter ahead of a right
// clock carry the date ahead: the run counts no longer than the clock ran.
// Either kind, the same.
TEST_F(OwedDaysFile, ARunOfFailuresReadBackIsNoLongerThanTheTrustedDateShows) {
    using Failure = OwedDays::Failure;
    const long now = localTime(2023, 6, 16, 10, 0);
    const long day15 = localTime(2023, 6, 15);
    const long hours20 = 20 * 3600, year = 366 * 86400, years27 = 27 * 365 * 86400;
    const struct {
        const char* name;
        long firstFailed;  // as the file gives it
        long step;         // the box's clock at the restart, wrong by
        long failing;      // the seconds read back
        const char* said;  // what the line says of it, if anything
        long rowsAhead = 0;  // of the box's clock, which is right: every meter's
    } cases[] = {
        {"the clock right", now - hours20, 0, hours20, nullptr},
        {"the clock a year ahead", now - hours20, year, hours20 - 600, nullptr},
        {"the clock 27 years back", now - hours20, -years27, hours20 - 600, nullptr},
        {"written with the clock a year ahead", now + year - hours20, 0, 0,
         "ahead of what has surely passed (16_06_2023 10:00:00)"},
        {"written with the clock 27 years back", now - years27 - hours20, 0, 0, "before the day before it: damaged"},
        // The date the rows carry ahead counts the run no longer than the box's clock ran.
        {"every meter 2 days ahead of the right clock, none agreeing", now - hours20, 0, hours20, nullptr,
         2 * 86400},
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
            OwedDays owed = restarted();
            EXPECT_EQ(owed.failingSeconds(day15, kind), 0);
            EXPECT_EQ(owed.review(kept(now + c.rowsAhead - 600)), std::nullopt);
            if (c.step < -tools::TrustedDate::kClockSpreadSeconds) {
                // No meter agrees with the clock set back: the run counts to
                // the date the rows show, and setting the clock right moves it not.
                EXPECT_EQ(owed.failingSeconds(day15, kind), c.failing);
                clock.stepWall(-c.step);
                EXPECT_EQ(owed.review(kept(now - 600)), std::nullopt);
            }
            EXPECT_EQ(owed.failingSeconds(day15, kind), c.failing);
            clock.sleepMs((tools::kDayOfTriesSeconds - c.failing - 1) * 1000L);
            EXPECT_EQ(owed.failingSeconds(day15, kind), tools::kDayOfTriesSeconds - 1);
            clock.sleepMs(1000);
            EXPECT_EQ(owed.failingSeconds(day15, kind), tools::kDayOfTriesSeconds);
            EXPECT_EQ(countOf(said(), "[error] Line 2 of " + path + ": the first failure of 2023-06-15 reads " +
                                          tools::Converter::getDateTimeShortStr(c.firstFailed) + ", " +
                                          (c.said ? c.said : "") + "; its day of tries counts from now\n"),
                      c.said ? 1u : 0u)
                << said();
            // Written so at once: a restart does not count it from now again.
            if (c.said) {
                EXPECT_EQ(countOf(readFile(path), at), 0u) << readFile(path);
            }
        }
    }
}

// A record of the date a year ahead, since contradicted and written back:
// the ledger it let through names days that have not come, each with a
// first failure a year ahead, and days that have, whose first failures it
// wrote a year ahead too. The days to come are dropped first, in one line;
// the first failures of the others count from now, in one line whatever
// their number. Once there was a line for every day, those to come too.
TEST_F(OwedDaysFile, AfterADateFarAheadIsWithdrawnWhatItWroteIsSaidInALineForEachKind) {
    const long now = localTime(2023, 6, 16, 10, 0);
    const long year = 366 * kOneDay;
    std::string ledger = "through 2024-06-19\n";
    for (const long first : {localTime(2023, 6, 10), localTime(2024, 6, 10)})
        for (long day = first; day < first + 6 * kOneDay; day += kOneDay)
            ledger += "day " + tools::Converter::getDateShortStr(day, "-") + " " + std::to_string(day) + " " +
                      std::to_string(now + year - 3600) + " " + std::to_string(now + year) + " 120\n";
    fileHolds(ledger);
    FakeClock clock(now);
    OwedDays owed = reviewedLedger(now - 600);
    EXPECT_EQ(countOf(said(), "\n"), 3u) << said();
    EXPECT_EQ(countOf(said(), "[error] Line 1 of " + path + ": through 2024-06-19 names a day neither"), 1u) << said();
    EXPECT_EQ(countOf(said(), ": 2024-06-10 to 2024-06-15 (6 days) have not ended"), 1u) << said();
    EXPECT_EQ(countOf(said(), "[error] 6 first failures in " + path + " cannot be (lines 2, 3, 4, 5, 6, ...; line 2: "
                                  "the first failure of 2023-06-10 reads "),
              1u)
        << said();
    // Each on its longest wait, read against the next try a year ahead.
    clock.sleepMs(kLongestWait * 1000L);
    EXPECT_EQ(takeAll(owed).size(), 6u);
}

// Days are dates: the 25-hour day of the autumn change and the 23-hour day
// of the spring change are one day each, every date between once.
TEST_F(OwedDaysFile, TheDaysThatCameDueAreDatesAcrossAClockChange) {
    const struct {
        long through, last, now;
        std::vector<long> owed;
    } cases[] = {
        {localTime(2023, 10, 28), localTime(2023, 10, 31), localTime(2023, 11, 1, 0, 30),
         {localTime(2023, 10, 29), localTime(2023, 10, 30), localTime(2023, 10, 31)}},
        {localTime(2023, 3, 25), localTime(2023, 3, 27), localTime(2023, 3, 28, 0, 30),
         {localTime(2023, 3, 26), localTime(2023, 3, 27)}},
    };
    for (const auto& c : cases) {
        fileHolds("through " + tools::Converter::getDateShortStr(c.through, "-") + "\n");
        FakeClock clock(c.now);
        OwedDays owed = reviewedLedger(c.now - 60);
        owed.comeDue(c.last, startedAt(c.now));
        EXPECT_EQ(takeAll(owed), c.owed);
    }
}

// A ledger counted by a clock set ahead before the trusted date decided, or
// damaged (a flipped digit, a hand edit): a "through" or "delivered" naming
// a day neither the evidence nor the clock shows ended is said as damaged,
// naming the date, and days come due again after the last day ended (a
// floor ahead once stopped every day until the clock passed it); the days
// owed that have not ended are dropped in one line and owed when they end
// (two days down owe two days). With the "through" lost too, the days the
// data base holds (from the 15th) come due again, said. The clock is not
// blamed.
TEST_F(OwedDaysFile, DaysCountedAheadOfTheLastDayEndedAreCountedAgainAfterIt) {
    const long now = localTime(2023, 6, 16, 10, 0);
    const long day15 = localTime(2023, 6, 15);
    const std::string owedAhead = "day 2024-06-14 " + std::to_string(localTime(2024, 6, 14)) + " 0 " +
                                  std::to_string(now) + " 60\nday 2024-06-15 " +
                                  std::to_string(localTime(2024, 6, 15)) + " 0 " + std::to_string(now) + " 60\n";
    const std::string damaged = "[error] Line 1 of " + path + ": through ";
    const std::string reached = " names a day neither what has surely passed (16_06_2023 10:00:00) nor the clock has "
                                "reached: the line is damaged; days come due again after 2023-06-15";
    const std::string notEnded = "[warning] The days owed upward in " + path +
                                 ": 2024-06-14 to 2024-06-15 (2 days) have not ended, by what has surely passed "
                                 "(16_06_2023 10:00:00) nor by the clock; owed when they end";
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> said;
    } cases[] = {
        {"a year ahead", "through 2024-06-15\n", {damaged + "2024-06-15" + reached}},
        {"today's date", "through 2023-06-16\n", {damaged + "2023-06-16" + reached}},
        {"days owed ahead", "through 2024-06-15\n" + owedAhead, {damaged + "2024-06-15" + reached, notEnded}},
        {"days owed ahead, through lost", owedAhead,
         {notEnded, "[warning] " + path + " no longer names where delivery reached: the days after 2023-06-14 are no "
                                          "longer known delivered and come due again; a day sent twice is refused or "
                                          "overwritten by the upper system, a day lost is never sent"}},
        {"a floor a flipped digit ahead", "delivered 2033-06-15\nthrough 2023-06-15\n",
         {"[error] Line 1 of " + path + ": delivered 2033-06-15 names a day neither what has surely passed "
                                        "(16_06_2023 10:00:00) nor the clock has reached: the line is damaged; taken "
                                        "as 2023-06-15"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fileHolds(c.file);
        FakeClock clock(now);
        OwedDays owed = reviewedLedger(now - 600, 0, day15 + 1800);
        owed.comeDue(now - 86400, startedAt(now));
        owed.owe(now - 86400);
        EXPECT_EQ(takeAll(owed), std::vector<long>{day15}) << said();
        // Down for two days: both come due at the restart.
        clock.sleepMs(2L * 86400 * 1000);
        OwedDays restarted = reviewedLedger(now + 2 * 86400 - 600);
        restarted.comeDue(now + 86400, startedAt(now + 2 * 86400));
        EXPECT_EQ(takeAll(restarted), (std::vector<long>{localTime(2023, 6, 16), localTime(2023, 6, 17)}));
        std::string expected;
        for (const std::string& line : c.said) expected += line + "\n";
        EXPECT_EQ(said(), expected);
        EXPECT_EQ(countOf(said(), "clock reads"), 0u);
    }
}

// The box's clock 1 or 3 days ahead, or a year ahead, across a period:
// the period's yesterday by the clock names a day that has not ended by the
// trusted date, and neither comes due nor is owed; nor is a day the file
// names that only the clock shows ended tried. Set a year back, no day has
// ended by it: none comes due until it is set right, and then yesterday.
TEST_F(OwedDaysFile, ADayNotEndedByTheTrustedDateIsNeverDueWhateverTheClockReads) {
    const long now = localTime(2023, 6, 16, 10, 0);
    const long day15 = localTime(2023, 6, 15);
    for (long step : {86400L, 3 * 86400L, 366 * 86400L, -366 * 86400L}) {
        SCOPED_TRACE(step);
        fileHolds("through 2023-06-14\n");
        FakeClock clock(now);
        OwedDays owed = reviewedLedger(now - 600);
        clock.stepWall(step);
        owed.review(kept(now - 600));
        const long yesterdayByTheClock = tools::localMidnightAfter(tools::now(), -1);
        owed.comeDue(yesterdayByTheClock, startedAt(now));
        owed.owe(yesterdayByTheClock);
        owed.owe(tools::now());
        if (step < 0) {
            EXPECT_TRUE(takeAll(owed).empty());
            EXPECT_NE(readFile(path).find("through 2023-06-14\n"), std::string::npos) << readFile(path);
            clock.stepWall(-step);
            owed.review(kept(now - 600));
            owed.comeDue(now - 86400, startedAt(now));
        }
        EXPECT_EQ(takeAll(owed), std::vector<long>{day15});
        EXPECT_NE(readFile(path).find("through 2023-06-15\n"), std::string::npos) << readFile(path);
        EXPECT_EQ(countOf(said(), "The clock reads "), 1u) << said();
    }
}

// The clock set back (to 2000 by a flat battery, by a year, by a day): no
// day is tried while it is that the clock has not ended, since a day is sent
// only once the date and the clock have both ended it, and the clock is said
// behind once. Set right
// again, the days owed are tried and no day delivered is owed again, also
// where the data lag behind (meters not read for four days) and the record
// of the date the last run kept tells the date.
TEST_F(OwedDaysFile, NoDayDeliveredIsOwedAgainWhenTheClockIsSetBackAndSetRight) {
    const long now = localTime(2023, 6, 16, 10, 0);
    const long day14 = localTime(2023, 6, 14), day15 = localTime(2023, 6, 15);
    const std::string ledger14 = "delivered 2023-06-13\nthrough 2023-06-15\nday 2023-06-14 " + std::to_string(day14) +
                                 " " + std::to_string(now - 3600) + " " + std::to_string(now) + " 120\n";
    const long to2000 = localTime(2000, 1, 1, 0, 5) - now;
    const struct {
        const char* name;
        long step;
        long newest;  // the newest row stored
    } cases[] = {
        {"to 2000, rows of this morning", to2000, now - 600},
        {"a year back", -366 * 86400, now - 600},
        {"a day back", -86400, now - 600},
        {"to 2000, rows of four days ago", to2000, now - 4 * 86400},
        {"a year back, rows of four days ago", -366 * 86400, now - 4 * 86400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fileHolds(ledger14);
        FakeClock clock(now);
        {
            tools::TrustedDate lastRun(dir.file("trusteddate"), nullptr);
            lastRun.witnessRows(testing_support::meterNo(1), now - 600);
            lastRun.keep();
        }
        clock.stepWall(c.step);
        OwedDays owed = reviewedLedger(c.newest, 365);
        const long long started = clock.elapsedMs();
        const auto period = [&] {
            owed.review(kept(c.newest, 365));
            if (const std::optional<long> yesterday = dates.back().lastDayEnded()) {
                owed.comeDue(*yesterday, started);
                owed.owe(*yesterday);
            }
        };
        for (int hour = 0; hour < 3; ++hour) {
            period();
            // A day back, the clock has ended the 14th as the date has, not the 15th.
            if (c.step < -86400) EXPECT_EQ(owed.oldestDue(), std::nullopt);
            else EXPECT_NE(owed.oldestDue(), std::optional<long>(day15));
            clock.sleepMs(3600 * 1000);
        }
        clock.stepWall(-c.step);
        period();
        EXPECT_EQ(takeAll(owed), (std::vector<long>{day14, day15})) << said();
        EXPECT_EQ(countOf(said(), "[error] The clock reads "), c.step < -3600 ? 1u : 0u) << said();
        EXPECT_EQ(countOf(said(), "[error]"), countOf(said(), "[error] The clock reads ")) << said();
        EXPECT_NE(readFile(path).find("delivered 2023-06-15\nthrough 2023-06-15\n"), std::string::npos)
            << readFile(path);
    }
}

// The days the data base no longer keeps go together, oldest first, named
// as one span; the days it keeps stay owed; a depth of 0 keeps every day.
// They are counted from what the date and the clock have both reached: with
// the clock a year ahead of the data nothing is given up that the data base
// holds, and with it a year back nothing at all until it is set right.
TEST_F(OwedDaysFile, TheDaysPastTheDataKeptAreGivenUpTogether) {
    const long now = localTime(2024, 6, 16, 10, 0);
    FakeClock clock(now);
    fileHolds("through 2023-06-15\n");
    OwedDays owed = reviewedLedger(now - 600);
    owed.comeDue(now - 86400, startedAt(now));
    EXPECT_EQ(owed.review(kept(now - 600)), std::nullopt);
    clock.stepWall(366 * 86400);
    EXPECT_EQ(owed.review(kept(now - 600, 400)), std::nullopt);
    clock.stepWall(-2 * 366 * 86400);
    EXPECT_EQ(owed.review(kept(now - 600, 30)), std::nullopt);
    clock.stepWall(366 * 86400);
    const std::optional<DaySpan> past = owed.review(kept(now - 600, 30));
    ASSERT_TRUE(past);
    EXPECT_EQ(past->count(), 336);
    EXPECT_EQ(past->first(), localTime(2023, 6, 16));
    EXPECT_EQ(past->last(), localTime(2024, 5, 16));
    const auto date = [](long day) { return tools::Converter::getDateShortStr(day, "-"); };
    EXPECT_EQ(outprotocol::daysText(*past, date), "2023-06-16 to 2024-05-16 (336 days)");
    EXPECT_EQ(outprotocol::daysText(DaySpan(past->last(), past->last()), date), "2024-05-16");
    EXPECT_EQ(owed.review(kept(now - 600, 30)), std::nullopt);
    EXPECT_EQ(takeAll(owed).size(), 30u);
}

// Days named together name only the days meant: a run of consecutive days
// (across a 25-hour day too) as a range, the others each, and past the
// first few runs the rest counted with the last; every line of days goes
// through it. Days owed a fortnight apart given up together are the two
// days, not the fortnight: once it named every day between them.
TEST_F(OwedDaysFile, DaysNamedTogetherNameOnlyTheDaysMeant) {
    const auto june = [](std::initializer_list<int> mdays) {
        std::vector<long> days;
        for (int mday : mdays) days.push_back(localTime(2023, 6, mday));
        return days;
    };
    const struct {
        std::vector<long> days;
        std::string text;
    } cases[] = {
        {june({1}), "2023-06-01"},
        {june({1, 2, 3}), "2023-06-01 to 2023-06-03 (3 days)"},
        {june({1, 10}), "2023-06-01, 2023-06-10 (2 days)"},
        {june({1, 2, 5, 7, 8, 9}), "2023-06-01 to 2023-06-02, 2023-06-05, 2023-06-07 to 2023-06-09 (6 days)"},
        {june({1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 20, 21}),
         "2023-06-01, 2023-06-03, 2023-06-05, 2023-06-07, 2023-06-09, 2023-06-11, 2023-06-13, 2023-06-15 and 4 more "
         "days, the last 2023-06-21 (12 days)"},
        {{localTime(2023, 10, 28), localTime(2023, 10, 29), localTime(2023, 10, 30)},
         "2023-10-28 to 2023-10-30 (3 days)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(outprotocol::daysText(DaySpan(c.days), outprotocol::isoDateText), c.text);
    }
    EXPECT_EQ(outprotocol::daysText(DaySpan(localTime(2023, 10, 28), localTime(2023, 10, 30)), outprotocol::isoDateText),
              "2023-10-28 to 2023-10-30 (3 days)");

    const long now = localTime(2024, 6, 16, 10, 0);
    FakeClock clock(now);
    const auto dayLine = [&](const std::string& date, long day) {
        return "day " + date + " " + std::to_string(day) + " 0 " + std::to_string(now) + " 60 0\n";
    };
    fileHolds("delivered 2024-04-30\nthrough 2024-06-15\n" + dayLine("2024-05-01", localTime(2024, 5, 1)) +
              dayLine("2024-05-15", localTime(2024, 5, 15)));
    OwedDays owed = restarted();
    const std::optional<DaySpan> past = owed.review(kept(now - 600, 10));
    ASSERT_TRUE(past);
    EXPECT_EQ(outprotocol::givenUpText(*past, "UPPD day", "UPPD days", outprotocol::isoDateText),
              "UPPD days 2024-05-01, 2024-05-15 (2 days) are given up: the data base no longer keeps their days");
}

// A "through" far back (a flipped digit: 1031; a worker down for years)
// builds no day the data base does not hold: days come due from the oldest
// day it keeps within its depth, or from its oldest row when it keeps
// everything, and the days skipped are returned as one span. Bounded work
// and one line, whatever the file says. A day the file owes in that span,
// before the data base's oldest row but within its depth, is given up with
// it and leaves the ledger (past the depth, the review gave it up before):
// once it was named given up and stayed owed, tried again for nothing.
TEST_F(OwedDaysFile, AThroughFarBackOwesOnlyWhatTheDataBaseHolds) {
    const long now = localTime(2023, 6, 16, 10, 0);
    const long oldest = localTime(2023, 6, 1, 0, 30);
    const long day20 = localTime(2023, 5, 20);
    const struct {
        long depth;
        long firstOwed;
    } cases[] = {{0, localTime(2023, 6, 1)}, {10, localTime(2023, 6, 6)}, {365, localTime(2023, 6, 1)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        fileHolds("through 1031-12-10\nday 2023-05-20 " + std::to_string(day20) + " 0 " + std::to_string(now) +
                  " 60 0\n");
        FakeClock clock(now);
        OwedDays owed = restarted();
        const std::optional<DaySpan> past = owed.review(kept(now - 600, c.depth, oldest));
        EXPECT_EQ(past ? past->first() : 0, c.depth == 10 ? day20 : 0);
        const std::optional<DaySpan> skipped = owed.comeDue(now - 86400, startedAt(now));
        ASSERT_TRUE(skipped);
        EXPECT_EQ(skipped->first(), localTime(1031, 12, 11));
        EXPECT_EQ(skipped->last(), tools::localMidnightAfter(c.firstOwed, -1));
        EXPECT_EQ(skipped->count(), tools::localDaysBetween(localTime(1031, 12, 11), c.firstOwed));
        EXPECT_EQ(countOf(readFile(path), "day 2023-05-20"), 0u) << readFile(path);
        const std::vector<long> owedDays = takeAll(owed);
        ASSERT_FALSE(owedDays.empty());
        EXPECT_EQ(owedDays.front(), c.firstOwed);
        EXPECT_EQ(owedDays.back(), localTime(2023, 6, 15));
        EXPECT_LT(readFile(path).size(), 4096u);
    }
}

// A first start (no ledger) owes the day before the worker's start by the
// date and the clock: a worker started with the clock at 1970 or 2000 owes
// nothing while the clock reads so, though the data base shows the date,
// and once the clock is set, yesterday by the data, not the days since
// 1970; nothing comes due while the date is unknown, said once.
TEST_F(OwedDaysFile, AFirstStartUnderAClockAt1970Or2000OwesOnlyFromItsStartByTheData) {
    const long now = localTime(2023, 6, 16, 10, 0);
    for (long boot : {10L * 86400, localTime(2000, 1, 1, 0, 5)}) {
        SCOPED_TRACE(boot);
        noLedger();
        FakeClock clock(now);
        clock.stepWall(boot - now);
        const long long started = clock.elapsedMs();
        OwedDays owed = restarted();
        EXPECT_EQ(owed.review(tools::ReadFailure{tools::RowsRead::Failed}), std::nullopt);
        EXPECT_EQ(owed.comeDue(tools::now() - 86400, started), std::nullopt);
        EXPECT_TRUE(owed.empty());
        EXPECT_EQ(countOf(said(), "[warning] Nothing shows yet how far time has come"), 1u) << said();
        clock.sleepMs(600 * 1000);
        EXPECT_EQ(owed.review(kept(now, 365, localTime(2022, 7, 1))), std::nullopt);
        // Ended by the box's clock, the day before it is no day of the data.
        EXPECT_EQ(dates.back().lastDayEnded(), tools::localMidnightAfter(tools::now(), -1));
        EXPECT_EQ(owed.comeDue(tools::now() - 86400, started), std::nullopt);
        EXPECT_TRUE(owed.empty());
        clock.stepWall(now + 600 - tools::now());
        EXPECT_EQ(owed.review(kept(now, 365, localTime(2022, 7, 1))), std::nullopt);
        owed.comeDue(*dates.back().lastDayEnded(), started);
        EXPECT_EQ(takeAll(owed), std::vector<long>{localTime(2023, 6, 15)});
        EXPECT_EQ(countOf(said(), "[error] The clock reads "), 1u) << said();
        EXPECT_EQ(countOf(said(), "Nothing shows yet"), 1u) << said();
    }
}

// A first start with an empty data base on a box whose clock reads 1970:
// the poller read a meter's clock, right, against it. Clocks that far apart
// show no date, so none is recorded and nothing is owed, least of all the
// day before 1970; it is said that nothing shows the date yet.
TEST_F(OwedDaysFile, AFirstStartWithAnEmptyDataBaseUnderAClockAt1970OwesNothingWhateverAMetersClockRead) {
    const long now = localTime(2023, 6, 16, 10, 0);
    noLedger();
    FakeClock clock(now);
    clock.stepWall(10 * kOneDay - now);
    const long long started = clock.elapsedMs();
    {
        tools::TrustedDate poller(dir.file("trusteddate"), nullptr);
        poller.witnessClock(testing_support::meterNo(1), now, tools::now());
        poller.settle();
    }
    OwedDays owed = restarted();
    EXPECT_EQ(owed.review(tools::Read<tools::DBMan::DataKept>(tools::DBMan::DataKept{0, 0, {}})), std::nullopt);
    EXPECT_EQ(owed.comeDue(tools::now() - kOneDay, started), std::nullopt);
    EXPECT_TRUE(owed.empty());
    EXPECT_EQ(countOf(said(), "[warning] Nothing shows yet how far time has come"), 1u) << said();
    EXPECT_EQ(readFile(path).find("day "), std::string::npos) << readFile(path);
}

// A worker restarted after three days down while the data base is locked:
// the record of the date tells the date, but the days since the last that
// came due wait until the data base shows what it holds, and then all of
// them come due; none is skipped for the lock, nor sent before it is known,
// and the failed read is said.
TEST_F(OwedDaysFile, ADataBaseThatCannotBeReadAtARestartHoldsNoDayBack) {
    const long now = localTime(2023, 6, 16, 10, 0);
    fileHolds("delivered 2023-06-12\nthrough 2023-06-12\n");
    FakeClock clock(now);
    {
        tools::TrustedDate lastRun(dir.file("trusteddate"), nullptr);
        lastRun.witnessRows(testing_support::meterNo(1), now - 600);
        lastRun.keep();
    }
    OwedDays owed = restarted();
    EXPECT_EQ(owed.review(tools::ReadFailure{tools::RowsRead::Failed}), std::nullopt);
    EXPECT_EQ(owed.comeDue(now - 86400, startedAt(now)), std::nullopt);
    EXPECT_TRUE(owed.empty());
    EXPECT_EQ(owed.review(kept(now - 600, 365)), std::nullopt);
    EXPECT_EQ(owed.comeDue(now - 86400, startedAt(now)), std::nullopt);
    EXPECT_EQ(takeAll(owed), (std::vector<long>{localTime(2023, 6, 13), localTime(2023, 6, 14), localTime(2023, 6, 15)}));
    // The failed read is said, once.
    EXPECT_EQ(said().rfind("[error] Can't read what the data base keeps from the data base (", 0), 0u) << said();
    EXPECT_EQ(countOf(said(), "\n"), 1u) << said();
}

// The ledger is written when what a restart needs changes, not at every
// look: a day whose waits have grown to the longest is tried again and
// again without a write, and so are reviews that change nothing.
TEST_F(OwedDaysFile, NoLookAtADayRewritesTheLedgerUnlessWhatARestartNeedsChanged) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    OwedDays owed = reviewedLedger(now - 600, 365);
    owed.comeDue(now - 86400, startedAt(localTime(2023, 6, 10)));
    std::vector<long> days;
    for (const long wait : {60L, 120L, 240L, 480L, 960L, 1800L}) {
        for (std::optional<long> day = owed.oldestDue(); day; day = owed.oldestDue(*day)) EXPECT_EQ(owed.failed(*day), wait);
        clock.sleepMs(wait * 1000);
    }
    const ino_t written = fileWritten();
    for (int look = 0; look < 50; ++look) {
        for (std::optional<long> day = owed.oldestDue(); day; day = owed.oldestDue(*day)) owed.failed(*day);
        EXPECT_EQ(owed.review(kept(tools::now() - 600, 365)), std::nullopt);
        clock.sleepMs(1800 * 1000);
    }
    EXPECT_EQ(fileWritten(), written);
    EXPECT_EQ(said(), "");
}

// What cannot be read is said at error level: a line that names no day
// is left out, several in one line; a line whose date reads but whose time,
// wait, next try or first failures are cut or out of range keeps its day,
// owed from now, and is said naming the date, and so does one whose date is
// damaged but whose time names its day. After a day line left out the days
// after the floor come due again, said; without a floor, after the day
// before the oldest the file names. A clock set back since the file was
// written puts no try further ahead than the longest wait.
TEST_F(OwedDaysFile, ADamagedFileIsSaidAndEveryDayItNamesIsStillOwed) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    const long day13 = localTime(2023, 6, 13), day14 = localTime(2023, 6, 14), day15 = localTime(2023, 6, 15);
    const std::string good = "day 2023-06-15 " + std::to_string(day15) + " 0 " + std::to_string(now - 5) + " 120\n";
    const auto lost = [&](const std::string& after) {
        return "[warning] A line of " + path + " that may have named a day owed is lost: the days after " + after +
               " are no longer known delivered and come due again; a day sent twice is refused or overwritten by the "
               "upper system, a day lost is never sent";
    };
    const auto kept14 = [&](const std::string& why) {
        return "[error] Line 3 of " + path + " is damaged (" + why +
               "): 2023-06-14 is kept; it is owed from now with its first wait";
    };
    const struct {
        const char* name;
        std::string text;
        std::vector<long> owed;
        std::vector<std::string> said;
    } cases[] = {
        {"a line cut in its fields", "through 2023-06-15\n" + good + "day 2023-06-14 12 oops\n", {day14, day15},
         {kept14("its first failure reads \"oops\"")}},
        {"a line cut before its wait",
         "through 2023-06-15\n" + good + "day 2023-06-14 " + std::to_string(day14) + " 0 " + std::to_string(now) + "\n",
         {day14, day15}, {kept14("it is cut before its wait")}},
        {"a next try out of range",
         "through 2023-06-15\n" + good + "day 2023-06-14 " + std::to_string(day14) + " 0 -5 60\n", {day14, day15},
         {kept14("its next try reads \"-5\"")}},
        {"a failure to form out of range",
         "through 2023-06-15\n" + good + "day 2023-06-14 " + std::to_string(day14) + " 0 0 60 99999999999999999999\n",
         {day14, day15}, {kept14("its first failure to form reads \"99999999999999999999\"")}},
        {"an impossible date, a word too many, no date",
         good + "day 2023-02-30 " + std::to_string(day14) + " 0 0 60\nthrough 2023-06-15 x\nday\n",
         {day14, day15},
         {"[error] Line 2 of " + path + " is damaged (its date reads \"2023-02-30\"): 2023-06-14 is kept; it is owed "
                                        "from now with its first wait",
          "[error] Line 3 of " + path + " is damaged (words after the date): 2023-06-15 is kept; taken as through "
                                        "2023-06-15",
          "[error] Line 4 of " + path + " is damaged and left out; going on with the days it names not known",
          lost("2023-06-13")}},
        {"lines that name no day", "through 2023-06-15\n" + good + "x\nday 2023-06-1\n", {day15},
         {"[error] 2 lines of " + path + " are damaged and left out (lines 3, 4); going on with the days they name "
                                         "not known",
          lost("2023-06-14")}},
        {"bytes that are no text", good + std::string("\x7F\x45\x4C\x46\x00\x01\xFF\n", 8) + "day 2023-06-13 x\n",
         {day13, day15},
         {"[error] Line 3 of " + path + " is damaged (its time reads \"x\"): 2023-06-13 is kept; it is owed from "
                                        "now with its first wait",
          "[error] Line 2 of " + path + " is damaged and left out; going on with the days it names not known"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fileHolds(c.text);
        OwedDays owed = reviewedLedger(now - 600);
        EXPECT_EQ(owed.day(day15).wait, 120);
        EXPECT_EQ(takeAll(owed), c.owed) << said();
        std::string expected;
        for (const std::string& line : c.said) expected += line + "\n";
        EXPECT_EQ(said(), expected);
    }

    // Written before the clock was set back, and in another zone: the date
    // decides the day, a time off it becomes its midnight.
    fileHolds("day 2023-06-15 " + std::to_string(day14 + 3600) + " " + std::to_string(now - 600) + " " +
              std::to_string(now + 30 * 86400) + " 1800\n");
    OwedDays owed = reviewedLedger(now);
    EXPECT_EQ(owed.day(day15).time, day15);
    EXPECT_EQ(owed.msUntilNextDue(), kLongestWait * 1000);
    EXPECT_EQ(owed.failingSeconds(day15), 600);
    clock.sleepMs(100000);
    EXPECT_EQ(owed.failingSeconds(day15), 700);
    EXPECT_EQ(said(), "");
}

// A ledger damaged otherwise than by a write (a flash fault, a hand edit, a
// copy cut short) must not let the floor pass a day it may have named: the
// ledger would say that day was delivered, and it would never be sent.
// Here delivery reached the 11th, the 13th and 15th were delivered since,
// and the 12th and 14th are owed. A day line whose date is damaged is the
// day its time names, said naming the line. After a line that names no day,
// or a file cut inside a line, the days after the floor come due again,
// said (those delivered since are sent twice, which the upper system
// refuses or overwrites); without a floor (an older ledger), after the day
// before the oldest the file names; without either date, every day the data
// base holds (from the 10th), not only those since the start. The floor
// passes no day before it is delivered, and a restart finds the ledger
// whole. A floor line damaged alone costs nothing: the days owed tell it.
TEST_F(OwedDaysFile, ALineDamagedOrCutLetsTheFloorPassNoDayItMayHaveNamed) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    std::vector<long> day(16);
    for (int mday = 10; mday <= 15; ++mday) day[mday] = localTime(2023, 6, mday);
    const auto dayLine = [&](const std::string& date, long time) {
        return "day " + date + " " + std::to_string(time) + " 0 " + std::to_string(now - 60) + " 60 0\n";
    };
    const std::string head = "delivered 2023-06-11\nthrough 2023-06-15\n";
    const std::string line14 = dayLine("2023-06-14", day[14]);
    const std::string lost = "[warning] A line of " + path +
                             " that may have named a day owed is lost: the days after 2023-06-11 are no longer known "
                             "delivered and come due again; a day sent twice is refused or overwritten by the upper "
                             "system, a day lost is never sent";
    const std::vector<long> all{day[12], day[13], day[14], day[15]};
    const struct {
        const char* name;
        std::string text;
        std::vector<long> owed;
        std::vector<std::string> said;
    } cases[] = {
        {"a damaged date whose time names the day", head + dayLine("2023-06-1x", day[12]) + line14, {day[12], day[14]},
         {"[error] Line 3 of " + path + " is damaged (its date reads \"2023-06-1x\"): 2023-06-12 is kept; it is owed "
                                        "from now with its first wait"}},
        {"a damaged date whose time is the line's last word",
         head + "day 2023-06-1x " + std::to_string(day[12]) + "\n" + line14, all,
         {"[error] Line 3 of " + path + " is damaged and left out; going on with the days it names not known", lost}},
        {"a cut date", head + "day 2023-06-1\n" + line14, all,
         {"[error] Line 3 of " + path + " is damaged and left out; going on with the days it names not known", lost}},
        {"a damaged date and time", head + dayLine("2023-06-1x", 0).replace(15, 1, "16x6") + line14, all,
         {"[error] Line 3 of " + path + " is damaged and left out; going on with the days it names not known", lost}},
        {"a file cut inside the date of its last line", head + line14 + "day 2023-06-1", all,
         {"[error] " + path + " is cut inside its line 4: what followed that line is lost; going on with what was "
                              "read",
          "[error] Line 4 of " + path + " is damaged and left out; going on with the days it names not known", lost}},
        {"a file cut inside a line whose date reads", head + dayLine("2023-06-12", day[12]).substr(0, 20), all,
         {"[error] " + path + " is cut inside its line 3: what followed that line is lost; going on with what was "
                              "read",
          "[error] Line 3 of " + path + " is damaged (it is cut before its first failure): 2023-06-12 is kept; it is "
                                        "owed from now with its first wait",
          lost}},
        {"an older ledger, without a floor", "through 2023-06-15\n" + dayLine("2023-06-12", day[12]) + "day 2023-06-1\n",
         all,
         {"[error] Line 3 of " + path + " is damaged and left out; going on with the days it names not known", lost}},
        {"a damaged floor", "delivered 2023-06-1x\nthrough 2023-06-15\n" + dayLine("2023-06-12", day[12]) + line14,
         {day[12], day[14]},
         {"[error] Line 1 of " + path + " is damaged and left out; going on with the days it names not known"}},
        {"a file cut inside its first line, both dates with it", head.substr(0, 15),
         {day[10], day[11], day[12], day[13], day[14], day[15]},
         {"[error] " + path + " is cut inside its line 1: what followed that line is lost; going on with what was "
                              "read",
          "[error] Line 1 of " + path + " is damaged and left out; going on with the days it names not known",
          "[warning] " + path + " no longer names where delivery reached: the days after 2023-06-09 are no longer "
                                "known delivered and come due again; a day sent twice is refused or overwritten by the "
                                "upper system, a day lost is never sent"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fileHolds(c.text);
        // The data base holds the days from the 10th on.
        OwedDays owed = reviewedLedger(now - 600, 0, day[10] + 1800);
        EXPECT_EQ(owed.comeDue(now - kOneDay, startedAt(now)), std::nullopt);
        std::vector<long> taken;
        while (const std::optional<long> next = owed.oldestDue()) {
            EXPECT_LT(floorInFile(), tools::Converter::getDateShortStr(*next, "-")) << readFile(path);
            taken.push_back(*next);
            owed.done(*next);
        }
        EXPECT_EQ(taken, c.owed) << said();
        EXPECT_EQ(floorInFile(), "2023-06-15");
        std::string expected;
        for (const std::string& line : c.said) expected += line + "\n";
        EXPECT_EQ(said(), expected);
        lines.clear();
        EXPECT_TRUE(reviewedLedger(now - 600, 0, day[10] + 1800).empty());
        EXPECT_EQ(said(), "");
    }

    // The data base cannot be read at the first look (the record of the date
    // tells the date): the days owed are sent, but the floor rises over no
    // day the lost line may have named, nor does a restart meanwhile find
    // the ledger whole; once the data base shows what it holds they come due
    // again, the 14th, delivered meanwhile, with them.
    for (const bool restartedMeanwhile : {false, true}) {
        SCOPED_TRACE(restartedMeanwhile ? "restarted meanwhile" : "running on");
        fileHolds(head + "day 2023-06-1\n" + line14);
        testing_support::writeDateRecord(dir.file("trusteddate"), now - 600);
        std::optional<OwedDays> owed(restarted());
        EXPECT_EQ(owed->review(tools::ReadFailure{tools::RowsRead::Failed}), std::nullopt);
        EXPECT_EQ(owed->comeDue(now - kOneDay, startedAt(now)), std::nullopt);
        EXPECT_EQ(owed->oldestDue(), day[14]);
        owed->done(day[14]);
        EXPECT_EQ(floorInFile(), "2023-06-11");
        EXPECT_EQ(countOf(said(), lost), 1u) << said();
        if (restartedMeanwhile) {
            owed.reset();
            owed.emplace(restarted());
        }
        EXPECT_EQ(owed->review(kept(now - 600, 0, day[10] + 1800)), std::nullopt);
        EXPECT_EQ(owed->comeDue(now - kOneDay, startedAt(now)), std::nullopt);
        EXPECT_EQ(takeAll(*owed), all);
    }
}

// A ledger as a write left it, then cut short by outside damage (a flash
// fault, a copy), at each line end and inside each line: no cut loses a day
// without a line that says so. Delivery reached the 11th, the 12th and 14th
// are owed, the 13th and 15th delivered; the data base holds the days from
// the 10th. A cut that takes the floor with it leaves every day the data
// base holds owed; one after the floor, the days after it. Once a file cut
// after its "through" line named no day for the days after the floor, and
// one cut before its floor read as a first start, owing from the start on.
TEST_F(OwedDaysFile, ALedgerCutAnywhereLosesNoDayWithoutALineThatSaysSo) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    std::vector<long> day(16);
    for (int mday = 10; mday <= 15; ++mday) day[mday] = localTime(2023, 6, mday);
    const long held = day[10] + 1800;
    fileHolds("delivered 2023-06-11\nthrough 2023-06-11\n");
    {
        OwedDays owed = reviewedLedger(now - 600, 0, held);
        owed.comeDue(now - kOneDay, startedAt(now));
        owed.done(day[13]);
        owed.done(day[15]);
        owed.failed(day[12]);
        owed.failed(day[14]);
    }
    clock.sleepMs(60 * 1000);  // the days owed are due again
    const std::string whole = readFile(path);
    std::vector<std::size_t> ends;  // each line's end, past its newline
    for (std::size_t at = whole.find('\n'); at != std::string::npos; at = whole.find('\n', at + 1)) ends.push_back(at + 1);
    const std::size_t floorLine = countOf(whole.substr(0, whole.find("\ndelivered ") + 1), "\n") + 1;
    ASSERT_GT(floorLine, 1u) << whole;
    ASSERT_GE(ends.size(), floorLine + 3) << whole;  // the floor, through, two days
    const std::vector<long> fromTheFloor{day[12], day[13], day[14], day[15]};
    const std::vector<long> allHeld{day[10], day[11], day[12], day[13], day[14], day[15]};
    const auto comeDueAgain = [&](const std::string& after, bool floorLost) {
        return "[warning] " + (floorLost ? path + " no longer names where delivery reached"
                                         : "A line of " + path + " that may have named a day owed is lost") +
               ": the days after " + after +
               " are no longer known delivered and come due again; a day sent twice is refused or overwritten by the "
               "upper system, a day lost is never sent\n";
    };
    const auto owedAfter = [&](const std::string& text) {
        fileHolds(text);
        OwedDays owed = reviewedLedger(now - 600, 0, held);
        EXPECT_EQ(owed.comeDue(now - kOneDay, startedAt(now)), std::nullopt);
        return takeAll(owed);
    };
    for (std::size_t kept = 0; kept <= ends.size(); ++kept) {
        SCOPED_TRACE("cut after line " + std::to_string(kept));
        const bool cut = kept < ends.size(), floorLost = kept < floorLine;
        const std::vector<long> owed = owedAfter(kept == 0 ? "" : whole.substr(0, ends[kept - 1]));
        EXPECT_EQ(owed, (!cut ? std::vector<long>{day[12], day[14]} : floorLost ? allHeld : fromTheFloor)) << said();
        if (!cut) {
            EXPECT_EQ(said(), "");
            continue;
        }
        EXPECT_EQ(said(), "[error] " + path +
                              (kept == 0 ? " is empty: what it held is lost; going on with none known\n"
                                         : " is cut after its line " + std::to_string(kept) +
                                                ": what followed that line is lost; going on with what was read\n") +
                              comeDueAgain(floorLost ? "2023-06-09" : "2023-06-11", floorLost));
        // Written whole again: a restart finds nothing lost.
        lines.clear();
        EXPECT_TRUE(reviewedLedger(now - 600, 0, held).empty());
        EXPECT_EQ(said(), "");
    }
    for (std::size_t line = 1; line <= ends.size(); ++line) {
        const std::size_t begins = line == 1 ? 0 : ends[line - 2];
        const std::size_t at = begins + (ends[line - 1] - 1 - begins) / 2;
        SCOPED_TRACE("cut inside line " + std::to_string(line) + ": " + whole.substr(begins, at - begins));
        const bool floorLost = line <= floorLine;
        EXPECT_EQ(owedAfter(whole.substr(0, at)), floorLost ? allHeld : fromTheFloor) << said();
        EXPECT_EQ(countOf(said(), "[error] " + path + " is cut inside its line " + std::to_string(line) + ": "), 1u)
            << said();
        EXPECT_EQ(countOf(said(), comeDueAgain(floorLost ? "2023-06-09" : "2023-06-11", floorLost)), 1u) << said();
    }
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
        OwedDays owed = reviewedLedger(now - 600);
        EXPECT_EQ(owed.day(day15).wait, c.taken);
        EXPECT_EQ(owed.oldestDue(), day15);
        EXPECT_EQ(said(), c.wait == c.taken ? ""
                                            : "[error] Line 2 of " + path + ": the wait of 2023-06-15 reads " +
                                                  std::to_string(c.wait) + " seconds, outside 60 to 1800; it is "
                                                  "taken as " + std::to_string(c.taken) + "\n");
    }
}

// A file that cannot be read or written is said at error level, the write
// once however often it fails; the days are owed on as long as the worker
// runs. It is no first start: the days the data base holds (from the 12th)
// come due, not only those since the worker's start.
TEST_F(OwedDaysFile, AFileThatCannotBeReadOrWrittenIsSaidAndTheDaysAreOwedOn) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    std::filesystem::create_directories(path);
    OwedDays owed = reviewedLedger(now - 600, 0, localTime(2023, 6, 12, 0, 30));
    owed.comeDue(now - 86400, startedAt(localTime(2023, 6, 14, 12)));
    EXPECT_EQ(owed.oldestDue(), localTime(2023, 6, 12));
    owed.done(localTime(2023, 6, 12));
    EXPECT_EQ(owed.oldestDue(), localTime(2023, 6, 13));
    const std::string text = said();
    EXPECT_EQ(countOf(text, "[warning] " + path + " no longer names where delivery reached: the days after 2023-06-11 "
                                                  "are no longer known delivered"),
              1u)
        << text;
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
        OwedDays owed = reviewedLedger(now - 600);
        owed.comeDue(now - 86400, startedAt(now));
    }
    const std::string left = dir.file("owed/.port05_uppd.days.kestrova-new.Ab12Cd");
    writeFile(left, "day 2023-06-1");
    OwedDays restarted = reviewedLedger(now - 600);
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(restarted.oldestDue(), localTime(2023, 6, 15));
    EXPECT_EQ(said(), "");
}

}  // namespace
