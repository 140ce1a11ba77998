#pragma once

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clock/clockbound.h"
#include "clock/dayoftries.h"
#include "dbman.h"
#include "logger.h"

namespace outprotocol {

// The local days an output port still owes upward (a UPPD day to send, a
// maket to mail), each with its own retry schedule: a wait that starts at a
// minute and doubles while the day keeps failing, so a day the server keeps
// refusing holds back no other. The list is kept in a small file of the
// port's own, replaced whole on every change, so that a worker stopped,
// crashed or rebooted takes up what it owed. Days are local calendar days
// by the wall clock; a day is known by its local midnight. The waits are
// durations: within a run they go by the monotonic clock, so setting the
// clock moves no retry; the file keeps them as wall-clock times, from which
// a restarted worker derives them again. A run of failures, which gives a
// day up, is a tools::FirstFailure: the file's times for it are read and
// written against the newest row, so no clock step spends its day of tries.
//
// The wall clock may lie (set ahead for a while, back to 2000 by a flat
// battery): what it decides is checked against the data base's newest row
// (tools::ClockBound). A day is given up only when the data base no longer
// keeps it by that measure; a day not ended by the clock nor by the data is
// not owed; and the date delivery reached is a floor that no clock moves
// back: a day at or before it is never owed again.
class OwedDays {
public:
    static constexpr long kFirstWaitSeconds = 60;

    // What a try of a day failed at: its delivery (a refusal, no answer, no
    // rows to send) or the forming of what is sent (a maket). The two are
    // counted apart: a maket refused for now was formed.
    enum class Failure { Delivery, Forming };

    // Failures of one kind in a row, from the first of them.
    struct Failing {
        std::optional<tools::FirstFailure> first;
        // The first as the file gives it, until the first review reads it
        // against the newest row; 0 then, or when none.
        long fileTime = 0;
    };
    struct Day {
        long time = 0;                // the time the day is sent with
        Failing delivery;             // since the first failed delivery
        Failing forming;              // since the first failed forming; a formed try ends it
        long long dueMs = 0;          // when it is tried next, monotonic
        long wait = kFirstWaitSeconds;  // the wait after its next failure
    };
    // Writes a line of the given level to the worker's log.
    using Report = std::function<void(const std::string&, tools::TypeMessage)>;

    // longestWait bounds the doubling waits.
    OwedDays(std::string path, long longestWait, Report report);

    // Takes up the file: what it holds is owed, a damaged line is left out
    // and said, an unreadable file is said; a missing one means nothing owed.
    void load();

    // Every day after the last one that came due, up to the day of lastDay,
    // is owed from now; when none is known yet (a first start, a lost file),
    // from the day of firstDay on, and no day before it is owed in this run
    // (firstDay is the worker's start as the clock reads it now, which a
    // clock set right after a first start moves on). Each is sent with its
    // midnight, the last with lastDay itself. While the clock reads a date
    // before the days that came due (it was set back), nothing comes due:
    // said once in a warning line.
    void comeDue(long firstDay, long lastDay);
    // The day that holds time is owed, due now; a day already owed keeps its
    // schedule's wait and time. A day before the last that came due is not
    // owed again (the clock was set back).
    void owe(long time);
    // A try of the day failed now: the seconds until it is tried again.
    // Both kinds share the day's growing wait.
    long failed(long day, Failure failure = Failure::Delivery);
    // The day was delivered or given up.
    void done(long day);
    // Takes what the data base keeps as just read (a failed read: as last
    // read; none read yet: nothing is decided) and settles the days by it:
    // the runs of failures the file gave are taken up (tools::FirstFailure);
    // days owed that neither the clock nor the data show ended (the clock had
    // been set ahead) are no longer owed and come due again when they end,
    // said in a warning line; then gives up every day owed whose data the
    // data base no longer keeps (DATABASE_DEEP days back from the clock, but
    // never from past the newest row): those days, oldest first.
    std::vector<long> review(const tools::Read<tools::DBMan::DataKept>& kept);

    bool empty() const { return days_.empty(); }
    // The oldest day owed after the day `after` that is due now and has
    // ended by the clock or the data.
    std::optional<long> oldestDue(long after = std::numeric_limits<long>::min()) const;
    // Milliseconds until the next day is due, 0 when one is; meaningless while empty.
    long long msUntilNextDue() const;
    // Seconds since the first of the day's failures of the kind in a row;
    // 0 when its tries are not failing so, or the file's run of them is not
    // taken up yet.
    long failingSeconds(long day, Failure failure = Failure::Delivery) const;
    // Whether the day's failures of the kind ran for a day of tries.
    bool triedForADay(long day, Failure failure) const;
    // One owed day, by its local midnight.
    const Day& day(long day) const { return days_.at(day); }

private:
    void save();
    bool parseLine(const std::string& line, int number);
    // The clock against the newest row last read; none before the first read.
    std::optional<tools::ClockBound> bound() const;
    // Days neither the clock nor the data show ended are not owed yet.
    void forgetDaysNotEnded();
    // Raises the floor to where delivery reached; true when it rose.
    bool raiseFloor();
    // Takes the runs of failures the file gave onto the monotonic clock.
    void takeUpFailures(const tools::ClockBound& there);
    const Failing& failing(long day, Failure failure) const;
    // Whether the clock reads before the days that came due (said once
    // while it does); last is the day now due.
    bool clockReadsBehind(long last);

    std::string path_;
    long longestWait_;
    Report report_;
    std::map<long, Day> days_;  // by local midnight
    std::optional<long> through_;  // the last day that came due
    // Every day up to it was delivered or given up, by the clock and the data.
    std::optional<long> floor_;
    std::optional<tools::DBMan::DataKept> kept_;  // as last read
    bool behindSaid_ = false;
    bool countsFromStart_ = false;  // no ledger was known at this run's start
};

// Days named in one line: "DATE" for one, "DATE to DATE (N days)" for more.
std::string daysText(const std::vector<long>& days, const std::function<std::string(long)>& date);

}  // namespace outprotocol
