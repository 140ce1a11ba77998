// The box's clock stands whenever a meter agrees with it; only where none
// does do the meters decide, the lowest of the lower side the record does not
// refute, so that the date errs only late. The record is a floor across
// restarts, never a witness for the box's clock. What deletes or sends goes
// by the lower of the date and the box's clock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "clock/calendardays.h"
#include "clock/takeupdate.h"
#include "clock/trusteddate.h"
#include "date_witnesses.h"
#include "dbman_fixture.h"
#include "temp_root.h"
#include "utils.h"

namespace {

using testing_support::countOf;
using testing_support::dateRecordMoment;
using testing_support::FakeClock;
using testing_support::localTime;
using testing_support::meterNo;
using testing_support::readFile;
using testing_support::writeDateRecord;
using testing_support::writeFile;

constexpr long kYear = 366 * 86400L;
constexpr long kSpread = tools::TrustedDate::kClockSpreadSeconds;

std::string timeText(long t) { return tools::Converter::getDateTimeShortStr(t); }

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
        EXPECT_EQ(run.date.reached(), std::nullopt);
        EXPECT_EQ(run.date.lastDayEnded(), std::nullopt);
        EXPECT_FALSE(run.date.ended(localTime(1971, 1, 1)));
        EXPECT_FALSE(run.date.pastDepth(localTime(1971, 1, 1), 30));
        EXPECT_EQ(run.date.keptFrom(30), std::nullopt);
        EXPECT_FALSE(run.date.unreached(localTime(2990, 1, 1)));
    }
    EXPECT_EQ(countOf(run.said(), "[warning] Nothing shows yet how far time has come"), 1u) << run.said();
    EXPECT_EQ(run.lines.size(), 1u) << run.said();
}

// A meter's clock read against the box's, with nothing else: where they
// agree within the spread, the date is the box's clock. Further apart the
// meter alone decides and the date errs late: the box's clock behind it is
// not called wrong (which of the two is, is not known) and still ends what it
// has reached; ahead of it, it is held back to the meter. The meter is never
// named as no evidence. The later clock is what a first failure is written
// by, no further than the spread past the date.
TEST(TrustedDate, AMetersClockAloneAgainstTheBoxsDecidesOnlyLate) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long now = localTime(2023, 6, 16, 10, 0);
    const struct {
        const char* name;
        long meter, box;  // the clocks, wrong by
        long date;        // wrong by
        const char* said; // the one line said, if any
    } cases[] = {
        {"both right", 0, 0, 0, nullptr},
        {"the meter's half an hour back", -1800, 0, 0, nullptr},
        {"the box's 50 minutes ahead", 0, 3000, 3000, nullptr},
        {"the meter's 50 minutes ahead", 3000, 0, 0, nullptr},
        {"the meter's at the spread ahead", kSpread, 0, 0, nullptr},
        {"the meter's a second past the spread ahead", kSpread + 1, 0, kSpread + 1, "which of the two is wrong is not known"},
        {"the meter's a year ahead", kYear, 0, kYear, "which of the two is wrong is not known"},
        {"the box's 2 hours behind", 0, -7200, 0, "which of the two is wrong is not known"},
        {"the box's at 2000", 0, localTime(2000, 1, 1) - now, 0, "which of the two is wrong is not known"},
        {"the box's at 1970 on a first start", 0, 10 - now, 0, "which of the two is wrong is not known"},
        {"the box's a year ahead", 0, kYear, 0, "more than an hour ahead of what has surely passed"},
        {"the meter's at 1970", 10 - now, 0, 10 - now, "more than an hour ahead of what has surely passed"},
        {"the meter's 20 hours back", -20 * 3600, 0, -20 * 3600, "more than an hour ahead of what has surely passed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(now);
        clock.stepWall(c.box);
        TrustedDateOfARun run;
        run.date.witnessClock(meterNo(1), now + c.meter, tools::now());
        run.date.settle();
        EXPECT_EQ(run.date.now(), now + c.date);
        EXPECT_EQ(run.date.reached(), now + std::min(c.date, c.box));
        EXPECT_EQ(run.date.lastDayEnded(), tools::localMidnightAfter(now + std::min(c.date, c.box), -1));
        EXPECT_EQ(run.date.latestShown(), std::min(now + std::max(c.meter, c.box), now + c.date + kSpread - 60));
        EXPECT_EQ(countOf(run.said(), "no evidence"), 0u) << run.said();
        if (!c.said) {
            EXPECT_TRUE(run.lines.empty()) << run.said();
            continue;
        }
        EXPECT_EQ(countOf(run.said(), c.said), 1u) << run.said();
        EXPECT_EQ(run.lines.size(), 1u) << run.said();
        EXPECT_EQ(countOf(run.said(), "it is wrong"), 0u) << run.said();
    }
    // Behind one meter alone, what is said names it and blames neither.
    FakeClock clock(now);
    clock.stepWall(-7200);
    TrustedDateOfARun run;
    run.date.witnessClock(meterNo(1), now, tools::now());
    run.date.settle();
    EXPECT_EQ(run.said(), "[error] The clock reads " + timeText(now - 7200) + ", behind what meter serial 1 shows (" +
                              timeText(now) + "), and no other meter shows the date: which of the two is wrong is "
                              "not known; what the clock has not reached waits for it, and nothing it has reached is "
                              "stopped\n");
}

// The newest row a meter dated within the spread of the box's clock agrees
// with it. Older, it is silence, but a floor: real time came so far, carried
// on by the monotonic clock from when it was first seen, whatever the box's
// clock is set to, and the date when nothing else shows one. Ahead, it
// decides alone, and what goes by both goes by the box's clock behind it.
TEST(TrustedDate, TheRowsAMeterDatedRunOnFromWhenTheyWereFirstSeen) {
    const long now = localTime(2023, 6, 16, 10, 0);
    FakeClock clock(now);
    TrustedDateOfARun run;
    run.date.witnessRows(meterNo(1), now - 600);
    EXPECT_EQ(run.date.now(), now);
    EXPECT_EQ(run.date.reached(), now);
    clock.stepWall(kYear);
    clock.sleepMs(3600 * 1000);
    run.date.witnessRows(meterNo(1), now - 600);
    EXPECT_EQ(run.date.now(), now + 3000);
    EXPECT_EQ(run.date.reached(), now + 3000);
    clock.stepWall(-2 * kYear);
    EXPECT_EQ(run.date.now(), now + 3000);
    EXPECT_EQ(run.date.reached(), now + 3600 - kYear);
    clock.stepWall(kYear);
    run.date.witnessRows(meterNo(1), now + 3500);
    EXPECT_EQ(run.date.now(), now + 3600);
    EXPECT_EQ(run.date.at(clock.elapsedMs() - 3600 * 1000), now);
    EXPECT_EQ(run.date.msWhen(now + 3700), clock.elapsedMs() + 100 * 1000);
}

// One witness ahead of the others: a record copied from another box, or one
// meter by its rows and clock (its summer time set wrong, its clock ahead
// within the MaxSync a user may set). The box's clock and meter 1 agree on
// the present. Within the spread nothing is wrong; beyond it the witness
// moves nothing and is named once, and a record so refuted is written anew
// from the box's clock; the date stays the box's clock.
TEST(TrustedDate, OneWitnessAheadOfTheOthersIsContradictedAndTheDateStaysWithThem) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long now = localTime(2026, 12, 17, 15, 0);
    const struct {
        const char* name;
        long record;      // ahead by
        long meter2;      // meter 2's clock ahead by; its newest row half an hour behind it
        bool recordWrong; // said as damaged and written anew
        bool meterWrong;  // meter 2 named
    } cases[] = {
        {"everything agrees", 0, 0, false, false},
        {"the record 50 minutes ahead", 3000, 0, false, false},
        {"the record an hour and two minutes ahead", 3720, 0, true, false},
        {"the record an hour and ten seconds ahead", 3610, 0, true, false},
        {"the record a day ahead", 86400, 0, true, false},
        {"the record a year ahead", kYear, 0, true, false},
        {"meter 2 an hour ahead, its summer time set wrong", 0, 3600, false, false},
        {"meter 2 23 hours ahead", 0, 23 * 3600, false, true},
        {"meter 2 a year ahead", 0, kYear, false, true},
        {"the record and meter 2 a year ahead apart", kYear, 2 * kYear, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        const std::string record = dir.file("trusteddate");
        FakeClock clock(now);
        writeDateRecord(record, now + c.record, false);
        TrustedDateOfARun run(record);
        run.date.witnessClock(meterNo(1), now + 5, tools::now());
        run.date.witnessRows(meterNo(1), now - 1800);
        run.date.witnessClock(meterNo(2), now + c.meter2, tools::now());
        run.date.witnessRows(meterNo(2), now + c.meter2 - 1800);
        for (int look = 0; look < 3; ++look) {
            run.date.settle();
            EXPECT_EQ(run.date.now(), tools::now());
            EXPECT_EQ(run.date.reached(), tools::now());
            EXPECT_FALSE(run.date.ended(localTime(2026, 12, 17)));
            clock.sleepMs(60 * 1000);
        }
        const std::string damaged = "[error] The record of the date in " + record + " is damaged: it shows " +
                                    timeText(now + c.record) + ", ahead of what the box's clock and meter serial 1 " +
                                    (c.meterWrong ? "" : "and meter serial 2 ") + "agree on (" + timeText(now) +
                                    "); it is written anew from what they show";
        EXPECT_EQ(countOf(run.said(), damaged), c.recordWrong ? 1u : 0u) << run.said();
        if (c.recordWrong) {
            EXPECT_EQ(dateRecordMoment(record), now);
        } else {
            EXPECT_GE(dateRecordMoment(record), now + c.record);
        }
        const std::string named = "[error] Meter serial 2 shows " + timeText(now + c.meter2) + " by its clock as read, "
                                  "ahead of what the box's clock and meter serial 1 agree on (";
        EXPECT_EQ(countOf(run.said(), named), c.meterWrong ? 1u : 0u) << run.said();
        EXPECT_EQ(run.lines.size(), (c.recordWrong ? 1u : 0u) + (c.meterWrong ? 1u : 0u)) << run.said();
        // Another program on the box takes the record up as written back.
        TrustedDateOfARun other(record);
        other.date.settle();
        ASSERT_TRUE(other.date.now());
        EXPECT_LE(*other.date.now(), now + 180 + (c.recordWrong ? 0 : c.record));
    }
}

// A meter ahead, then set right and its rows dated ahead removed: named once
// while it disagrees, however often the date is settled, and said once to
// agree again; the date follows the witnesses that agree all along.
TEST(TrustedDate, AMeterAheadAndThenSetRightIsNamedOnceAndAgreesAgain) {
    const long now = localTime(2026, 12, 17, 15, 0);
    FakeClock clock(now);
    TrustedDateOfARun run;
    run.date.witnessClock(meterNo(1), now, tools::now());
    run.date.witnessClock(meterNo(7), now + 23 * 3600, tools::now());
    run.date.witnessRows(meterNo(7), now + 22 * 3600);
    for (int look = 0; look < 5; ++look) {
        run.date.settle();
        EXPECT_EQ(run.date.now(), now + look * 60);
        clock.sleepMs(60 * 1000);
    }
    // Its clock set right: its rows dated ahead still are.
    run.date.witnessClock(meterNo(7), tools::now(), tools::now());
    run.date.settle();
    run.date.witnessRows(meterNo(7), tools::now() - 1800);
    run.date.settle();
    run.date.settle();
    EXPECT_EQ(run.said(), "[error] Meter serial 7 shows " + timeText(now + 23 * 3600) +
                              " by its clock as read, ahead of what the box's clock and meter serial 1 agree on (" +
                              timeText(now) + "): it is no evidence of the date while it disagrees\n"
                              "[info] Meter serial 7 agrees again with the date\n");
    EXPECT_EQ(run.date.now(), now + 300);
}

// A record a year ahead and a box started at 1970 together, two right
// meters read: the record refutes clocks so far behind it, so the date is
// the record while the box's clock stands nowhere near, but what goes by both
// goes by the box's clock and nothing is deleted or sent. Once the clock is
// set, the meters agree with it: the record is refuted and written anew.
TEST(TrustedDate, ARecordAheadAndABoxAt1970TogetherActOnNothingAndHealOnceTheClockIsSet) {
    const long now = localTime(2026, 12, 17, 15, 0);
    testing_support::TempDir dir;
    const std::string record = dir.file("trusteddate");
    FakeClock clock(now);
    writeDateRecord(record, now + kYear, false);
    clock.stepWall(10 - now);
    TrustedDateOfARun run(record);
    run.date.witnessClock(meterNo(1), now, tools::now());
    run.date.witnessClock(meterNo(2), now + 20, tools::now());
    run.date.settle();
    EXPECT_EQ(run.date.now(), now + kYear);
    EXPECT_EQ(run.date.reached(), 10);
    EXPECT_EQ(dateRecordMoment(record), now + kYear);
    EXPECT_EQ(countOf(run.said(), "[error] Meter serial 1 shows " + timeText(now) + " by its clock as read, behind "
                                      "the record of the date (" + timeText(now + kYear) + ")"),
              1u)
        << run.said();
    EXPECT_EQ(countOf(run.said(), "[error] The clock reads " + timeText(10) + ", behind the record of the date in " +
                                      record),
              1u)
        << run.said();
    EXPECT_EQ(countOf(run.said(), "it is wrong"), 0u) << run.said();
    run.lines.clear();
    clock.stepWall(now - 10);
    run.date.settle();
    EXPECT_EQ(run.date.now(), now);
    EXPECT_EQ(run.date.reached(), now);
    EXPECT_EQ(dateRecordMoment(record), now);
    EXPECT_EQ(countOf(run.said(), "[error] The record of the date in " + record + " is damaged: it shows " +
                                      timeText(now + kYear) + ", ahead of what the box's clock and meter serial 1 "
                                      "and meter serial 2 agree on (" + timeText(now) + ")"),
              1u)
        << run.said();
    EXPECT_EQ(countOf(run.said(), "agrees again with the date"), 2u) << run.said();
}

// A meter the box set to its own clock reads the box's clock from then on:
// read 2 hours ahead before, it is no longer the date alone once set.
TEST(TrustedDate, AMeterTheBoxSetAgreesWithTheBoxsClock) {
    const long now = localTime(2026, 12, 17, 15, 0);
    for (const bool set : {false, true}) {
        SCOPED_TRACE(set);
        FakeClock clock(now);
        TrustedDateOfARun run;
        run.date.witnessClock(meterNo(1), now + 7200, tools::now());
        if (set) run.date.setByTheBox(meterNo(1));
        run.date.settle();
        EXPECT_EQ(run.date.now(), set ? now : now + 7200);
        EXPECT_EQ(run.lines.size(), set ? 0u : 1u) << run.said();
    }
}

// The record beside the data base carries the date to the box's other
// programs and to the next run: on the same boot as far as its writer's
// date has run since, after a reboot from the moment it holds. It is
// written up to what the box's clock has reached when that has gone ten
// minutes past it, or a minute when a ledger keeps a day as ended, never at
// every look.
TEST(TrustedDate, TheRecordCarriesTheDateToOtherRunsAndIsNotWrittenAtEveryLook) {
    const long now = localTime(2023, 6, 16, 10, 0);
    testing_support::TempDir dir;
    const std::string record = tools::TrustedDate::recordPathFor(dir.file("kestrova.db"));
    EXPECT_EQ(record, dir.file("trusteddate"));
    {
        FakeClock clock(now);
        TrustedDateOfARun writer(record);
        writer.date.witnessRows(meterNo(1), now - 600);
        writer.date.settle();
        const ino_t first = inodeOf(record);
        ASSERT_NE(first, 0u);
        for (int look = 0; look < 9; ++look) {
            clock.sleepMs(60 * 1000);
            writer.date.settle();
        }
        EXPECT_EQ(inodeOf(record), first);
        clock.sleepMs(60 * 1000);
        writer.date.settle();
        EXPECT_NE(inodeOf(record), first);
        const ino_t everyFewMinutes = inodeOf(record);
        writer.date.keep();
        EXPECT_EQ(inodeOf(record), everyFewMinutes);
        clock.sleepMs(61 * 1000);
        writer.date.keep();
        EXPECT_NE(inodeOf(record), everyFewMinutes);

        // Another program on the same boot, two hours on: as far as the date
        // ran; it writes the record, gone ten minutes past what it held.
        clock.sleepMs(2 * 3600 * 1000);
        TrustedDateOfARun reader(record);
        reader.date.settle();
        EXPECT_EQ(reader.date.now(), now + 2 * 3600 + 661);
        EXPECT_TRUE(reader.lines.empty()) << reader.said();
    }
    // After a reboot two days later: from the moment it holds, every meter
    // silent; a reboot loses its own length and no more.
    RebootedClock clock(now + 2 * 86400);
    TrustedDateOfARun restarted(record);
    restarted.date.settle();
    const long held = now + 2 * 3600 + 661;
    EXPECT_EQ(restarted.date.now(), held);
    EXPECT_EQ(restarted.date.reached(), held);
    EXPECT_EQ(countOf(restarted.said(), "[warning] The clock reads " + timeText(now + 2 * 86400) +
                                            ", more than an hour ahead of what has surely passed (" + timeText(held) + ")"),
              1u)
        << restarted.said();
    clock.sleepMs(600 * 1000);
    restarted.date.settle();
    EXPECT_EQ(dateRecordMoment(record), held + 600);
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
    leading.date.witnessRows(meterNo(1), now);
    leading.date.keep();
    clock.sleepMs(2 * 3600 * 1000);
    lagging.date.witnessRows(meterNo(1), now + 600);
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
// or that is no record, is no evidence: said once, its bytes shown as text
// (a control byte never reaches the log as it is), and written anew from
// what the other witnesses show.
TEST(TrustedDate, ADamagedRecordIsSaidOnceWithItsBytesShownAndWrittenAnew) {
    const long now = localTime(2023, 6, 16, 10, 0);
    testing_support::TempDir dir;
    const std::string record = dir.file("trusteddate");
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"trusted 2686909400 2023-06-16T07:00:00Z - 5\n", "trusted 2686909400 2023-06-16T07:00:00Z - 5"},
        {"trusted 1686909400\n", "trusted 1686909400"},
        {std::string("\x7F\x45\x4C\x46\x00\x1B[2J", 9), "\\x7FELF\\x00\\x1B[2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        writeFile(record, c.text);
        FakeClock clock(now);
        TrustedDateOfARun run(record);
        run.date.settle();
        run.date.settle();
        EXPECT_EQ(run.date.now(), std::nullopt);
        EXPECT_EQ(countOf(run.said(), "[error] The record of the date in " + record + " is damaged (\"" + c.shown +
                                          "\"): it is not taken"),
                  1u)
            << run.said();
        for (const std::string& line : run.lines)
            for (char byte : line) EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << line;
        run.date.witnessRows(meterNo(1), now - 600);
        run.date.settle();
        EXPECT_EQ(dateRecordMoment(record), now);
        TrustedDateOfARun next(record);
        next.date.settle();
        EXPECT_EQ(next.date.now(), now);
        EXPECT_TRUE(next.lines.empty()) << next.said();
    }
    // A directory where the record should be can be neither read nor written.
    testing_support::TempDir other;
    const std::string directory = other.file("trusteddate");
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    FakeClock clock(now);
    TrustedDateOfARun run(directory);
    run.date.witnessRows(meterNo(1), now - 600);
    run.date.settle();
    clock.sleepMs(3600 * 1000);
    run.date.settle();
    EXPECT_EQ(run.date.now(), now + 3600);
    EXPECT_EQ(run.said(), "[error] The record of the date " + directory +
                              " is a directory: it is not taken, and cannot be written\n");
}

// How the box's clock stands against the date is said once each time it
// changes: set back behind what two meters show with none agreeing (wrong,
// named by the meters), more than the spread ahead of every floor (the date
// may lag: not blamed), agreeing again. A first start whose date becomes
// known never says the clock agrees "again".
TEST(TrustedDate, HowTheClockStandsIsSaidOnceEachTimeItChanges) {
    const long now = localTime(2023, 6, 16, 10, 0);
    {
        FakeClock clock(now);
        TrustedDateOfARun run;
        run.date.witnessRows(meterNo(1), now);
        run.date.witnessRows(meterNo(2), now);
        const struct {
            long step;
            std::string said;
        } steps[] = {
            {0, ""},
            {-2 * 3600, "[error] The clock reads 16_06_2023 08:00:00, behind what meter serial 1 and meter serial 2 "
                        "show (16_06_2023 10:00:00), and no meter agrees with it: it is wrong; what the clock has not "
                        "reached waits for it, and nothing it has reached is stopped\n"},
            {0, ""},
            {2 * 3600, "[info] The clock agrees again with what has surely passed (16_06_2023 10:00:00)\n"},
            {kSpread, ""},
            {24 * 3600 - kSpread, "[warning] The clock reads 17_06_2023 10:00:00, more than an hour ahead of what has "
                                  "surely passed (16_06_2023 10:00:00): what goes by the date waits for what the "
                                  "meters dated or their clocks to show it\n"},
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
    {
        FakeClock clock(now);
        TrustedDateOfARun run;
        run.date.settle();
        run.date.witnessClock(meterNo(1), now, tools::now());
        run.date.settle();
        run.date.settle();
        EXPECT_EQ(countOf(run.said(), "Nothing shows yet"), 1u) << run.said();
        EXPECT_EQ(countOf(run.said(), "again"), 0u) << run.said();
        EXPECT_EQ(run.lines.size(), 1u) << run.said();
    }
}

// Days go by what the date and the box's clock have both reached: a day has
// ended once both are past its last moment; a day lies past the depth when
// more dates than it lie between it and theirs; a depth of 0 keeps every
// day; a moment neither the date nor the clock has reached cannot be; a
// value may be served or stored up to a meter clock's drift past the date.
TEST(TrustedDate, DaysAreTakenByWhatTheDateAndTheBoxsClockBothReached) {
    testing_support::PinnedTimeZone zone("EET-2EEST,M3.5.0/3,M10.5.0/4");
    const long now = localTime(2023, 10, 30, 0, 30);
    FakeClock clock(now);
    TrustedDateOfARun run;
    run.date.witnessRows(meterNo(1), now);
    run.date.witnessRows(meterNo(2), now);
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
    EXPECT_EQ(run.date.newestServable(), now + tools::TrustedDate::kMeterDriftSeconds);
    EXPECT_EQ(run.date.newestStorable(), now + tools::TrustedDate::kMeterDriftSeconds);
    // The box's clock an hour behind, the meters' rows within the spread:
    // the day it still shows has not ended.
    clock.stepWall(-3600);
    EXPECT_EQ(run.date.now(), now - 3600);
    EXPECT_EQ(run.date.reached(), now - 3600);
    EXPECT_FALSE(run.date.ended(localTime(2023, 10, 29)));
    EXPECT_EQ(run.date.lastDayEnded(), localTime(2023, 10, 28));
    // Two hours behind: the rows decide, and the box's clock still ends
    // nothing it has not reached.
    clock.stepWall(-3600);
    EXPECT_EQ(run.date.now(), now);
    EXPECT_EQ(run.date.reached(), now - 7200);
    EXPECT_EQ(run.date.lastDayEnded(), localTime(2023, 10, 28));
    // An hour ahead: the box's clock stands.
    clock.stepWall(3 * 3600);
    EXPECT_EQ(run.date.reached(), now + 3600);
    EXPECT_FALSE(run.date.unreached(now + 3600));
    EXPECT_TRUE(run.date.unreached(now + 3601));
}

// The box's clock stands whenever a meter agrees with it: meters that
// agree among themselves on another time, ahead or behind, as many as those
// that agree or more, read in a session or seen by their rows alone (a
// relay), are each named once and move nothing. Yesterday has ended and
// today has not, the box's clock is never called wrong, the record is never
// written past it, and a restart between changes nothing.
TEST(TrustedDate, TheBoxsClockStandsWhileAMeterAgreesWithItHoweverManyDisagree) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long now = localTime(2026, 12, 17, 15, 0);
    const long today = localTime(2026, 12, 17);
    const struct {
        const char* name;
        long off;         // the disagreeing meters' clocks, their newest rows a minute behind
        int disagreeing;  // meters 1.. so far off
        int agreeing;     // the meters after them, agreeing with the box's clock
        bool clocks;      // read in a session, or seen by their rows alone
    } cases[] = {
        {"two meters 1 h 5 s ahead", 3605, 2, 1, true},
        {"two meters 2 h ahead", 7200, 2, 1, true},
        {"two meters a day ahead", 86400, 2, 1, true},
        {"two meters a year ahead", kYear, 2, 1, true},
        {"three meters a day ahead against two", 86400, 3, 2, true},
        {"two meters' rows 2 h ahead, seen by a relay", 7200, 2, 1, false},
        {"two meters' rows a day ahead, seen by a relay", 86400, 2, 1, false},
        {"two meters 2 h behind", -7200, 2, 1, true},
        {"two meters reset to 2000", localTime(2000, 1, 1) - now, 2, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        const std::string record = dir.file("trusteddate");
        FakeClock clock(now);
        writeDateRecord(record, now - 60);
        const auto witness = [&](tools::TrustedDate& date) {
            for (int n = 1; n <= c.disagreeing + c.agreeing; ++n) {
                const bool off = n <= c.disagreeing;
                if (c.clocks) date.witnessClock(meterNo(n), tools::now() + (off ? c.off : 5), tools::now());
                date.witnessRows(meterNo(n), tools::now() + (off ? c.off - 60 : -1800));
            }
        };
        TrustedDateOfARun run(record);
        witness(run.date);
        for (int pass = 0; pass < 12; ++pass) {
            run.date.settle();
            EXPECT_EQ(run.date.now(), tools::now());
            EXPECT_EQ(run.date.reached(), tools::now());
            EXPECT_TRUE(run.date.ended(today - 86400));
            EXPECT_FALSE(run.date.ended(today));
            EXPECT_EQ(run.date.lastDayEnded(), today - 86400);
            EXPECT_LE(dateRecordMoment(record), tools::now());
            clock.sleepMs(60 * 1000);
        }
        EXPECT_GE(dateRecordMoment(record), now + 540);
        EXPECT_EQ(countOf(run.said(), "The clock reads"), 0u) << run.said();
        EXPECT_EQ(countOf(run.said(), "wrong"), 0u) << run.said();
        for (int n = 1; n <= c.disagreeing; ++n) {
            // Named once, and never among the meters that agree.
            EXPECT_EQ(countOf(run.said(), "[error] Meter serial " + std::to_string(n) + " shows "), 1u) << run.said();
            EXPECT_EQ(countOf(run.said(), "meter serial " + std::to_string(n)), 0u) << run.said();
        }
        EXPECT_EQ(run.lines.size(), static_cast<std::size_t>(c.disagreeing)) << run.said();

        TrustedDateOfARun restarted(record);
        witness(restarted.date);
        restarted.date.settle();
        EXPECT_EQ(restarted.date.now(), tools::now());
        EXPECT_EQ(restarted.date.reached(), tools::now());
        EXPECT_LE(dateRecordMoment(record), tools::now());
    }
}

// Where no meter agrees with the box's clock the meters decide, the lowest
// of the lower side the record does not refute: the date errs only late. A
// box behind them ends what it has reached; ahead of them it is held back.
// "It is wrong" only where more than one meter shows otherwise; behind one
// meter alone which is wrong is not known and the meter is not named. The
// record written on this boot from the box's clock is no witness for it on
// the next pass.
TEST(TrustedDate, WhereNoMeterAgreesTheMetersDecideAndTheDateErrsOnlyLate) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long now = localTime(2026, 12, 17, 15, 0);
    const long y2k = localTime(2000, 1, 1) - now;
    struct Meter {
        std::optional<long> clock, rows;  // off the right time by
    };
    const struct {
        const char* name;
        long box;                     // off the right time by
        std::optional<long> record;   // a record of another boot, off by
        std::vector<Meter> meters;
        long date, reached;           // off the box's clock by
        const char* said;             // said once about the box's clock
        std::size_t named;            // meters named as no evidence
    } cases[] = {
        {"every meter's rows a day ahead", 0, std::nullopt, {{{}, 86400}, {{}, 86400}, {{}, 86400}}, 86400, 0,
         "behind what meter serial 1, meter serial 2 and meter serial 3 show", 0},
        {"the box 2 h behind one right meter", -7200, std::nullopt, {{0, -1800}}, 7200, 0,
         "which of the two is wrong is not known", 0},
        {"the box 2 h behind one right meter, a record 2 h old", -7200, -7200, {{0, -1800}}, 7200, 0,
         "which of the two is wrong is not known", 0},
        {"a first start beside a pair 2 h ahead", 0, std::nullopt, {{7200, 7000}, {7200, 7000}}, 7200, 0,
         "it is wrong", 0},
        {"a pair 2 h ahead and a pair 2 h behind", 0, std::nullopt,
         {{7200, 7000}, {7200, 7000}, {-7200, -7300}, {-7200, -7300}}, -7200, -7200,
         "more than an hour ahead of what has surely passed", 2},
        {"a pair 2 h ahead and a pair 2 h behind beside a record", 0, 0,
         {{7200, 7000}, {7200, 7000}, {-7200, -7300}, {-7200, -7300}}, 7200, 0, "it is wrong", 2},
        {"two meters at 2000 on a first start", 0, std::nullopt, {{y2k, {}}, {y2k, {}}}, y2k, y2k,
         "more than an hour ahead of what has surely passed", 0},
        {"two meters at 2000 beside a record", 0, 0, {{y2k, {}}, {y2k, {}}}, 0, 0, nullptr, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        const std::string record = dir.file("trusteddate");
        FakeClock clock(now);
        if (c.record) writeDateRecord(record, now + *c.record, false);
        clock.stepWall(c.box);
        TrustedDateOfARun run(record);
        for (std::size_t n = 0; n < c.meters.size(); ++n) {
            const Meter& m = c.meters[n];
            if (m.clock) run.date.witnessClock(meterNo(static_cast<int>(n) + 1), now + *m.clock, tools::now());
            if (m.rows) run.date.witnessRows(meterNo(static_cast<int>(n) + 1), now + *m.rows);
        }
        for (int pass = 0; pass < 3; ++pass) {
            run.date.settle();
            EXPECT_EQ(run.date.now(), tools::now() + c.date);
            EXPECT_EQ(run.date.reached(), tools::now() + c.reached);
            EXPECT_EQ(run.date.lastDayEnded(), tools::localMidnightAfter(tools::now() + c.reached, -1));
            if (dateRecordMoment(record) != 0 && dateRecordMoment(record) != now + c.record.value_or(0)) {
                EXPECT_LE(dateRecordMoment(record), tools::now() + c.reached);
            }
            clock.sleepMs(20 * 60 * 1000);
        }
        if (c.said) {
            EXPECT_EQ(countOf(run.said(), c.said), 1u) << run.said();
        } else {
            EXPECT_EQ(countOf(run.said(), "The clock reads"), 0u) << run.said();
        }
        EXPECT_EQ(countOf(run.said(), "no evidence"), c.named) << run.said();
        EXPECT_EQ(run.lines.size(), c.named + (c.said ? 1u : 0u)) << run.said();
    }
}

// Two meters reset to 2000 beside a right box and a record, two programs on
// the one record: the record refutes the meters, they are named, and neither
// the date nor the record goes back; the two programs write the record at
// most once in ten minutes between them, however often they settle.
TEST(TrustedDate, TwoMetersAt2000NeverPullTheDateOrTheRecordBack) {
    const long now = localTime(2026, 12, 17, 15, 0);
    const long y2k = localTime(2000, 1, 1);
    testing_support::TempDir dir;
    const std::string record = dir.file("trusteddate");
    FakeClock clock(now);
    writeDateRecord(record, now);
    TrustedDateOfARun one(record), other(record);
    for (TrustedDateOfARun* run : {&one, &other}) {
        run->date.witnessClock(meterNo(1), y2k, tools::now());
        run->date.witnessClock(meterNo(2), y2k + 30, tools::now());
    }
    ino_t written = inodeOf(record);
    long lastWrite = now;
    long held = dateRecordMoment(record);
    int writes = 0;
    for (int minute = 0; minute < 60; ++minute) {
        for (TrustedDateOfARun* run : {&one, &other}) {
            run->date.settle();
            ASSERT_TRUE(run->date.reached());
            EXPECT_GE(*run->date.reached(), tools::now() - 1);
            EXPECT_GE(*run->date.now(), tools::now() - 1);
            if (inodeOf(record) != written) {
                written = inodeOf(record);
                EXPECT_GE(tools::now() - lastWrite, 600);
                lastWrite = tools::now();
                ++writes;
            }
            EXPECT_GE(dateRecordMoment(record), held);
            held = dateRecordMoment(record);
        }
        clock.sleepMs(60 * 1000);
    }
    EXPECT_GE(writes, 5);
    for (const TrustedDateOfARun* run : {&one, &other}) {
        EXPECT_EQ(countOf(run->said(), "[error] Meter serial 1 shows " + timeText(y2k) + " by its clock as read, "
                                       "behind the record of the date ("),
                  1u)
            << run->said();
        EXPECT_EQ(run->lines.size(), 2u) << run->said();
    }
}

// One meter on two feeders is one witness: its rows 23 h ahead on both are
// named once beside a meter that agrees with the box, and alone they are
// one meter against the box's clock, whose error is then not known.
TEST(TrustedDate, OneMeterOnTwoFeedersIsOneWitness) {
    testing_support::PinnedTimeZone zone("MSK-3");
    const long now = localTime(2026, 12, 17, 15, 0);
    for (const bool another : {true, false}) {
        SCOPED_TRACE(another);
        FakeClock clock(now);
        TrustedDateOfARun run;
        std::vector<std::pair<tools::TrustedDate::Meter, long>> newest = {
            {tools::meterWitness(1, 77), now + 23 * 3600}, {tools::meterWitness(2, 77), now + 23 * 3600 - 1800}};
        if (another) newest.push_back({tools::meterWitness(3, 5), now - 1800});
        run.date.witnessAllRows(newest);
        run.date.settle();
        EXPECT_EQ(run.date.reached(), now);
        if (another) {
            EXPECT_EQ(run.date.now(), now);
            EXPECT_EQ(run.said(), "[error] Meter serial 77 shows " + timeText(now + 23 * 3600) +
                                      " by the newest row it dated, ahead of what the box's clock and meter serial 5 "
                                      "agree on (" + timeText(now) + "): it is no evidence of the date while it "
                                      "disagrees\n");
        } else {
            EXPECT_EQ(run.date.now(), now + 23 * 3600);
            EXPECT_EQ(countOf(run.said(), "which of the two is wrong is not known"), 1u) << run.said();
            EXPECT_EQ(run.lines.size(), 1u) << run.said();
        }
    }
}

// A record ahead that only a program reading rows sees (a relay) is refuted
// by the box's clock and the meters' rows that agree with it, and written
// back to the box's clock; one written on this boot less than ten minutes
// ago stays until then.
TEST(TrustedDate, ARecordAheadSeenOnlyByTheRowsIsWrittenBack) {
    const long now = localTime(2026, 12, 17, 15, 0);
    testing_support::TempDir dir;
    const std::string record = dir.file("trusteddate");
    FakeClock clock(now);
    writeDateRecord(record, now + 7200);
    clock.sleepMs(60 * 1000);
    TrustedDateOfARun relay(record);
    for (int n = 1; n <= 3; ++n) relay.date.witnessRows(meterNo(n), tools::now() - 1800);
    relay.date.settle();
    EXPECT_EQ(relay.date.now(), tools::now());
    EXPECT_EQ(dateRecordMoment(record), now + 7200);
    clock.sleepMs(9 * 60 * 1000);
    relay.date.settle();
    EXPECT_EQ(dateRecordMoment(record), tools::now());
    EXPECT_EQ(relay.said(), "[error] The record of the date in " + record + " is damaged: it shows " +
                                timeText(now + 7260) + ", ahead of what the box's clock and meter serial 1, meter "
                                "serial 2 and meter serial 3 agree on (" + timeText(now + 60) +
                                "); it is written anew from what they show\n");
}

// What is served or stored as the newest bears no time past the date by
// more than a meter clock's drift: a meter exactly an hour ahead (summer
// time set wrong) agrees with the box's clock yet its readings dated ahead
// are not the newest, nor one just past the spread, nor after it is set
// right. With the date unknown nothing served is held back, and what is
// stored goes by the box's clock.
TEST(TrustedDate, TheNewestServedIsBoundByAMetersDriftNotTheSpread) {
    const long now = localTime(2026, 12, 17, 15, 0);
    const long drift = tools::TrustedDate::kMeterDriftSeconds;
    for (const long ahead : {3600L, 3700L}) {
        SCOPED_TRACE(ahead);
        FakeClock clock(now);
        TrustedDateOfARun run;
        run.date.witnessClock(meterNo(2), now, tools::now());
        run.date.witnessClock(meterNo(1), now + ahead, tools::now());
        run.date.settle();
        EXPECT_EQ(run.date.newestServable(), now + drift);
        EXPECT_EQ(run.date.newestStorable(), now + drift);
        clock.sleepMs(60 * 1000);
        run.date.witnessClock(meterNo(1), tools::now(), tools::now());
        run.date.settle();
        EXPECT_EQ(run.date.newestServable(), now + 60 + drift);
        clock.sleepMs(65 * 1000);
        EXPECT_EQ(run.date.newestServable(), now + 125 + drift);
    }
    FakeClock clock(now);
    TrustedDateOfARun run;
    run.date.settle();
    EXPECT_EQ(run.date.newestServable(), std::numeric_limits<long>::max());
    EXPECT_EQ(run.date.newestStorable(), now + drift);
}

}  // namespace
