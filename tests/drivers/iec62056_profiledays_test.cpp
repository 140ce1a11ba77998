// The day loop the IEC 62056-21 drivers read their load profile with: which
// days it asks for, where it stops, what a failed or refused day leaves and
// names to the host, and a day the host gave up passed over; and the profile
// row's interval number.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "helpers/link_driver.h"
#include "clock/calendardays.h"
#include "profiledays.h"
#include "temp_root.h"

namespace {

using protocol::DayRead;
using testing_support::localTime;

// How the scripted meter answers a day.
enum class Answer { Rows, NoRows, Fails, Refuses, UpToNow };

// The meter's answers, one per day asked (rows when the script has run out);
// a day with rows gives one row stamped with the day's start.
struct ScriptedDays {
    // Consumed from the front, one answer per day asked. A script may stop early, so {rows,
    // refuses} describes a read whose later days, if asked, would all answer with rows.
    std::deque<Answer> answers;
    // Holds the start exactly as the loop passed it, so a first day that begins at 14:20 is
    // recorded as 14:20 and not as its midnight.
    std::vector<long> asked;
    std::vector<long> refused;  // the local midnights of the days refused

    // Plays the meter for one day: it notes the day, takes the next scripted answer, fills the
    // rows and returns the result code that steers the loop. NoRows returns Read as well, because
    // a day without data still counts as read.
    DayRead operator()(long dayStart, std::list<DGR>& rows) {
        asked.push_back(dayStart);
        const Answer answer = answers.empty() ? Answer::Rows : answers.front();
        if (!answers.empty()) answers.pop_front();
        // A day that fails or is refused may have been parsed in part.
        if (answer != Answer::NoRows) {
            // The row goes in for Fails and Refuses too. A loop that kept the rows of such a day
            // would return one stamp too many, and the comparison of stamps in expectLoop would
            // show it.
            DGR row;
            row.DT = static_cast<int32_t>(dayStart);
            rows.push_back(row);
        }
        switch (answer) {
        case Answer::Fails: return DayRead::Failed;
        // A refused day is noted by its local midnight even when the read began later in that day:
        // asked from 14:20 on 4 March, it is noted as 4 March 00:00, the same value the cases
        // expect in heldBack.
        case Answer::Refuses: refused.push_back(tools::localMidnightAfter(dayStart, 0)); return DayRead::Refused;
        case Answer::UpToNow: return DayRead::ReadUpToNow;
        default: return DayRead::Read;
        }
    }
};

// The cases fill this by position, so a new field belongs at the end with a default. In the four
// day fields after failed, 0 means that there is no such day.
struct Case {
    const char* name;
    // The last stored time handed to the loop; 0 stands for nothing stored yet.
    long from;
    std::deque<Answer> answers;
    std::vector<long> asked;
    std::vector<long> rows;  // the stamps of the rows returned
    bool failed;             // null: nothing stored, asked again next pass
    long heldBack = 0;       // the day refused, named to the host
    long cutShort = 0;       // the day the read failed on
    long giveUp = 0;         // the day the host gave up
    long alsoGivenUp = 0;    // another day the host gave up
};

// Runs one case against the loop and checks three things: the days asked for, the notes left in
// refusedDay for the host, and the rows returned. The caller must have pinned the zone and the
// clock, since the loop works from the local date and the current time.
void expectLoop(const Case& c, int depth) {
    SCOPED_TRACE(c.name);
    testing_support::BareDriver driver(nullptr);
    driver.depth = depth;
    // The host's decision has to be in place before the read starts. Zeros are left out, or the
    // epoch itself would be entered as a day given up.
    for (long day : {c.giveUp, c.alsoGivenUp}) {
        if (day != 0) driver.refusedDay.givenUp.insert({day});
    }
    // The script is copied because answering uses it up, while the case is const.
    ScriptedDays days{c.answers, {}, {}};
    // The returned list belongs to the caller, hence the unique_ptr. The lambda holds the script
    // by reference, so the days it recorded can be examined after the loop has returned.
    std::unique_ptr<std::list<DGR>> rows(protocol::readProfileDayByDay(
        driver, c.from, [&days](long dayStart, std::list<DGR>& out) { return days(dayStart, out); }));
    // These checks come before the branch on failed, because a failed read must also have asked
    // for the right days and named the right one to the host.
    EXPECT_EQ(days.asked, c.asked);
    EXPECT_EQ(driver.refusedDay.heldBack.day, c.heldBack);
    EXPECT_EQ(driver.refusedDay.cutShort, c.cutShort);
    // Being given up is not enough to be passed over: the meter must have refused the day in this
    // very read. When 4 March is given up but answers, it is read normally and must not appear in
    // passedOver.
    const bool givenUpRefused = std::count(days.refused.begin(), days.refused.end(), c.giveUp) > 0;
    EXPECT_EQ(driver.refusedDay.passedOver.count({c.giveUp}) == 1, c.giveUp != 0 && givenUpRefused);
    const bool alsoRefused = std::count(days.refused.begin(), days.refused.end(), c.alsoGivenUp) > 0;
    EXPECT_EQ(driver.refusedDay.passedOver.count({c.alsoGivenUp}) == 1, c.alsoGivenUp != 0 && alsoRefused);
    // A failed read is a null pointer, unlike a completed read without data, which is an empty
    // list. There is nothing to dereference here, so the check ends.
    if (c.failed) {
        EXPECT_EQ(rows, nullptr);
        return;
    }
    // A failing ASSERT leaves only this function, so the caller's remaining cases still run.
    ASSERT_NE(rows, nullptr);
    std::vector<long> stamps;
    for (const DGR& r : *rows) stamps.push_back(r.DT);
    EXPECT_EQ(stamps, c.rows);
}

// Now is 09:10 on 5 March and the depth is 3 days, so a read that starts at the depth begins on 2
// March. The zone has no clock change, which keeps this test to the order of days and answers.
TEST(ProfileDayByDay, AsksFromTheLastStoredTimeDayByDayUpToNow) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{localTime(2013, 3, 5, 9, 10)};
    const long mar2 = localTime(2013, 3, 2), mar3 = localTime(2013, 3, 3);
    const long mar4 = localTime(2013, 3, 4), mar5 = localTime(2013, 3, 5);
    // The first lies inside a day, the second two hours after now on the same date.
    const long yesterday1420 = localTime(2013, 3, 4, 14, 20), ahead = localTime(2013, 3, 5, 11, 10);
    const Answer rows = Answer::Rows, none = Answer::NoRows, fails = Answer::Fails, upToNow = Answer::UpToNow;
    const Answer refuses = Answer::Refuses;
    // After the failed flag come, in order, the day held back, the day cut short and the two days
    // given up. "false, 0, mar5, mar3, mar4" thus means: rows returned, no day held back, the read
    // cut short on 5 March, and 3 and 4 March given up.
    const Case cases[] = {
        {"across midnight: the first day from the stored time, the next from its midnight", yesterday1420, {},
         {yesterday1420, mar5}, {yesterday1420, mar5}, false},
        {"a day without data is a day read", mar3, {rows, none, rows}, {mar3, mar4, mar5}, {mar3, mar5}, false},
        {"no data at all is a completed read", mar4, {none, none}, {mar4, mar5}, {}, false},
        {"a first day that fails is a failed read", mar4, {fails}, {mar4}, {}, true, 0, mar4},
        {"a later day that fails ends the read with the days before it", mar3, {rows, fails}, {mar3, mar4}, {mar3},
         false, 0, mar4},
        {"a refused day ends the read before it and is held back", mar3, {rows, refuses, rows}, {mar3, mar4},
         {mar3}, false, mar4},
        {"a first day refused is a failed read", yesterday1420, {refuses}, {yesterday1420}, {}, true, mar4},
        {"a refused day the host gave up is passed over", mar3, {rows, refuses, rows}, {mar3, mar4, mar5},
         {mar3, mar5}, false, 0, 0, mar4},
        {"a first day given up is passed over from its stored time", yesterday1420, {refuses, rows},
         {yesterday1420, mar5}, {mar5}, false, 0, 0, mar4},
        {"the day given up passed over and the last day refused", mar4, {refuses, refuses}, {mar4, mar5}, {}, false,
         mar5, 0, mar4},
        {"another day than the one given up is held back", mar3, {rows, refuses}, {mar3, mar4}, {mar3}, false, mar4,
         0, mar3},
        {"two days in a row given up are both passed over", mar2, {rows, refuses, refuses, rows},
         {mar2, mar3, mar4, mar5}, {mar2, mar5}, false, 0, 0, mar3, mar4},
        {"the first of two days in a row given up, the second held back", mar2, {rows, refuses, refuses},
         {mar2, mar3, mar4}, {mar2}, false, mar4, 0, mar3},
        {"two days given up, the line fails on the day after them", mar2, {rows, refuses, refuses, fails},
         {mar2, mar3, mar4, mar5}, {mar2}, false, 0, mar5, mar3, mar4},
        {"a day given up that answers is read", mar3, {rows, rows, rows}, {mar3, mar4, mar5}, {mar3, mar4, mar5},
         false, 0, 0, mar4},
        {"an answer up to now ends the read", mar3, {upToNow}, {mar3}, {mar3}, false},
        {"from ahead of now asks once and completes", ahead, {none}, {ahead}, {}, false},
        {"nothing stored yet starts at the depth", 0, {}, {mar2, mar3, mar4, mar5}, {mar2, mar3, mar4, mar5}, false},
        {"from further back than the depth starts at the depth", localTime(2013, 2, 1, 10), {},
         {mar2, mar3, mar4, mar5}, {mar2, mar3, mar4, mar5}, false},
    };
    for (const Case& c : cases) expectLoop(c, 3);
}

// A day of 23 or 25 hours: each next day still starts at its local midnight,
// and the depth counts dates, not 24 hours.
TEST(ProfileDayByDay, DaysStartAtLocalMidnightAcrossTheClockChanges) {
    // Summer time begins on the last Sunday of March and ends on the last Sunday of October: in
    // 2013, 31 March has 23 hours and 27 October has 25.
    testing_support::PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    {
        // Half an hour after midnight is the time that tells dates from hours: 48 hours before
        // 00:30 on 1 April is 23:30 on 29 March, which would add a day that the depth of two dates
        // does not cover.
        testing_support::FakeClock clock{localTime(2013, 4, 1, 0, 30)};
        const std::vector<long> days = {localTime(2013, 3, 30), localTime(2013, 3, 31), localTime(2013, 4, 1)};
        expectLoop({"nothing stored: the depth of two dates across the spring change", 0, {}, days, days, false}, 2);
    }
    {
        // Adding 24 hours to the midnight of 31 March would give 01:00 on 1 April and lose the
        // first hour of that day.
        testing_support::FakeClock clock{localTime(2013, 4, 1, 10)};
        const std::vector<long> days = {localTime(2013, 3, 30, 12), localTime(2013, 3, 31), localTime(2013, 4, 1)};
        expectLoop({"spring", days.front(), {}, days, days, false}, 60);
    }
    {
        // Adding 24 hours to the midnight of 27 October would give 23:00 of the same date, so the
        // next step has to go by date. The depth of 60 leaves the stored time to decide the start.
        testing_support::FakeClock clock{localTime(2013, 10, 28, 10)};
        const std::vector<long> days = {localTime(2013, 10, 27), localTime(2013, 10, 28)};
        expectLoop({"autumn", days.front(), {}, days, days, false}, 60);
    }
}

TEST(ProfileDayByDay, LogsTheLastStoredTimeItStartsFrom) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{localTime(2013, 3, 5, 9, 10)};
    testing_support::BareDriver driver(nullptr);
    driver.depth = 60;
    // Starting at 08:00 today, the read covers a single day, and the callback reports it as read
    // without adding rows.
    std::unique_ptr<std::list<DGR>> rows(protocol::readProfileDayByDay(
        driver, localTime(2013, 3, 5, 8), [](long, std::list<DGR>&) { return DayRead::Read; }));
    EXPECT_TRUE(driver.log.has("Begin requesting profile data (LastDate=05_03_2013 08:00:00) ...", tools::MSG_INFO));
}

// The number is the minutes since local midnight divided by the interval length, plus one: 14:15
// with 15 minutes gives 855 / 15 + 1 = 58. A day of half hours therefore ends at 48 and a day of
// single minutes at 1440.
TEST(ProfileRow, IntervalNumberCountsFromOneAtLocalMidnight) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    struct {
        long t;
        int minutes;
        int ind;
    } const cases[] = {
        {localTime(2013, 3, 5, 0, 0), 30, 1},   {localTime(2013, 3, 5, 0, 30), 30, 2},
        {localTime(2013, 3, 5, 23, 30), 30, 48}, {localTime(2013, 3, 5, 23, 59), 1, 1440},
        {localTime(2013, 3, 5, 14, 15), 15, 58}, {localTime(2013, 3, 5, 1, 0), 60, 2},
    };
    for (const auto& c : cases) {
        // Each argument has its own value, so two of them swapped inside profileRow would show in
        // the checks below.
        const DGR row = protocol::profileRow(7, c.t, c.minutes, 3, 1.25, 201);
        EXPECT_EQ(row.Ind, c.ind) << c.t << " " << c.minutes;
        EXPECT_EQ(row.DT, c.t);
        EXPECT_EQ(row.idFiders, 7);
        EXPECT_EQ(row.Dr, 3);
        EXPECT_FLOAT_EQ(row.VAL, 1.25f);
        EXPECT_EQ(row.rcode, 201);
        EXPECT_EQ(row.VAL_POKAZ, 0);
    }
}

}  // namespace
