// The worker's record of the days its meters refused: every refused day of a
// table keeps its own first refusal until a read that went to its end is
// stored, a day given up stays given up while the meter refuses it, and a
// later worker reads the records back from the file; a damaged line, a first
// refusal that cannot be, or a file that cannot be written is said, never
// taken for "nothing owed".
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "calendardays.h"
#include "refuseddays.h"
#include "temp_root.h"

namespace {

using protocol::Refusal;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr long kHeldDay = 1710018000;  // 10.03.2024, a local midnight in Moscow
constexpr long kFirstRefusal = kHeldDay + 36000;
constexpr long kDay = 86400;

const RefusedDays::Table kProfile{5, 12345678, 0};
const RefusedDays::Table kBilling{5, 12345678, 1};
const RefusedDays::Table kJournal{5, 12345678, 3};

protocol::RefusedDay heldBack(long day, int part = 0) {
    protocol::RefusedDay found;
    found.heldBack = {day, part};
    return found;
}

// The first refusals the table holds, by refusal.
std::map<Refusal, long> held(const RefusedDays& days, const RefusedDays::Table& table,
                             const std::vector<Refusal>& refusals) {
    std::map<Refusal, long> found;
    for (const Refusal& refusal : refusals) {
        if (std::optional<long> since = days.since(table, refusal)) found[refusal] = *since;
    }
    return found;
}

TEST(RefusedDays, EachRefusedDayKeepsItsFirstRefusalAcrossARestart) {
    testing_support::PinnedTimeZone zone("MSK-3");
    TempDir dir;
    const std::string path = RefusedDays::pathFor(dir.file("kestrova.db"), "07");
    EXPECT_EQ(dir.file("Pollworker_id07.refuseddays"), path);
    const long now = kFirstRefusal + 2 * kDay;
    std::string why;
    {
        RefusedDays days(path);
        ASSERT_TRUE(days.load(now).empty());  // no file yet: nothing owed
        EXPECT_FALSE(days.since(kProfile, {kHeldDay}));
        ASSERT_TRUE(days.note(kProfile, heldBack(kHeldDay), {kHeldDay, true}, kFirstRefusal, why)) << why;
        // The same day refused again keeps its first refusal.
        ASSERT_TRUE(days.note(kProfile, heldBack(kHeldDay), {kHeldDay, true}, kFirstRefusal + 3600, why)) << why;
        ASSERT_TRUE(days.note(kBilling, heldBack(kHeldDay - kDay), {kHeldDay, true}, kFirstRefusal + 60, why))
            << why;
        ASSERT_TRUE(days.note(kJournal, heldBack(kHeldDay, 4), {kHeldDay, false}, kFirstRefusal + 90, why)) << why;
    }
    RefusedDays restarted(path);
    ASSERT_TRUE(restarted.load(now).empty());
    EXPECT_EQ(kFirstRefusal, restarted.since(kProfile, {kHeldDay}));
    EXPECT_EQ(kFirstRefusal + 60, restarted.since(kBilling, {kHeldDay - kDay}));
    EXPECT_EQ(kFirstRefusal + 90, restarted.since(kJournal, {kHeldDay, 4}));
    EXPECT_FALSE(restarted.since(kJournal, {kHeldDay}));
    // The same id with another serial is another meter: it owes nothing.
    EXPECT_FALSE(restarted.since(RefusedDays::Table{5, 87654321, 0}, {kHeldDay}));
    EXPECT_TRUE(restarted.givenUp(RefusedDays::Table{5, 87654321, 0}, now).empty());
    EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.givenUp(kProfile, now));
    EXPECT_TRUE(restarted.givenUp(kProfile, kFirstRefusal + kDay - 1).empty());
    EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.givenUp(kProfile, kFirstRefusal + kDay));
    // Until then it is held, and a part is named by the day it was held under.
    EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.held(kProfile, kFirstRefusal + kDay - 1));
    EXPECT_TRUE(restarted.held(kProfile, kFirstRefusal + kDay).empty());
    EXPECT_EQ((std::set<Refusal>{{kHeldDay, 4}}), restarted.held(kJournal, kFirstRefusal + kDay));
}

// What a read found, and what the table holds after it. Two days refused
// before: the 10th, given up, and the 11th, held back since a day later.
TEST(RefusedDays, ARefusalGoesOnlyOnceAReadThatWentToItsEndIsStored) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long day10 = kHeldDay, day11 = tools::localMidnightAfter(kHeldDay, 1);
    const long day12 = tools::localMidnightAfter(kHeldDay, 2), day9 = tools::localMidnightAfter(kHeldDay, -1);
    const long since10 = kFirstRefusal, since11 = kFirstRefusal + kDay + 600;
    const long now = since11 + 3600;
    struct Case {
        const char* name;
        protocol::RefusedDay found;
        RefusedDays::Read read;
        std::map<Refusal, long> after;
    };
    auto passing10 = [&](protocol::RefusedDay found) {
        found.passedOver.insert({day10});
        return found;
    };
    protocol::RefusedDay cut;
    cut.cutShort = day11;
    protocol::RefusedDay none;
    const Case cases[] = {
        {"the 10th passed over, the 11th held back again: both keep their first refusal", passing10(heldBack(day11)),
         {day9, true}, {{{day10}, since10}, {{day11}, since11}}},
        {"the 10th passed over, the 12th held back: it has a first refusal of its own",
         passing10(heldBack(day12)), {day9, true}, {{{day10}, since10}, {{day11}, since11}, {{day12}, now}}},
        {"the 10th passed over, the rest read and stored: the 10th stays given up", passing10(none), {day9, true},
         {{{day10}, since10}}},
        {"read from the 11th on and stored, nothing refused: nothing owed", none, {day11, true}, {}},
        {"read to its end but not stored: every refusal kept", passing10(none), {day9, false},
         {{{day10}, since10}, {{day11}, since11}}},
        {"no list: every refusal kept", none, {day9, false}, {{{day10}, since10}, {{day11}, since11}}},
        {"the 10th passed over, cut short by the line on the 11th: every refusal kept", passing10(cut),
         {day9, true}, {{{day10}, since10}, {{day11}, since11}}},
        {"read from the 11th on, held back there: the 10th is never asked again", heldBack(day11), {day11, true},
         {{{day11}, since11}}},
        {"read from the 11th on, cut short: the 10th is never asked again", cut, {day11, true},
         {{{day11}, since11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("Pollworker_id07.refuseddays");
        std::string why;
        {
            RefusedDays days(path);
            ASSERT_TRUE(days.note(kProfile, heldBack(day10), {day9, true}, since10, why)) << why;
            ASSERT_TRUE(days.note(kProfile, passing10(heldBack(day11)), {day9, true}, since11, why)) << why;
            days.note(kProfile, c.found, c.read, now, why);
            EXPECT_EQ(c.after, held(days, kProfile, {{day10}, {day11}, {day12}}));
        }
        RefusedDays restarted(path);
        ASSERT_TRUE(restarted.load(now).empty());
        EXPECT_EQ(c.after, held(restarted, kProfile, {{day10}, {day11}, {day12}}));
    }
}

// The parts of a read not by day (the logs of a journal) are named by the
// day they were first refused for, however far the read's first day moves
// on: a part given up stays given up while the meter refuses it.
TEST(RefusedDays, APartOfAReadNotByDayStaysWhileItIsRefused) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long later = tools::localMidnightAfter(kHeldDay, 3);
    TempDir dir;
    RefusedDays days(dir.file("Pollworker_id07.refuseddays"));
    std::string why;
    ASSERT_TRUE(days.note(kJournal, heldBack(kHeldDay, 2), {kHeldDay, false}, kFirstRefusal, why));
    protocol::RefusedDay found = heldBack(later, 4);
    found.passedOver.insert({kHeldDay, 2});
    ASSERT_TRUE(days.note(kJournal, found, {later, false}, kFirstRefusal + kDay, why));
    EXPECT_EQ((std::map<Refusal, long>{{{kHeldDay, 2}, kFirstRefusal}, {{later, 4}, kFirstRefusal + kDay}}),
              held(days, kJournal, {{kHeldDay, 2}, {later, 4}}));
    // Both passed over, the others stored: both stay given up. The first
    // refusal is said given up once in a run.
    found.heldBack = {};
    found.passedOver.insert({later, 4});
    ASSERT_TRUE(days.note(kJournal, found, {later, true}, kFirstRefusal + 2 * kDay, why));
    EXPECT_EQ(2u, held(days, kJournal, {{kHeldDay, 2}, {later, 4}}).size());
    EXPECT_TRUE(days.firstSayingGivenUp(kJournal, {kHeldDay, 2}));
    EXPECT_FALSE(days.firstSayingGivenUp(kJournal, {kHeldDay, 2}));
    EXPECT_TRUE(days.firstSayingGivenUp(kJournal, {later, 4}));
    // The second log answers again: only the first stays.
    found.passedOver = {{kHeldDay, 2}};
    ASSERT_TRUE(days.note(kJournal, found, {later, true}, kFirstRefusal + 3 * kDay, why));
    EXPECT_EQ((std::map<Refusal, long>{{{kHeldDay, 2}, kFirstRefusal}}),
              held(days, kJournal, {{kHeldDay, 2}, {later, 4}}));
    // A read the line failed before the first log, from a day after the
    // log's: the log is no day before the read, it stays given up.
    ASSERT_TRUE(days.note(kJournal, protocol::RefusedDay{}, {tools::localMidnightAfter(later, 1), false},
                          kFirstRefusal + 4 * kDay, why));
    EXPECT_EQ((std::map<Refusal, long>{{{kHeldDay, 2}, kFirstRefusal}}),
              held(days, kJournal, {{kHeldDay, 2}, {later, 4}}));
}

TEST(RefusedDays, ALineThatIsNoRecordIsSaidAndTheOthersKept) {
    TempDir dir;
    const std::string path = dir.file("Pollworker_id07.refuseddays");
    writeFile(path, "# idSchet serial table day first-refusal\n"
                    "5 12345678 0 1710018000 1710054000\n"
                    "5 12345678 1 17100\n"
                    "6 11111111 0 1710018000 1710054000 7 1\n"
                    "6 11111111 3 1710018000 1710054000 x\n"
                    "6 11111111 3 1710018000 1710054000 -2\n"
                    "7 22222222 1 1710018000 1710054000\n"
                    "7 22222222 3 1710018000 1710054000 4\n");
    RefusedDays days(path);
    EXPECT_EQ(std::vector<std::string>{"4 lines of " + path + " are no refused day and are left out"},
              days.load(1710054000 + 600));
    EXPECT_TRUE(days.since(RefusedDays::Table{5, 12345678, 0}, {1710018000}));
    EXPECT_TRUE(days.since(RefusedDays::Table{7, 22222222, 1}, {1710018000}));
    EXPECT_TRUE(days.since(RefusedDays::Table{7, 22222222, 3}, {1710018000, 4}));
    EXPECT_FALSE(days.since(RefusedDays::Table{5, 12345678, 1}, {17100}));
    EXPECT_TRUE(days.givenUp(RefusedDays::Table{6, 11111111, 0}, 1710054000 + 2 * kDay).empty());
    EXPECT_TRUE(days.givenUp(RefusedDays::Table{6, 11111111, 3}, 1710054000 + 2 * kDay).empty());
}

// A line cut short in its last number reads a first refusal in 1970, which
// would give the day up at once; one ahead of the clock (a clock set back)
// would keep it for longer than a day. Either counts from now, and is said;
// a refusal from the day before its day on is taken as it is.
TEST(RefusedDays, AFirstRefusalThatCannotBeCountsFromNowAndIsSaid) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long now = kHeldDay + 3 * kDay;
    const long dayBefore = tools::localMidnightAfter(kHeldDay, -1);
    struct Case {
        const char* name;
        long since;
        const char* said;  // nullptr: taken as it is
    };
    const Case cases[] = {
        {"cut to 1970", 1710, "01_01_1970 03:28:30, before the day before it: damaged"},
        {"a second before the day before its day", dayBefore - 1, "08_03_2024 23:59:59, before the day before it: damaged"},
        {"on the day before its day", dayBefore, nullptr},
        {"on its day", kFirstRefusal, nullptr},
        {"now", now, nullptr},
        {"a second ahead of the clock", now + 1, "13_03_2024 00:00:01, ahead of the clock"},
        {"years ahead", 2000000000, "18_05_2033 06:33:20, ahead of the clock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("Pollworker_id07.refuseddays");
        writeFile(path, "# header\n5 12345678 0 " + std::to_string(kHeldDay) + " " + std::to_string(c.since) + "\n");
        RefusedDays days(path);
        const std::vector<std::string> said = days.load(now);
        if (c.said == nullptr) {
            EXPECT_TRUE(said.empty());
            EXPECT_EQ(c.since, days.since(kProfile, {kHeldDay}));
            continue;
        }
        EXPECT_EQ(std::vector<std::string>{"Line 2 of " + path + ": the first refusal of 10.03.2024 reads " + c.said +
                                           "; its day of passes counts from now"},
                  said);
        EXPECT_EQ(now, days.since(kProfile, {kHeldDay}));
        EXPECT_TRUE(days.givenUp(kProfile, now + kDay - 1).empty());
        EXPECT_FALSE(days.givenUp(kProfile, now + kDay).empty());
    }
}

TEST(RefusedDays, AFileThatCannotBeWrittenIsSaidAndTheDayStillKept) {
    TempDir dir;
    const std::string path = dir.file("gone/Pollworker_id07.refuseddays");
    RefusedDays days(path);
    std::string why;
    ASSERT_TRUE(days.load(kFirstRefusal).empty());
    EXPECT_FALSE(days.note(kProfile, heldBack(kHeldDay), {kHeldDay, false}, kFirstRefusal, why));
    EXPECT_EQ(0u, why.find("Can't write the refused days to " + path + ": ")) << why;
    EXPECT_EQ(kFirstRefusal, days.since(kProfile, {kHeldDay}));
}

// A worker killed while it replaced the file leaves the temporary file it
// was writing; the next worker removes it when it reads the file, and no
// file of another program's.
TEST(RefusedDays, TemporaryFilesAKilledWorkerLeftAreRemovedWhenTheFileIsRead) {
    TempDir dir;
    const std::string path = dir.file("Pollworker_id07.refuseddays");
    writeFile(path, "# header\n5 12345678 0 1710018000 1710054000\n");
    const char* const left[] = {".Pollworker_id07.refuseddays.kestrova-new.a1B2c3",
                                ".Pollworker_id07.refuseddays.kestrova-new.ZZZZZZ"};
    for (const char* name : left) writeFile(dir.file(name), "# header\n5 12345678 0 17100");
    writeFile(dir.file(".Pollworker_id07.refuseddays.a1B2c3"), "rsync's");
    RefusedDays days(path);
    EXPECT_TRUE(days.load(1710054000 + 60).empty());
    for (const char* name : left) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_TRUE(std::filesystem::exists(dir.file(".Pollworker_id07.refuseddays.a1B2c3")));
}

}  // namespace
