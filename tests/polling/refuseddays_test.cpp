// The worker's record of the days its meters refused: every refused day of a
// table keeps its own first refusal until a read that went to its end is
// stored, a day given up stays given up while the meter refuses it, and a
// later worker reads the records back from the file; a damaged line, a first
// refusal that cannot be, or a file that cannot be written is said, never
// taken for "nothing owed". The day of passes is a duration on the monotonic
// clock (the fake one here), the file's times read and written against the
// newest row stored: no setting of the box's clock spends it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "clock/calendardays.h"
#include "refuseddays.h"
#include "temp_root.h"

namespace {

using protocol::Refusal;
using testing_support::FakeClock;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr long kHeldDay = 1710018000;  // 10.03.2024, a local midnight in Moscow
constexpr long kFirstRefusal = kHeldDay + 36000;
constexpr long kDay = 86400;

const RefusedDays::Table kProfile{5, 12345678, 0};
const RefusedDays::Table kBilling{5, 12345678, 1};
const RefusedDays::Table kJournal{5, 12345678, 3};

// The box's clock against the newest row stored; none: the clock alone.
tools::ClockBound there(long newest = 0) { return tools::ClockBound(tools::now(), newest); }

// The first refusal as the box's clock reads it now.
std::optional<long> since(const RefusedDays& days, const RefusedDays::Table& table, const Refusal& refusal) {
    const std::optional<tools::FirstFailure> first = days.firstRefusal(table, refusal);
    if (!first) return std::nullopt;
    return first->wallTime(there());
}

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
        if (std::optional<long> at = since(days, table, refusal)) found[refusal] = *at;
    }
    return found;
}

TEST(RefusedDays, EachRefusedDayKeepsItsFirstRefusalAcrossARestart) {
    testing_support::PinnedTimeZone zone("MSK-3");
    TempDir dir;
    const std::string path = RefusedDays::pathFor(dir.file("kestrova.db"), "07");
    EXPECT_EQ(dir.file("Pollworker_id07.refuseddays"), path);
    FakeClock clock(kFirstRefusal);
    std::string why;
    {
        RefusedDays days(path);
        ASSERT_TRUE(days.load().empty());  // no file yet: nothing owed
        EXPECT_FALSE(days.firstRefusal(kProfile, {kHeldDay}));
        ASSERT_TRUE(days.note(kProfile, heldBack(kHeldDay), {kHeldDay, true}, there(), why)) << why;
        clock.set(kFirstRefusal + 60);
        ASSERT_TRUE(days.note(kBilling, heldBack(kHeldDay - kDay), {kHeldDay, true}, there(), why)) << why;
        clock.set(kFirstRefusal + 90);
        ASSERT_TRUE(days.note(kJournal, heldBack(kHeldDay, 4), {kHeldDay, false}, there(), why)) << why;
        // The same day refused again keeps its first refusal.
        clock.set(kFirstRefusal + 3600);
        ASSERT_TRUE(days.note(kProfile, heldBack(kHeldDay), {kHeldDay, true}, there(), why)) << why;
    }
    // Down until a second before the profile's day of passes ends; the
    // other meters' rows stored up to then.
    clock.set(kFirstRefusal + kDay - 1);
    RefusedDays restarted(path);
    ASSERT_TRUE(restarted.load().empty());
    ASSERT_TRUE(restarted.takeUp(there(clock.now())).empty());
    EXPECT_EQ(kFirstRefusal, since(restarted, kProfile, {kHeldDay}));
    EXPECT_EQ(kFirstRefusal + 60, since(restarted, kBilling, {kHeldDay - kDay}));
    EXPECT_EQ(kFirstRefusal + 90, since(restarted, kJournal, {kHeldDay, 4}));
    EXPECT_FALSE(restarted.firstRefusal(kJournal, {kHeldDay}));
    // The same id with another serial is another meter: it owes nothing.
    EXPECT_FALSE(restarted.firstRefusal(RefusedDays::Table{5, 87654321, 0}, {kHeldDay}));
    EXPECT_TRUE(restarted.givenUp(RefusedDays::Table{5, 87654321, 0}).empty());
    EXPECT_TRUE(restarted.givenUp(kProfile).empty());
    EXPECT_EQ(1, restarted.firstRefusal(kProfile, {kHeldDay})->secondsLeft());
    // Until then it is held, and a part is named by the day it was held under.
    EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.held(kProfile));
    clock.sleepMs(1000);
    EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.givenUp(kProfile));
    EXPECT_TRUE(restarted.held(kProfile).empty());
    EXPECT_EQ((std::set<Refusal>{{kHeldDay, 4}}), restarted.held(kJournal));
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
        FakeClock clock(since10);
        {
            RefusedDays days(path);
            ASSERT_TRUE(days.note(kProfile, heldBack(day10), {day9, true}, there(), why)) << why;
            clock.set(since11);
            ASSERT_TRUE(days.note(kProfile, passing10(heldBack(day11)), {day9, true}, there(), why)) << why;
            clock.set(now);
            days.note(kProfile, c.found, c.read, there(), why);
            EXPECT_EQ(c.after, held(days, kProfile, {{day10}, {day11}, {day12}}));
        }
        RefusedDays restarted(path);
        ASSERT_TRUE(restarted.load().empty());
        ASSERT_TRUE(restarted.takeUp(there(now)).empty());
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
    FakeClock clock(kFirstRefusal);
    ASSERT_TRUE(days.note(kJournal, heldBack(kHeldDay, 2), {kHeldDay, false}, there(), why));
    protocol::RefusedDay found = heldBack(later, 4);
    found.passedOver.insert({kHeldDay, 2});
    clock.set(kFirstRefusal + kDay);
    ASSERT_TRUE(days.note(kJournal, found, {later, false}, there(), why));
    EXPECT_EQ((std::map<Refusal, long>{{{kHeldDay, 2}, kFirstRefusal}, {{later, 4}, kFirstRefusal + kDay}}),
              held(days, kJournal, {{kHeldDay, 2}, {later, 4}}));
    // Both passed over, the others stored: both stay given up. The first
    // refusal is said given up once in a run.
    found.heldBack = {};
    found.passedOver.insert({later, 4});
    clock.set(kFirstRefusal + 2 * kDay);
    ASSERT_TRUE(days.note(kJournal, found, {later, true}, there(), why));
    EXPECT_EQ(2u, held(days, kJournal, {{kHeldDay, 2}, {later, 4}}).size());
    EXPECT_TRUE(days.firstSayingGivenUp(kJournal, {kHeldDay, 2}));
    EXPECT_FALSE(days.firstSayingGivenUp(kJournal, {kHeldDay, 2}));
    EXPECT_TRUE(days.firstSayingGivenUp(kJournal, {later, 4}));
    // The second log answers again: only the first stays.
    found.passedOver = {{kHeldDay, 2}};
    clock.set(kFirstRefusal + 3 * kDay);
    ASSERT_TRUE(days.note(kJournal, found, {later, true}, there(), why));
    EXPECT_EQ((std::map<Refusal, long>{{{kHeldDay, 2}, kFirstRefusal}}),
              held(days, kJournal, {{kHeldDay, 2}, {later, 4}}));
    // A read the line failed before the first log, from a day after the
    // log's: the log is no day before the read, it stays given up.
    clock.set(kFirstRefusal + 4 * kDay);
    ASSERT_TRUE(days.note(kJournal, protocol::RefusedDay{}, {tools::localMidnightAfter(later, 1), false}, there(),
                          why));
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
    FakeClock clock(1710054000 + 2 * kDay);
    EXPECT_EQ(std::vector<std::string>{"4 lines of " + path + " are no refused day and are left out"},
              days.load());
    EXPECT_TRUE(days.takeUp(there(clock.now())).empty());
    EXPECT_TRUE(days.firstRefusal(RefusedDays::Table{5, 12345678, 0}, {1710018000}));
    EXPECT_TRUE(days.firstRefusal(RefusedDays::Table{7, 22222222, 1}, {1710018000}));
    EXPECT_TRUE(days.firstRefusal(RefusedDays::Table{7, 22222222, 3}, {1710018000, 4}));
    EXPECT_FALSE(days.firstRefusal(RefusedDays::Table{5, 12345678, 1}, {17100}));
    EXPECT_TRUE(days.givenUp(RefusedDays::Table{6, 11111111, 0}).empty());
    EXPECT_TRUE(days.givenUp(RefusedDays::Table{6, 11111111, 3}).empty());
}

// A line cut short in its last number reads a first refusal in 1970, which
// would give the day up at once: said when the file is read. One ahead of
// both the box's clock and the meter's that agreed with it (a clock set
// ahead wrote it) would keep it for longer than a day: said when it is taken
// up, and written so at once. Either counts from then; a refusal from the
// day before its day on is taken as it is.
TEST(RefusedDays, AFirstRefusalThatCannotBeCountsFromNowAndIsSaid) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long now = kHeldDay + 3 * kDay;
    const long dayBefore = tools::localMidnightAfter(kHeldDay, -1);
    struct Case {
        const char* name;
        long since;
        const char* said;  // nullptr: taken as it is
        bool whenRead;     // said when the file is read, else when taken up
    };
    const Case cases[] = {
        {"cut to 1970", 1710, "01_01_1970 03:28:30, before the day before it: damaged", true},
        {"a second before the day before its day", dayBefore - 1,
         "08_03_2024 23:59:59, before the day before it: damaged", true},
        {"on the day before its day", dayBefore, nullptr, false},
        {"on its day", kFirstRefusal, nullptr, false},
        {"now", now, nullptr, false},
        {"a second ahead of the clock", now + 1, "13_03_2024 00:00:01, ahead of the clock", false},
        {"years ahead", 2000000000, "18_05_2033 06:33:20, ahead of the clock", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("Pollworker_id07.refuseddays");
        writeFile(path, "# header\n5 12345678 0 " + std::to_string(kHeldDay) + " " + std::to_string(c.since) + "\n");
        FakeClock clock(now);
        RefusedDays days(path);
        const std::vector<std::string> whenRead = days.load();
        EXPECT_TRUE(days.givenUp(kProfile).empty());
        const std::vector<std::string> whenTakenUp = days.takeUp(there(now));
        if (c.said == nullptr) {
            EXPECT_TRUE(whenRead.empty());
            EXPECT_TRUE(whenTakenUp.empty());
            EXPECT_EQ(c.since, since(days, kProfile, {kHeldDay}));
            continue;
        }
        const std::vector<std::string> said{"Line 2 of " + path + ": the first refusal of 10.03.2024 reads " +
                                            c.said + "; its day of passes counts from now"};
        EXPECT_EQ(c.whenRead ? said : std::vector<std::string>{}, whenRead);
        EXPECT_EQ(c.whenRead ? std::vector<std::string>{} : said, whenTakenUp);
        EXPECT_EQ(now, since(days, kProfile, {kHeldDay}));
        if (!c.whenRead) {
            EXPECT_NE(readFile(path).find(" " + std::to_string(kHeldDay) + " " + std::to_string(now) + "\n"),
                      std::string::npos);
        }
        clock.sleepMs((kDay - 1) * 1000);
        EXPECT_TRUE(days.givenUp(kProfile).empty());
        clock.sleepMs(1000);
        EXPECT_FALSE(days.givenUp(kProfile).empty());
    }
}

TEST(RefusedDays, AFileThatCannotBeWrittenIsSaidAndTheDayStillKept) {
    TempDir dir;
    const std::string path = dir.file("gone/Pollworker_id07.refuseddays");
    RefusedDays days(path);
    std::string why;
    FakeClock clock(kFirstRefusal);
    ASSERT_TRUE(days.load().empty());
    EXPECT_FALSE(days.note(kProfile, heldBack(kHeldDay), {kHeldDay, false}, there(), why));
    EXPECT_EQ(0u, why.find("Can't write the refused days to " + path + ": ")) << why;
    EXPECT_EQ(kFirstRefusal, since(days, kProfile, {kHeldDay}));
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
    FakeClock clock(1710054000 + 60);
    EXPECT_TRUE(days.load().empty());
    for (const char* name : left) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_TRUE(std::filesystem::exists(dir.file(".Pollworker_id07.refuseddays.a1B2c3")));
}

// The fake clock's monotonic reading is the true time; the box's clock is
// set wrong by stepping its wall time, the meter's keeps the true time.
struct TrueTime {
    FakeClock& clock;
    long now() const { return static_cast<long>(clock.elapsedMs() / 1000); }
    tools::ClockBound meterClock() const { return there(now()); }
    void passTo(long t) { clock.sleepMs((t - now()) * 1000); }
};

// The box's clock set wrong while a day is refused: a year ahead, 27 years
// back (a flat battery), or 20 hours back, from before the first refusal or
// from after it. The worker is restarted 12 hours on; at 14 hours the clock
// is set right and the meter's clock, agreeing, takes the day up. Within a
// run the day of passes is a duration, and a restart bridges the time the
// two clocks show: a day of true time, or from the take-up when the file's
// first refusal was written a year ahead.
TEST(RefusedDays, NoSettingOfTheBoxsClockGivesARefusedDayUpEarlyOrKeepsItForEver) {
    testing_support::PinnedTimeZone zone("MSK-3");
    constexpr long kYear = 366 * kDay, k27Years = 27 * 365 * kDay, kHour = 3600;
    const struct {
        const char* name;
        long step;
        bool fromBefore;  // set wrong before the first refusal
        long givenUpAt;   // seconds after the first refusal
    } cases[] = {
        {"the clock right", 0, false, kDay},
        {"a year ahead after the first refusal", kYear, false, kDay},
        {"a year ahead before it: counted from the take-up", kYear, true, 14 * kHour + kDay},
        {"27 years back after it", -k27Years, false, kDay},
        {"27 years back before it", -k27Years, true, kDay},
        {"20 hours back before it", -20 * kHour, true, kDay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("Pollworker_id07.refuseddays");
        FakeClock clock(kFirstRefusal - 60);
        TrueTime time{clock};
        const auto passTo = [&](long after) { time.passTo(kFirstRefusal + after); };
        if (c.fromBefore) clock.stepWall(c.step);
        passTo(0);
        std::string why;
        {
            RefusedDays days(path);
            ASSERT_TRUE(days.load().empty());
            ASSERT_TRUE(days.note(kProfile, heldBack(kHeldDay), {kHeldDay, true}, time.meterClock(), why)) << why;
            if (!c.fromBefore) clock.stepWall(c.step);
            passTo(12 * kHour - 1);
            EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), days.held(kProfile));
        }
        passTo(12 * kHour);
        RefusedDays restarted(path);
        ASSERT_TRUE(restarted.load().empty());
        passTo(14 * kHour);
        EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.held(kProfile));
        clock.stepWall(-c.step);
        restarted.takeUp(time.meterClock());
        passTo(c.givenUpAt - 1);
        EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.held(kProfile));
        passTo(c.givenUpAt);
        EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.givenUp(kProfile));
    }
}

// One worker's day: the 10th refused at 10:00 with the clock right; the
// clock set a year ahead at 11:00, the worker restarted at 16:00, the clock
// set 27 years back at 18:00, the worker restarted at 20:00; the clock set
// right at 21:00, when the meter's clock agrees again and the 11th is
// refused; set a year ahead at 22:00, the worker restarted at 23:00, set
// right at 00:00. Each refused day is given up a day of true time after its
// first refusal, not a second sooner.
TEST(RefusedDays, ADayOfPassesSurvivesAYearAheadTwentySevenYearsBackAndRestartsBetween) {
    testing_support::PinnedTimeZone zone("MSK-3");
    constexpr long kYear = 366 * kDay, k27Years = 27 * 365 * kDay, kHour = 3600;
    const long day10 = kHeldDay, day11 = tools::localMidnightAfter(kHeldDay, 1);
    TempDir dir;
    const std::string path = dir.file("Pollworker_id07.refuseddays");
    FakeClock clock(kFirstRefusal);
    TrueTime time{clock};
    const auto passTo = [&](long after) { time.passTo(kFirstRefusal + after); };
    std::string why;
    auto days = std::make_unique<RefusedDays>(path);
    const auto restart = [&] {
        days = std::make_unique<RefusedDays>(path);
        ASSERT_TRUE(days->load().empty());
        EXPECT_TRUE(days->givenUp(kProfile).empty());
    };
    ASSERT_TRUE(days->load().empty());
    ASSERT_TRUE(days->note(kProfile, heldBack(day10), {day10, true}, time.meterClock(), why)) << why;
    passTo(kHour);
    clock.stepWall(kYear);
    passTo(6 * kHour);
    EXPECT_TRUE(days->givenUp(kProfile).empty());
    restart();
    passTo(8 * kHour);
    clock.stepWall(-kYear - k27Years);
    passTo(10 * kHour);
    restart();
    passTo(11 * kHour);
    clock.stepWall(k27Years);
    ASSERT_TRUE(days->takeUp(time.meterClock()).empty());
    ASSERT_TRUE(days->note(kProfile, heldBack(day11), {day10, true}, time.meterClock(), why)) << why;
    passTo(12 * kHour);
    clock.stepWall(kYear);
    passTo(13 * kHour);
    restart();
    passTo(14 * kHour);
    clock.stepWall(-kYear);
    ASSERT_TRUE(days->takeUp(time.meterClock()).empty());
    passTo(kDay - 1);
    EXPECT_EQ((std::set<Refusal>{{day10}, {day11}}), days->held(kProfile));
    passTo(kDay);
    EXPECT_EQ((std::set<Refusal>{{day10}}), days->givenUp(kProfile));
    passTo(kDay + 11 * kHour - 1);
    EXPECT_EQ((std::set<Refusal>{{day11}}), days->held(kProfile));
    passTo(kDay + 11 * kHour);
    EXPECT_EQ((std::set<Refusal>{{day10}, {day11}}), days->givenUp(kProfile));
}

}  // namespace
