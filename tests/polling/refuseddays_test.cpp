// The worker's record of the days its meters refused: every refused day of a
// table keeps its own first refusal until a read that went to its end is
// stored, a day given up stays given up while the meter refuses it, and a
// later worker reads the records back from the file; a damaged line, a first
// refusal that cannot be, or a file that cannot be written is said, never
// taken for "nothing owed". The day of passes is a duration on the monotonic
// clock (the fake one here), the file's times read against the trusted date
// and written by the latest any clock shows: no setting of the box's clock
// spends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clock/calendardays.h"
#include "clock/trusteddate.h"
#include "date_witnesses.h"
#include "dbman_fixture.h"
#include "refuseddays.h"
#include "temp_root.h"

namespace {

using protocol::Refusal;
using testing_support::countOf;
using testing_support::FakeClock;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

constexpr long kHeldDay = 1710018000;  // 10.03.2024, a local midnight in Moscow
constexpr long kFirstRefusal = kHeldDay + 36000;
constexpr long kDayLength = 86400;

const RefusedDays::Table kProfileTable{5, 12345678, 0};
const RefusedDays::Table kBillingTable{5, 12345678, 1};
const RefusedDays::Table kJournalTable{5, 12345678, 3};

// A worker's refused days with its trusted date (no record kept) and what
// it says, one line each.
struct RefusedDaysOfAWorker {
    explicit RefusedDaysOfAWorker(const std::string& path)
        : date("", [this](const std::string& text, tools::TypeMessage) { lines.push_back(text); }),
          days(path, date, [this](const std::string& text, tools::TypeMessage) { lines.push_back(text); }) {}
    // A meter's clock read, showing meterTime; the box's clock as it reads.
    void meterClockRead(long meterTime) {
        date.witnessClock(testing_support::meterNo(1), meterTime, tools::now());
        date.settle();
    }
    // Reads the file with the meter's clock reading as the box's; what was said.
    std::vector<std::string> loadAndTakeUp() {
        days.load();
        meterClockRead(tools::now());
        days.takeUp();
        return std::exchange(lines, {});
    }
    std::vector<std::string> lines;
    tools::TrustedDate date;
    RefusedDays days;
};

// The first refusal as the box's clock reads it now.
std::optional<long> since(const RefusedDays& days, const RefusedDays::Table& table, const Refusal& refusal) {
    const std::optional<tools::FirstFailure> first = days.firstRefusal(table, refusal);
    if (!first) return std::nullopt;
    return first->wallTime(tools::now());
}

protocol::RefusedDay heldBack(long day, int part = 0) {
    protocol::RefusedDay found;
    found.heldBack = {day, part};
    return found;
}

protocol::RefusedDay passedOver(long day) {
    protocol::RefusedDay found;
    found.passedOver.insert({day});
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
    {
        RefusedDaysOfAWorker worker(path);
        ASSERT_TRUE(worker.loadAndTakeUp().empty());  // no file yet: nothing owed
        RefusedDays& days = worker.days;
        EXPECT_FALSE(days.firstRefusal(kProfileTable, {kHeldDay}));
        days.note(kProfileTable, heldBack(kHeldDay), {kHeldDay, true});
        clock.set(kFirstRefusal + 60);
        days.note(kBillingTable, heldBack(kHeldDay - kDayLength), {kHeldDay, true});
        clock.set(kFirstRefusal + 90);
        days.note(kJournalTable, heldBack(kHeldDay, 4), {kHeldDay, false});
        // The same day refused again keeps its first refusal.
        clock.set(kFirstRefusal + 3600);
        days.note(kProfileTable, heldBack(kHeldDay), {kHeldDay, true});
        EXPECT_TRUE(worker.lines.empty());
    }
    // Down until a second before the profile's day of passes ends; the
    // meter's clock read then.
    clock.set(kFirstRefusal + kDayLength - 1);
    RefusedDaysOfAWorker worker(path);
    ASSERT_TRUE(worker.loadAndTakeUp().empty());
    RefusedDays& restarted = worker.days;
    EXPECT_EQ(kFirstRefusal, since(restarted, kProfileTable, {kHeldDay}));
    EXPECT_EQ(kFirstRefusal + 60, since(restarted, kBillingTable, {kHeldDay - kDayLength}));
    EXPECT_EQ(kFirstRefusal + 90, since(restarted, kJournalTable, {kHeldDay, 4}));
    EXPECT_FALSE(restarted.firstRefusal(kJournalTable, {kHeldDay}));
    // The same id with another serial is another meter: it owes nothing.
    EXPECT_FALSE(restarted.firstRefusal(RefusedDays::Table{5, 87654321, 0}, {kHeldDay}));
    EXPECT_TRUE(restarted.givenUp(RefusedDays::Table{5, 87654321, 0}).empty());
    EXPECT_TRUE(restarted.givenUp(kProfileTable).empty());
    EXPECT_EQ(1, restarted.firstRefusal(kProfileTable, {kHeldDay})->secondsLeft());
    // Until then it is held, and a part is named by the day it was held under.
    EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.held(kProfileTable));
    clock.sleepMs(1000);
    EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.givenUp(kProfileTable));
    EXPECT_TRUE(restarted.held(kProfileTable).empty());
    EXPECT_EQ((std::set<Refusal>{{kHeldDay, 4}}), restarted.held(kJournalTable));
}

// A file cut short by outside damage at a line end (a flash fault, a copy)
// is said, like one cut inside a line: the records before the cut are kept,
// those after it are refused anew when asked again. Once a cut at a line end
// lost them without a word.
TEST(RefusedDays, AFileCutAtALineEndIsSaidAndWhatPrecedesTheCutKept) {
    testing_support::PinnedTimeZone zone("MSK-3");
    TempDir dir;
    const std::string path = dir.file("Pollworker_id07.refuseddays");
    FakeClock clock(kFirstRefusal);
    {
        RefusedDaysOfAWorker worker(path);
        worker.loadAndTakeUp();
        worker.days.note(kProfileTable, heldBack(kHeldDay), {kHeldDay, true});
        worker.days.note(kBillingTable, heldBack(kHeldDay), {kHeldDay, true});
    }
    const std::string whole = readFile(path);
    std::vector<std::size_t> ends;  // each line's end, past its newline
    for (std::size_t at = whole.find('\n'); at != std::string::npos; at = whole.find('\n', at + 1)) ends.push_back(at + 1);
    const std::size_t billing = countOf(whole.substr(0, whole.find("\n5 12345678 1 ")), "\n") + 2;
    for (std::size_t kept = 0; kept < ends.size(); ++kept) {
        SCOPED_TRACE("cut after line " + std::to_string(kept));
        writeFile(path, whole.substr(0, kept == 0 ? 0 : ends[kept - 1]));
        RefusedDaysOfAWorker worker(path);
        EXPECT_EQ(worker.loadAndTakeUp(),
                  std::vector<std::string>{kept == 0 ? path + " is empty: what it held is lost; going on with none known"
                                                     : path + " is cut after its line " + std::to_string(kept) +
                                                           ": what followed that line is lost; going on with what "
                                                           "was read"});
        EXPECT_EQ(worker.days.firstRefusal(kProfileTable, {kHeldDay}).has_value(), kept >= billing - 1) << whole;
        EXPECT_EQ(worker.days.firstRefusal(kBillingTable, {kHeldDay}).has_value(), kept >= billing) << whole;
    }
}

// What a read found, and what the table holds after it. Two days refused
// before: the 10th, given up, and the 11th, held back since a day later.
TEST(RefusedDays, ARefusalGoesOnlyOnceAReadThatWentToItsEndIsStored) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long day10 = kHeldDay, day11 = tools::localMidnightAfter(kHeldDay, 1);
    const long day12 = tools::localMidnightAfter(kHeldDay, 2), day9 = tools::localMidnightAfter(kHeldDay, -1);
    const long since10 = kFirstRefusal, since11 = kFirstRefusal + kDayLength + 600;
    // On the 12th: a day is refused on its own date at the latest.
    const long now = since11 + kDayLength;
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
        FakeClock clock(since10);
        {
            RefusedDaysOfAWorker worker(path);
            worker.loadAndTakeUp();
            RefusedDays& days = worker.days;
            days.note(kProfileTable, heldBack(day10), {day9, true});
            clock.set(since11);
            days.note(kProfileTable, passing10(heldBack(day11)), {day9, true});
            clock.set(now);
            days.note(kProfileTable, c.found, c.read);
            EXPECT_EQ(c.after, held(days, kProfileTable, {{day10}, {day11}, {day12}}));
        }
        RefusedDaysOfAWorker restarted(path);
        ASSERT_TRUE(restarted.loadAndTakeUp().empty());
        EXPECT_EQ(c.after, held(restarted.days, kProfileTable, {{day10}, {day11}, {day12}}));
    }
}

// The parts of a read not by day (the logs of a journal) are named by the
// day they were first refused for, however far the read's first day moves
// on: a part given up stays given up while the meter refuses it.
TEST(RefusedDays, APartOfAReadNotByDayStaysWhileItIsRefused) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long later = tools::localMidnightAfter(kHeldDay, 3);
    TempDir dir;
    FakeClock clock(kFirstRefusal);
    RefusedDaysOfAWorker worker(dir.file("Pollworker_id07.refuseddays"));
    worker.loadAndTakeUp();
    RefusedDays& days = worker.days;
    days.note(kJournalTable, heldBack(kHeldDay, 2), {kHeldDay, false});
    protocol::RefusedDay found = heldBack(later, 4);
    found.passedOver.insert({kHeldDay, 2});
    clock.set(kFirstRefusal + kDayLength);
    days.note(kJournalTable, found, {later, false});
    EXPECT_EQ((std::map<Refusal, long>{{{kHeldDay, 2}, kFirstRefusal}, {{later, 4}, kFirstRefusal + kDayLength}}),
              held(days, kJournalTable, {{kHeldDay, 2}, {later, 4}}));
    // Both passed over, the others stored: both stay given up. The first
    // refusal is said given up once.
    found.heldBack = {};
    found.passedOver.insert({later, 4});
    clock.set(kFirstRefusal + 2 * kDayLength);
    days.note(kJournalTable, found, {later, true});
    EXPECT_EQ(2u, held(days, kJournalTable, {{kHeldDay, 2}, {later, 4}}).size());
    EXPECT_TRUE(days.firstSayingGivenUp(kJournalTable, {kHeldDay, 2}));
    EXPECT_FALSE(days.firstSayingGivenUp(kJournalTable, {kHeldDay, 2}));
    EXPECT_TRUE(days.firstSayingGivenUp(kJournalTable, {later, 4}));
    // The second log answers again: only the first stays.
    found.passedOver = {{kHeldDay, 2}};
    clock.set(kFirstRefusal + 3 * kDayLength);
    days.note(kJournalTable, found, {later, true});
    EXPECT_EQ((std::map<Refusal, long>{{{kHeldDay, 2}, kFirstRefusal}}),
              held(days, kJournalTable, {{kHeldDay, 2}, {later, 4}}));
    // A read the line failed before the first log, from a day after the
    // log's: the log is no day before the read, it stays given up.
    clock.set(kFirstRefusal + 4 * kDayLength);
    days.note(kJournalTable, protocol::RefusedDay{}, {tools::localMidnightAfter(later, 1), false});
    EXPECT_EQ((std::map<Refusal, long>{{{kHeldDay, 2}, kFirstRefusal}}),
              held(days, kJournalTable, {{kHeldDay, 2}, {later, 4}}));
    EXPECT_TRUE(worker.lines.empty());
}

// A day given up is said so once, not again by every new worker while the
// meter refuses it: the file keeps that it was said, and a file of before
// reads as not said.
TEST(RefusedDays, AGiveUpIsSaidOnceWhateverTheRestartsBetween) {
    testing_support::PinnedTimeZone zone("MSK-3");
    TempDir dir;
    const std::string path = dir.file("Pollworker_id07.refuseddays");
    FakeClock clock(kFirstRefusal + 2 * kDayLength);
    writeFile(path, "# before\n5 12345678 0 " + std::to_string(kHeldDay) + " " + std::to_string(kFirstRefusal) +
                        "\n5 12345678 3 " + std::to_string(kHeldDay) + " " + std::to_string(kFirstRefusal) + " 2\n");
    for (int worker = 0; worker < 3; ++worker) {
        SCOPED_TRACE(worker);
        RefusedDaysOfAWorker restarted(path);
        ASSERT_TRUE(restarted.loadAndTakeUp().empty());
        EXPECT_EQ(restarted.days.firstSayingGivenUp(kProfileTable, {kHeldDay}), worker == 0);
        EXPECT_EQ(restarted.days.firstSayingGivenUp(kJournalTable, {kHeldDay, 2}), worker == 0);
        EXPECT_FALSE(restarted.days.firstSayingGivenUp(kProfileTable, {kHeldDay}));
        EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.days.givenUp(kProfileTable));
        EXPECT_EQ((std::set<Refusal>{{kHeldDay, 2}}), restarted.days.givenUp(kJournalTable));
        clock.sleepMs(3600 * 1000);
    }
    EXPECT_NE(readFile(path).find("5 12345678 0 " + std::to_string(kHeldDay) + " " + std::to_string(kFirstRefusal) +
                                  " 0 1\n"),
              std::string::npos)
        << readFile(path);
}

// Every date within a table's depth refused and nothing stored there: the
// read begins at the depth's edge, which moves on a date a day. The date
// held back at the edge goes on with the first refusal of the date before
// it, taken over before the read decides what is given up, so that a day of
// passes after the first refusal the date then at the edge is given up, as
// the line promised, and the read goes on past it, whatever the period of
// the passes; a date refused afresh each day would be given up never, and
// one that took the first refusal over only after the read, never with
// passes a day or more apart.
TEST(RefusedDays, ADateHeldAtTheDepthsMovingEdgeIsGivenUpADayAfterTheFirstRefusal) {
    testing_support::PinnedTimeZone zone("MSK-3");
    for (long period : {1800L, 8 * 3600L, kDayLength, 2 * kDayLength}) {
        SCOPED_TRACE("passes " + std::to_string(period) + " s apart");
        TempDir dir;
        FakeClock clock(kFirstRefusal);
        RefusedDaysOfAWorker worker(dir.file("Pollworker_id07.refuseddays"));
        worker.loadAndTakeUp();
        RefusedDays& days = worker.days;
        bool gaveUp = false;
        for (int pass = 0; pass < 60 && !gaveUp; ++pass) {
            SCOPED_TRACE(pass);
            // Three dates kept, the edge moves on at each midnight.
            const long edge = tools::localMidnightAfter(tools::now(), -3);
            days.carryToTheEdge(kProfileTable, edge);
            if (days.givenUp(kProfileTable).count({edge}) != 0) {
                protocol::RefusedDay found = heldBack(tools::localMidnightAfter(edge, 1));
                found.passedOver.insert({edge});
                days.note(kProfileTable, found, {edge, false});
                EXPECT_TRUE(days.firstSayingGivenUp(kProfileTable, {edge}));
                // At the first pass a day after the first refusal.
                EXPECT_GE(tools::now(), kFirstRefusal + kDayLength);
                EXPECT_LT(tools::now(), kFirstRefusal + kDayLength + period);
                gaveUp = true;
            } else {
                days.note(kProfileTable, heldBack(edge), {edge, false});
                // What the held-back line promises.
                EXPECT_EQ(kFirstRefusal, since(days, kProfileTable, {edge}));
                clock.sleepMs(period * 1000);
            }
        }
        EXPECT_TRUE(gaveUp) << "no date at the edge was given up within a day of passes";
    }
}

// What the edge carries is the first refusal of a date still held: a date
// the read got past without a refusal, or one already given up, hands
// nothing on, and a read that got nowhere keeps what was carried.
TEST(RefusedDays, WhatTheEdgeCarriesGoesOnceADateIsAnsweredAndNoGiveUpIsCarried) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long day10 = kHeldDay, day11 = tools::localMidnightAfter(kHeldDay, 1);
    const long day12 = tools::localMidnightAfter(kHeldDay, 2), day13 = tools::localMidnightAfter(kHeldDay, 3);
    TempDir dir;
    const std::string path = dir.file("Pollworker_id07.refuseddays");
    FakeClock clock(kFirstRefusal);
    RefusedDaysOfAWorker worker(path);
    worker.loadAndTakeUp();
    RefusedDays& days = worker.days;
    days.note(kProfileTable, heldBack(day10), {day10, false});
    // The edge moves on: the 11th holds the 10th's first refusal, the 10th goes.
    clock.set(kFirstRefusal + 3600);
    days.carryToTheEdge(kProfileTable, day11);
    EXPECT_EQ((std::map<Refusal, long>{{{day11}, kFirstRefusal}}), held(days, kProfileTable, {{day10}, {day11}}));
    // A read the line failed before any date keeps it.
    days.note(kProfileTable, protocol::RefusedDay{}, {day11, false});
    EXPECT_EQ((std::map<Refusal, long>{{{day11}, kFirstRefusal}}), held(days, kProfileTable, {{day11}}));
    // The 11th answered, the 12th held back: the 11th goes, the 12th counts from now.
    clock.set(kFirstRefusal + 7200);
    days.note(kProfileTable, heldBack(day12), {day11, false});
    EXPECT_EQ((std::map<Refusal, long>{{{day12}, kFirstRefusal + 7200}}),
              held(days, kProfileTable, {{day11}, {day12}}));
    // The 12th given up and passed over, the 13th held back; once the edge
    // is the 13th, it keeps its own first refusal.
    clock.set(kFirstRefusal + 7200 + kDayLength);
    protocol::RefusedDay found = heldBack(day13);
    found.passedOver.insert({day12});
    days.note(kProfileTable, found, {day11, false});
    EXPECT_TRUE(days.firstSayingGivenUp(kProfileTable, {day12}));
    days.carryToTheEdge(kProfileTable, day13);
    EXPECT_EQ((std::map<Refusal, long>{{{day13}, kFirstRefusal + 7200 + kDayLength}}),
              held(days, kProfileTable, {{day12}, {day13}}));
    // A given-up date the edge moves past hands nothing on to a date that
    // holds no refusal.
    days.note(kProfileTable, passedOver(day13), {day13, false});
    EXPECT_TRUE(days.firstSayingGivenUp(kProfileTable, {day13}));
    const long day14 = tools::localMidnightAfter(day13, 1);
    days.carryToTheEdge(kProfileTable, day14);
    EXPECT_TRUE(held(days, kProfileTable, {{day13}, {day14}}).empty());
    EXPECT_TRUE(worker.lines.empty());
}

// What the port no longer holds is dropped: the records of meters taken off
// the port (or replaced under their id by another serial) go, said in one
// line, and the file is written without them.
TEST(RefusedDays, TheRecordsOfMetersNoLongerOnThePortAreDropped) {
    testing_support::PinnedTimeZone zone("MSK-3");
    TempDir dir;
    const std::string path = dir.file("Pollworker_id07.refuseddays");
    FakeClock clock(kFirstRefusal + 600);
    std::string text = "# before\n";
    for (int id = 1; id <= 200; ++id)
        text += std::to_string(id) + " " + std::to_string(10000000 + id) + " 0 " + std::to_string(kHeldDay) + " " +
                std::to_string(kFirstRefusal) + "\n";
    writeFile(path, text);
    RefusedDaysOfAWorker worker(path);
    ASSERT_TRUE(worker.loadAndTakeUp().empty());
    std::list<Schet> meters(2);
    meters.front().idSchet = 7;
    meters.front().serial = 10000007;
    meters.back().idSchet = 9;
    meters.back().serial = 55555555;  // replaced under its id
    worker.days.keepOnly(meters);
    EXPECT_EQ(worker.lines, std::vector<std::string>{"The refused days of 199 meters no longer on the port are "
                                                     "dropped from " + path});
    EXPECT_TRUE(worker.days.firstRefusal(RefusedDays::Table{7, 10000007, 0}, {kHeldDay}));
    EXPECT_FALSE(worker.days.firstRefusal(RefusedDays::Table{9, 10000009, 0}, {kHeldDay}));
    EXPECT_EQ(countOf(readFile(path), " 0 " + std::to_string(kHeldDay) + " "), 1u) << readFile(path);
    worker.days.keepOnly(meters);
    EXPECT_EQ(worker.lines.size(), 1u);
}

// A line whose refusal cannot be read is left out, all such lines said in
// one line; a line that names its refusal but whose first refusal or mark
// is damaged keeps its day, refused from now, and is said naming the day;
// the others are kept as written.
TEST(RefusedDays, ALineThatIsNoRecordIsSaidAndTheOthersKept) {
    testing_support::PinnedTimeZone zone("MSK-3");
    TempDir dir;
    const std::string path = dir.file("Pollworker_id07.refuseddays");
    writeFile(path, "# idSchet serial table day first-refusal\n"
                    "5 12345678 0 1710018000 1710054000\n"
                    "5 12345678 1 17100\n"
                    "6 11111111 0 x 1710054000\n"
                    "6 11111111 3 1710018000 1710054000 x\n"
                    "6 11111111 3 1710018000 1710054000 -2\n"
                    "7 22222222 1 1710018000 1710054000\n"
                    "7 22222222 3 1710018000 1710054000 4\n"
                    "8 33333333 0 1710018000 17100540z0\n"
                    "8 33333333 1 1710018000\n");
    FakeClock clock(1710054000 + 2 * kDayLength);
    RefusedDaysOfAWorker worker(path);
    EXPECT_EQ(worker.loadAndTakeUp(),
              (std::vector<std::string>{
                  "Line 9 of " + path + " is damaged (its first refusal is no time): 10.03.2024 is kept; its day of "
                                        "passes counts from now",
                  "Line 10 of " + path + " is damaged (it is cut before its first refusal): 10.03.2024 is kept; its "
                                         "day of passes counts from now",
                  "4 lines of " + path + " are damaged and left out (lines 3, 4, 5, 6); going on with the days they "
                                         "name not known"}));
    RefusedDays& days = worker.days;
    EXPECT_TRUE(days.firstRefusal(RefusedDays::Table{5, 12345678, 0}, {1710018000}));
    EXPECT_TRUE(days.firstRefusal(RefusedDays::Table{7, 22222222, 1}, {1710018000}));
    EXPECT_TRUE(days.firstRefusal(RefusedDays::Table{7, 22222222, 3}, {1710018000, 4}));
    EXPECT_FALSE(days.firstRefusal(RefusedDays::Table{5, 12345678, 1}, {17100}));
    EXPECT_TRUE(days.givenUp(RefusedDays::Table{6, 11111111, 0}).empty());
    EXPECT_TRUE(days.givenUp(RefusedDays::Table{6, 11111111, 3}).empty());
    EXPECT_EQ(clock.now(), since(days, RefusedDays::Table{8, 33333333, 0}, {1710018000}));
    EXPECT_EQ(clock.now(), since(days, RefusedDays::Table{8, 33333333, 1}, {1710018000}));
    // Written anew at once: a restart reads the days kept as they are now.
    RefusedDaysOfAWorker restarted(path);
    EXPECT_TRUE(restarted.loadAndTakeUp().empty()) << readFile(path);
}

// A line cut short in its last number reads a first refusal in 1970, which
// would give the day up at once; one ahead of what has surely passed (a
// clock set ahead wrote it) would keep it for longer than a day. Either is
// said when taken up, counts from then and is written so at once, so that a
// worker restarted more than daily still gives the day up; a refusal from
// the day before its day on is taken as it is. A day the file names ahead
// of what has passed is left out.
TEST(RefusedDays, AFirstRefusalThatCannotBeCountsFromNowAndIsSaid) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long now = kHeldDay + 3 * kDayLength;
    const long dayBefore = tools::localMidnightAfter(kHeldDay, -1);
    struct Case {
        const char* name;
        long since;
        const char* said;  // nullptr: taken as it is
    };
    const Case cases[] = {
        {"cut to 1970", 1710, "01_01_1970 03:28:30, before the day before it: damaged"},
        {"a second before the day before its day", dayBefore - 1,
         "08_03_2024 23:59:59, before the day before it: damaged"},
        {"on the day before its day", dayBefore, nullptr},
        {"on its day", kFirstRefusal, nullptr},
        {"now", now, nullptr},
        {"within the spread of agreeing clocks", now + tools::TrustedDate::kClockSpreadSeconds, nullptr},
        {"past that spread", now + tools::TrustedDate::kClockSpreadSeconds + 1,
         "13_03_2024 01:00:03, ahead of what has surely passed (13_03_2024 00:00:00)"},
        {"years ahead", 2000000000, "18_05_2033 06:33:20, ahead of what has surely passed (13_03_2024 00:00:00)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("Pollworker_id07.refuseddays");
        writeFile(path, "# header\n5 12345678 0 " + std::to_string(kHeldDay) + " " + std::to_string(c.since) + "\n");
        FakeClock clock(now);
        RefusedDaysOfAWorker worker(path);
        worker.days.load();
        EXPECT_TRUE(worker.days.givenUp(kProfileTable).empty());
        const std::vector<std::string> said = worker.loadAndTakeUp();
        if (c.said == nullptr) {
            EXPECT_TRUE(said.empty());
            EXPECT_EQ(std::min(c.since, now), since(worker.days, kProfileTable, {kHeldDay}));
            continue;
        }
        EXPECT_EQ(said, std::vector<std::string>{"Line 2 of " + path + ": the first failure of 10.03.2024 reads " +
                                                 c.said + "; its day of tries counts from now"});
        EXPECT_EQ(now, since(worker.days, kProfileTable, {kHeldDay}));
        EXPECT_NE(readFile(path).find(" " + std::to_string(kHeldDay) + " " + std::to_string(now) + "\n"),
                  std::string::npos);
        // Restarted hourly: the day still goes a day of passes on.
        for (int hour = 1; hour < 24; ++hour) {
            clock.sleepMs(3600 * 1000);
            RefusedDaysOfAWorker restarted(path);
            EXPECT_TRUE(restarted.loadAndTakeUp().empty());
            EXPECT_TRUE(restarted.days.givenUp(kProfileTable).empty()) << hour;
        }
        clock.sleepMs(3600 * 1000);
        RefusedDaysOfAWorker restarted(path);
        restarted.loadAndTakeUp();
        EXPECT_FALSE(restarted.days.givenUp(kProfileTable).empty());
    }
    TempDir dir;
    const std::string path = dir.file("Pollworker_id07.refuseddays");
    const long ahead = tools::localMidnightAfter(now, 2);
    writeFile(path, "# header\n5 12345678 0 " + std::to_string(ahead) + " " + std::to_string(now) + "\n");
    FakeClock clock(now);
    RefusedDaysOfAWorker worker(path);
    EXPECT_EQ(worker.loadAndTakeUp(),
              std::vector<std::string>{"Line 2 of " + path + ": the refused day 15.03.2024 names a day neither what "
                                       "has surely passed (13_03_2024 00:00:00) nor the clock has reached: the line "
                                       "is damaged; the record is left out"});
    EXPECT_TRUE(worker.days.held(kProfileTable).empty());
}

TEST(RefusedDays, AFileThatCannotBeWrittenIsSaidAndTheDayStillKept) {
    TempDir dir;
    writeFile(dir.file("gone"), "a file where the directory would be");
    const std::string path = dir.file("gone/Pollworker_id07.refuseddays");
    FakeClock clock(kFirstRefusal);
    RefusedDaysOfAWorker worker(path);
    EXPECT_EQ(worker.loadAndTakeUp(), std::vector<std::string>{"Can't read the refused days from " + path +
                                                               ": Not a directory; going on with none known"});
    worker.days.note(kProfileTable, heldBack(kHeldDay), {kHeldDay, false});
    worker.days.note(kProfileTable, heldBack(kHeldDay - kDayLength), {kHeldDay - kDayLength, false});
    EXPECT_EQ(worker.lines, std::vector<std::string>{"Can't write the refused days to " + path +
                                                     "; they are kept until the worker ends only"});
    EXPECT_EQ(kFirstRefusal, since(worker.days, kProfileTable, {kHeldDay}));
}

// A worker killed while it replaced the file leaves the temporary file it
// was writing; the next worker removes it when it reads the file, and no
// file of another program's.
TEST(RefusedDays, TemporaryFilesAKilledWorkerLeftAreRemovedWhenTheFileIsRead) {
    testing_support::PinnedTimeZone zone("MSK-3");
    TempDir dir;
    const std::string path = dir.file("Pollworker_id07.refuseddays");
    writeFile(path, "# header\n5 12345678 0 1710018000 1710054000\n");
    const char* const left[] = {".Pollworker_id07.refuseddays.kestrova-new.a1B2c3",
                                ".Pollworker_id07.refuseddays.kestrova-new.ZZZZZZ"};
    for (const char* name : left) writeFile(dir.file(name), "# header\n5 12345678 0 17100");
    writeFile(dir.file(".Pollworker_id07.refuseddays.a1B2c3"), "rsync's");
    FakeClock clock(1710054000 + 60);
    RefusedDaysOfAWorker worker(path);
    EXPECT_TRUE(worker.loadAndTakeUp().empty());
    for (const char* name : left) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_TRUE(std::filesystem::exists(dir.file(".Pollworker_id07.refuseddays.a1B2c3")));
}

// The fake clock's monotonic reading is the true time; the box's clock is
// set wrong by stepping its wall time, the meter's keeps the true time.
struct TrueTime {
    FakeClock& clock;
    long now() const { return static_cast<long>(clock.elapsedMs() / 1000); }
    void passTo(long t) { clock.sleepMs((t - now()) * 1000); }
};

// The box's clock set wrong while a day is refused: a year ahead, 27 years
// back (a flat battery), or 20 hours back, from before the first refusal or
// from after it. The worker is restarted 12 hours on; at 14 hours the clock
// is set right and the meter's clock is read, which takes the day up. Within
// a run the day of passes is a duration, and a restart bridges what surely
// passed: a day of true time, or from the take-up when the file's first
// refusal was written a year ahead (none: the meter's clock read holds the
// box's clock ahead back to it). A meter set 2 days ahead of the right clock
// since carries the date ahead: the restart bridges what the clock ran.
TEST(RefusedDays, NoSettingOfTheBoxsClockGivesARefusedDayUpEarlyOrKeepsItForEver) {
    testing_support::PinnedTimeZone zone("MSK-3");
    constexpr long kYear = 366 * kDayLength, k27Years = 27 * 365 * kDayLength, kHour = 3600;
    const struct {
        const char* name;
        long step;
        bool fromBefore;  // set wrong before the first refusal
        long givenUpAt;   // seconds after the first refusal
        long meterAhead = 0;  // the meter's clock at the restart, of the true time
    } cases[] = {
        {"the clock right", 0, false, kDayLength},
        {"a year ahead after the first refusal", kYear, false, kDayLength},
        // Written by the box's clock ahead, no further than the spread less the
        // record's minute past the date the meter's clock read holds it to.
        {"a year ahead before it: held back to the meter's clock read", kYear, true,
         kDayLength + tools::TrustedDate::kClockSpreadSeconds - 60},
        {"27 years back after it", -k27Years, false, kDayLength},
        {"27 years back before it", -k27Years, true, kDayLength},
        {"20 hours back before it", -20 * kHour, true, kDayLength},
        // Set ahead by a terminal after the first refusal, so that none agrees
        // with the right clock: the date they carry ahead spends nothing.
        {"the clock right, every meter 2 days ahead at the restart", 0, false, kDayLength, 2 * kDayLength},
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
        {
            RefusedDaysOfAWorker worker(path);
            worker.days.load();
            worker.meterClockRead(time.now());
            worker.days.takeUp();
            worker.days.note(kProfileTable, heldBack(kHeldDay), {kHeldDay, true});
            if (!c.fromBefore) clock.stepWall(c.step);
            passTo(12 * kHour - 1);
            EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), worker.days.held(kProfileTable));
        }
        passTo(12 * kHour);
        RefusedDaysOfAWorker restarted(path);
        restarted.days.load();
        passTo(14 * kHour);
        EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.days.held(kProfileTable));
        clock.stepWall(-c.step);
        restarted.meterClockRead(time.now() + c.meterAhead);
        restarted.days.takeUp();
        passTo(c.givenUpAt - 1);
        EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.days.held(kProfileTable));
        passTo(c.givenUpAt);
        EXPECT_EQ((std::set<Refusal>{{kHeldDay}}), restarted.days.givenUp(kProfileTable));
    }
}

// A clock read a year ahead of the date while a day is refused: a meter on
// the port whose clock is a year ahead (never polled for it, but its clock
// read), or the box's own. The first refusal is written no further ahead of
// the date than agreeing clocks read, so that every worker in turn, started
// every three hours, takes it as it is: the day is given up a day of tries
// on, and no first failure is said to be ahead.
TEST(RefusedDays, AClockReadAYearAheadNeitherSaysTheFirstRefusalAheadNorKeepsTheDayForEver) {
    testing_support::PinnedTimeZone zone("MSK-3");
    constexpr long kYear = 366 * kDayLength, kHour = 3600;
    const struct {
        const char* name;
        long meterAhead, boxAhead;
    } cases[] = {
        {"a meter's clock a year ahead", kYear, 0},
        {"the box's clock a year ahead", 0, kYear},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("Pollworker_id07.refuseddays");
        FakeClock clock(kFirstRefusal);
        clock.stepWall(c.boxAhead);
        TrueTime time{clock};
        std::vector<std::string> said;
        std::optional<long> givenUpAt;
        for (long start = 0; start <= kDayLength + 2 * kHour && !givenUpAt; start += 3 * kHour) {
            time.passTo(kFirstRefusal + start);
            RefusedDaysOfAWorker worker(path);
            worker.days.load();
            // Rows the meters dated show the date; the clocks read as they are.
            worker.date.witnessRows(testing_support::meterNo(1), time.now() - 60);
            worker.date.witnessClock(testing_support::meterNo(1), time.now() + c.meterAhead, tools::now());
            worker.date.settle();
            worker.days.takeUp();
            for (long at = start; at < start + 3 * kHour && !givenUpAt; at += 600) {
                time.passTo(kFirstRefusal + at);
                if (!worker.days.givenUp(kProfileTable).empty()) givenUpAt = at;
                else worker.days.note(kProfileTable, heldBack(kHeldDay), {kHeldDay, true});
            }
            for (const std::string& line : worker.lines)
                if (line.find("first failure") != std::string::npos) said.push_back(line);
        }
        ASSERT_TRUE(givenUpAt) << "never given up";
        EXPECT_GE(*givenUpAt, kDayLength);
        EXPECT_LE(*givenUpAt, kDayLength + tools::TrustedDate::kClockSpreadSeconds);
        EXPECT_LE(said.size(), 1u) << said.front();
    }
}

// One worker's day: the 10th refused at 10:00 with the clock right; the
// clock set a year ahead at 11:00, the worker restarted at 16:00, the clock
// set 27 years back at 18:00, the worker restarted at 20:00; the clock set
// right at 21:00, when the meter's clock is read again and the 11th is
// refused; set a year ahead at 22:00, the worker restarted at 23:00, set
// right at 00:00. Each refused day is given up a day of true time after its
// first refusal, not a second sooner.
TEST(RefusedDays, ADayOfPassesSurvivesAYearAheadTwentySevenYearsBackAndRestartsBetween) {
    testing_support::PinnedTimeZone zone("MSK-3");
    constexpr long kYear = 366 * kDayLength, k27Years = 27 * 365 * kDayLength, kHour = 3600;
    const long day10 = kHeldDay, day11 = tools::localMidnightAfter(kHeldDay, 1);
    TempDir dir;
    const std::string path = dir.file("Pollworker_id07.refuseddays");
    FakeClock clock(kFirstRefusal);
    TrueTime time{clock};
    const auto passTo = [&](long after) { time.passTo(kFirstRefusal + after); };
    auto worker = std::make_unique<RefusedDaysOfAWorker>(path);
    const auto restart = [&] {
        worker = std::make_unique<RefusedDaysOfAWorker>(path);
        worker->days.load();
        EXPECT_TRUE(worker->days.givenUp(kProfileTable).empty());
        EXPECT_TRUE(worker->lines.empty());
    };
    const auto meterRead = [&] {
        worker->meterClockRead(time.now());
        worker->days.takeUp();
        EXPECT_TRUE(worker->lines.empty() || worker->lines.back().find("first failure") == std::string::npos)
            << worker->lines.back();
    };
    worker->days.load();
    meterRead();
    worker->days.note(kProfileTable, heldBack(day10), {day10, true});
    passTo(kHour);
    clock.stepWall(kYear);
    passTo(6 * kHour);
    EXPECT_TRUE(worker->days.givenUp(kProfileTable).empty());
    restart();
    passTo(8 * kHour);
    clock.stepWall(-kYear - k27Years);
    passTo(10 * kHour);
    restart();
    passTo(11 * kHour);
    clock.stepWall(k27Years);
    meterRead();
    worker->days.note(kProfileTable, heldBack(day11), {day10, true});
    passTo(12 * kHour);
    clock.stepWall(kYear);
    passTo(13 * kHour);
    restart();
    passTo(14 * kHour);
    clock.stepWall(-kYear);
    meterRead();
    passTo(kDayLength - 1);
    EXPECT_EQ((std::set<Refusal>{{day10}, {day11}}), worker->days.held(kProfileTable));
    passTo(kDayLength);
    EXPECT_EQ((std::set<Refusal>{{day10}}), worker->days.givenUp(kProfileTable));
    passTo(kDayLength + 11 * kHour - 1);
    EXPECT_EQ((std::set<Refusal>{{day11}}), worker->days.held(kProfileTable));
    passTo(kDayLength + 11 * kHour);
    EXPECT_EQ((std::set<Refusal>{{day10}, {day11}}), worker->days.givenUp(kProfileTable));
}

}  // namespace
