// The trusted date: how far real time has surely come, by what the meters
// dated, their clocks as read and the record the box's programs keep, each
// carried on by the monotonic clock; the box's clock alone is none of it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clock/calendardays.h"
#include "clock/trusteddate.h"
#include "dbman_fixture.h"
#include "temp_root.h"
#include "utils.h"

namespace {

using testing_support::countOf;
using testing_support::FakeClock;
using testing_support::localTime;
using testing_support::readFile;
using testing_support::writeFile;

constexpr long kYear = 366 * 86400L;

// A trusted date whose lines are kept, with a record in a directory of its own.
struct TrustedDateOfARun {
    explicit TrustedDateOfARun(const std::string& record = "")
        : date(record, [this](const std::string& text, tools::TypeMessage type) {
              lines.push_back((type == tools::MSG_ERROR     ? "[error] "
                               : type == tools::MSG_WARNING ? "[warning] "
                                                            : "[info] ") +
                              text);
          }) {}
    std::string said() const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
    std::vector<std::string> lines;
    tools::TrustedDate date;
};

// The box restarted: its monotonic clock is another run.
class RebootedClock : public FakeClock {
public:
    using FakeClock::FakeClock;
    std::string bootId() override { return "another boot"; }
};

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// With nothing but the clock, the date is unknown whatever the clock reads:
// no day has ended, none is past any depth, nothing is kept from anywhere;
// it is said once, not at every look.
TEST(TrustedDate, TheClockAloneIsNoEvidence) {
    testing_support::PinnedTimeZone zone("MSK-3");
    FakeClock clock(localTime(2023, 6, 16, 10, 0));
    TrustedDateOfARun run;
    for (long step : {0L, kYear, -30 * kYear}) {
        clock.stepWall(step);
        run.date.settle();
        EXPECT_EQ(run.date.now(), std::nullopt);
        EXPECT_EQ(run.date.lastDayEnded(), std::nullopt);
        EXPECT_FALSE(run.date.ended(localTime(1971, 1, 1)));
        EXPECT_FALSE(run.date.pastDepth(localTime(1971, 1, 1), 30));
        EXPECT_EQ(run.date.keptFrom(30), std::nullopt);
        EXPECT_FALSE(run.date.unreached(localTime(2990, 1, 1)));
    }
    EXPECT_EQ(countOf(run.said(), "[warning] Nothing shows yet how far time has come (no reading a meter dated, no "
                                  "meter's clock read, no record in "),
              1u)
        << run.said();
    EXPECT_EQ(run.lines.size(), 1u) << run.said();
}

// Evidence is a moment real time has reached: the date runs on from it by
// the monotonic clock, whatever the box's clock is set to; evidence behind
// what the date shows changes nothing, evidence ahead of it raises it.
TEST(TrustedDate, EvidenceRunsOnByTheMonotonicClockWhateverTheClockIsSetTo) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    TrustedDateOfARun run;
    run.date.witness(now - 600);
    EXPECT_EQ(run.date.now(), now - 600);
    clock.stepWall(kYear);
    clock.sleepMs(3600 * 1000);
    EXPECT_EQ(run.date.now(), now + 3000);
    clock.stepWall(-2 * kYear);
    EXPECT_EQ(run.date.now(), now + 3000);
    run.date.witness(now);
    EXPECT_EQ(run.date.now(), now + 3000);
    run.date.witness(now + 3500);
    EXPECT_EQ(run.date.now(), now + 3500);
    EXPECT_EQ(run.date.at(clock.elapsedMs() - 3600 * 1000), now - 100);
    EXPECT_EQ(run.date.msWhen(now + 3600), clock.elapsedMs() + 100 * 1000);
}

// A meter's clock read against the box's: when they agree within the spread,
// unless both lie the same way, real time has reached the earlier of the
// two. Clocks further apart show nothing, either way: a box started at 1970
// with its meter right would otherwise make the date known at 1970, the
// clock "agreeing" with it and the day before 1970 ended. The later clock is
// what a first failure is written by, so that no clock set either way makes
// it count longer.
TEST(TrustedDate, AMetersClockReadAgainstTheBoxsGivesTheEarlierOfThemOnlyWhenTheyAgree) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long now = localTime(2023, 6, 16, 10, 0);
    const struct {
        const char* name;
        long meter, box;  // the clocks, wrong by
        bool agree;
    } cases[] = {
        {"both right", 0, 0, true},
        {"the meter's half an hour back", -1800, 0, true},
        {"the box's 50 minutes ahead", 0, 3000, true},
        {"the meter's 50 minutes ahead", 3000, 0, true},
        {"the meter's an hour and a second ahead", 3601, 0, false},
        {"the box's a year ahead", 0, kYear, false},
        {"the box's at 2000", 0, localTime(2000, 1, 1) - now, false},
        {"the box's at 1970 on a first start", 0, 10 - now, false},
        {"the meter's at 1970", 10 - now, 0, false},
        {"the meter's a year ahead", kYear, 0, false},
        {"the meter's 20 hours back", -20 * 3600, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(now);
        clock.stepWall(c.box);
        TrustedDateOfARun run;
        run.date.witnessClocks(now + c.meter, tools::now());
        run.date.settle();
        EXPECT_EQ(run.date.latestShown(), now + std::max(c.meter, c.box));
        if (c.agree) {
            EXPECT_EQ(run.date.now(), now + std::min(c.meter, c.box));
            EXPECT_TRUE(run.lines.empty()) << run.said();
            continue;
        }
        EXPECT_EQ(run.date.now(), std::nullopt);
        EXPECT_FALSE(run.date.ended(localTime(1969, 12, 31)));
        EXPECT_EQ(run.date.lastDayEnded(), std::nullopt);
        EXPECT_EQ(countOf(run.said(), "[warning] Nothing shows yet how far time has come"), 1u) << run.said();
        EXPECT_EQ(run.lines.size(), 1u) << run.said();
    }
}

// With the date known, a clock read far ahead of it (a meter's never polled
// for it, the box's set ahead) shows no later than agreeing clocks would:
// a first failure written by it is read back by the date, not refused as
// ahead at every restart.
TEST(TrustedDate, AClockFarAheadOfAKnownDateShowsNoLaterThanAgreeingClocksWould) {
    const long now = localTime(2023, 6, 16, 10, 0);
    for (const auto& [meter, box] : {std::pair{kYear, 0L}, std::pair{0L, kYear}}) {
        SCOPED_TRACE(std::to_string(meter) + " " + std::to_string(box));
        FakeClock clock(now);
        clock.stepWall(box);
        TrustedDateOfARun run;
        EXPECT_EQ(run.date.latestShown(), now + box);  // the date unknown: every clock shows
        run.date.witness(now - 600);
        run.date.witnessClocks(now + meter, tools::now());
        EXPECT_EQ(run.date.now(), now - 600);
        EXPECT_GT(run.date.latestShown(), *run.date.now());
        EXPECT_LE(run.date.latestShown(), *run.date.now() + tools::TrustedDate::kClockSpreadSeconds);
        clock.sleepMs(3600 * 1000);
        EXPECT_LE(run.date.latestShown(), *run.date.now() + tools::TrustedDate::kClockSpreadSeconds);
    }
}

// The record beside the data base carries the date to the box's other
// programs and to the next run: on the same boot as far as its writer's
// date has run since, after a reboot from the moment it holds. It is
// written when the date has gone an hour past it, or at once when a ledger
// keeps a day as ended, not at every look.
TEST(TrustedDate, TheRecordCarriesTheDateToOtherRunsAndIsNotWrittenAtEveryLook) {
    const long now = localTime(2023, 6, 16, 10, 0);
    testing_support::TempDir dir;
    const std::string record = tools::TrustedDate::recordPathFor(dir.file("kestrova.db"));
    EXPECT_EQ(record, dir.file("trusteddate"));
    {
        FakeClock clock(now);
        TrustedDateOfARun writer(record);
        writer.date.witness(now - 600);
        writer.date.settle();
        const ino_t first = inodeOf(record);
        ASSERT_NE(first, 0u);
        for (int look = 0; look < 59; ++look) {
            clock.sleepMs(60 * 1000);
            writer.date.settle();
        }
        EXPECT_EQ(inodeOf(record), first);
        clock.sleepMs(60 * 1000);
        writer.date.settle();
        EXPECT_NE(inodeOf(record), first);
        const ino_t hourly = inodeOf(record);
        writer.date.keep();
        EXPECT_EQ(inodeOf(record), hourly);
        clock.sleepMs(61 * 1000);
        writer.date.keep();
        EXPECT_NE(inodeOf(record), hourly);

        // Another program on the same boot, two hours on: as far as the date
        // ran; it writes the record, gone an hour past what it held.
        clock.sleepMs(2 * 3600 * 1000);
        TrustedDateOfARun reader(record);
        reader.date.settle();
        EXPECT_EQ(reader.date.now(), now - 600 + 3 * 3600 + 61);
        EXPECT_TRUE(reader.lines.empty()) << reader.said();
    }
    // After a reboot two days later: from the moment it holds.
    RebootedClock clock(now + 2 * 86400);
    TrustedDateOfARun restarted(record);
    restarted.date.settle();
    EXPECT_EQ(restarted.date.now(), now - 600 + 3 * 3600 + 61);
    EXPECT_EQ(countOf(restarted.said(), "[warning] The clock reads " + tools::Converter::getDateTimeShortStr(now + 2 * 86400) +
                                        ", a day or more ahead of what has surely passed (" +
                                        tools::Converter::getDateTimeShortStr(now - 600 + 3 * 3600 + 61) + ")"),
              1u)
        << restarted.said();
}

// Two programs on one record, one of whose date lags the other's (its
// evidence older): the lagging one, keeping the record for a ledger, takes
// up what it holds first and never writes it back. The read and the write
// are made under a lock beside the record; one another program holds past
// a moment is said once and the write skipped, to be made once it is free.
TEST(TrustedDate, TheRecordNeverGoesBackAndIsWrittenUnderALockBesideIt) {
    const long now = localTime(2023, 6, 16, 10, 0);
    testing_support::TempDir dir;
    const std::string record = dir.file("trusteddate");
    FakeClock clock(now);
    TrustedDateOfARun leading(record), lagging(record);
    leading.date.witness(now);
    leading.date.keep();
    clock.sleepMs(2 * 3600 * 1000);
    lagging.date.witness(now + 600);
    lagging.date.keep();
    EXPECT_EQ(lagging.date.now(), now + 2 * 3600);
    TrustedDateOfARun next(record);
    next.date.settle();
    EXPECT_EQ(next.date.now(), now + 2 * 3600);

    const int held = ::open((record + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const ino_t before = inodeOf(record);
    for (int look = 0; look < 3; ++look) {
        clock.sleepMs(3600 * 1000);
        next.date.settle();
        next.date.keep();
    }
    EXPECT_EQ(inodeOf(record), before);
    EXPECT_EQ(countOf(next.said(), "[error] Can't take the lock " + record + ".lock on the record of the date: "
                                   "another program holds it; the record is not written this time"),
              1u)
        << next.said();
    ::close(held);
    next.date.keep();
    EXPECT_NE(inodeOf(record), before);
    EXPECT_EQ(next.lines.size(), 1u) << next.said();
}

// A record whose number and text disagree (a digit flipped on the flash),
// or that is no record, is no evidence: said once, and written anew from
// what the data show.
TEST(TrustedDate, ADamagedRecordIsSaidOnceAndWrittenAnew) {
    const long now = localTime(2023, 6, 16, 10, 0);
    testing_support::TempDir dir;
    const std::string record = dir.file("trusteddate");
    for (const std::string& text :
         {std::string("trusted 2686909400 2023-06-16T07:00:00Z - 5\n"), std::string("trusted 1686909400\n"),
          std::string("\x7F\x45\x4C\x46\x00", 5)}) {
        SCOPED_TRACE(text);
        writeFile(record, text);
        FakeClock clock(now);
        TrustedDateOfARun run(record);
        run.date.settle();
        run.date.settle();
        EXPECT_EQ(run.date.now(), std::nullopt);
        EXPECT_EQ(countOf(run.said(), "[error] The record of the date in " + record + " is damaged ("), 1u)
            << run.said();
        run.date.witness(now - 600);
        run.date.settle();
        EXPECT_EQ(countOf(readFile(record), "\ntrusted " + std::to_string(now - 600) + " "), 1u) << readFile(record);
        TrustedDateOfARun next(record);
        next.date.settle();
        EXPECT_EQ(next.date.now(), now - 600);
        EXPECT_TRUE(next.lines.empty()) << next.said();
    }
}

// How the box's clock stands against the date is said once each time it
// changes: set back (wrong: the date is a lower bound), a day or more
// ahead (the date may lag: not blamed), agreeing again.
TEST(TrustedDate, HowTheClockStandsIsSaidOnceEachTimeItChanges) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    TrustedDateOfARun run;
    run.date.witness(now);
    const struct {
        long step;
        std::string said;
    } steps[] = {
        {0, ""},
        {-2 * 3600, "[error] The clock reads 16_06_2023 08:00:00, before what has surely passed (16_06_2023 "
                    "10:00:00): it is wrong; what goes by the date goes by what has passed\n"},
        {0, ""},
        {2 * 3600 + 23 * 3600, "[info] The clock agrees again with what has surely passed (16_06_2023 10:00:00)\n"},
        {3600, "[warning] The clock reads 17_06_2023 10:00:00, a day or more ahead of what has surely passed "
               "(16_06_2023 10:00:00): what goes by the date waits for what the meters dated or their clocks to "
               "show it\n"},
        {kYear, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        run.lines.clear();
        clock.stepWall(s.step);
        run.date.settle();
        run.date.settle();
        EXPECT_EQ(run.said(), s.said);
    }
}

// Days by the date are calendar dates: a day has ended once the date is past
// its last moment; a day lies past the depth when more dates than it lie
// between it and the date's; a depth of 0 keeps every day; a record naming
// a moment neither the date nor the clock has reached cannot be.
TEST(TrustedDate, DaysAreTakenByTheDateAsCalendarDates) {
    testing_support::PinnedTimeZone zone("EET-2EEST,M3.5.0/3,M10.5.0/4");
    const long now = localTime(2023, 10, 30, 0, 30);
    FakeClock clock(now);
    TrustedDateOfARun run;
    run.date.witness(now);
    EXPECT_EQ(run.date.lastDayEnded(), localTime(2023, 10, 29));
    EXPECT_TRUE(run.date.ended(localTime(2023, 10, 29)));
    EXPECT_FALSE(run.date.ended(localTime(2023, 10, 30)));
    EXPECT_TRUE(run.date.pastDepth(localTime(2023, 9, 29), 30));
    EXPECT_FALSE(run.date.pastDepth(localTime(2023, 9, 30), 30));
    EXPECT_FALSE(run.date.pastDepth(localTime(2000, 1, 1), 0));
    EXPECT_EQ(run.date.keptFrom(30), localTime(2023, 9, 30));
    EXPECT_EQ(run.date.keptFrom(0), std::nullopt);
    EXPECT_FALSE(run.date.unreached(now));
    EXPECT_TRUE(run.date.unreached(now + 1));
    clock.stepWall(3600);
    EXPECT_FALSE(run.date.unreached(now + 3600));
    EXPECT_EQ(run.date.newestServable(), now + 86400);
}

}  // namespace
