#pragma once

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clock/dayledger.h"
#include "clock/dayoftries.h"
#include "clock/trusteddate.h"
#include "dbman.h"
#include "failedreads.h"
#include "logger.h"

namespace outprotocol {

// Days given up, not owed or not sent together, named in one line however
// many: the days meant, oldest first, as runs of consecutive days, so that
// no day is named that is not meant.
class DaySpan {
public:
    struct Run {
        long first = 0;
        long last = 0;
    };
    // Every day from first to last.
    DaySpan(long first, long last);
    // The days given (local midnights), oldest first; at least one.
    explicit DaySpan(const std::vector<long>& days);

    long first() const { return runs_.front().first; }
    long last() const { return runs_.back().last; }
    long count() const { return count_; }
    const std::vector<Run>& runs() const { return runs_; }

private:
    std::vector<Run> runs_;
    long count_ = 0;
};

// The local days an output port still owes upward (a UPPD day to send, a
// maket to mail), each with its own retry schedule: a wait that starts at a
// minute and doubles while the day keeps failing, so a day the server keeps
// refusing holds back no other. The list is kept in a small file of the
// port's own (tools::DayLedgerFile), so that a worker stopped, crashed or
// rebooted takes up what it owed. Days are local calendar days; a day is
// known by its local midnight. The waits are durations on the monotonic
// clock; a run of failures, which gives a day up, is a tools::FirstFailure.
//
// No one witness of the date decides any of it (tools::TrustedDate): a day
// comes due, and is sent, only once both the date and the box's clock have
// ended it; it is given up only when it lies more than DATABASE_DEEP days
// before both; while they have not both come to it (the date unknown, the
// clock set back behind it) nothing comes due or is given up. The date
// delivery reached is a floor: a day at or before it is never owed again.
// A line of the file lost (damaged past naming its day, or cut off) may
// have named a day owed: the days after the floor come due again, for a day
// sent twice is refused or overwritten upward, and a day lost is never sent.
// A file there that names no floor lost it: every day the data base holds
// comes due again. Only a worker that finds no file starts afresh.
// Dates the file names past what the date allows are damaged (a flipped
// digit, a hand edit): said, naming the date, and corrected.
class OwedDays {
public:
    static constexpr long kFirstWaitSeconds = 60;
    // While the date and the box's clock have not both come to a day, a
    // worker looks again this soon: the date is often known a minute after
    // a start, when a meter has been read.
    static constexpr long long kLookAgainMs = 60 * 1000;

    // What a try of a day failed at: its delivery (a refusal, no answer, no
    // rows to send) or the forming of what is sent (a maket). The two are
    // counted apart: a maket refused for now was formed.
    enum class Failure { Delivery, Forming };

    // Failures of one kind in a row, from the first of them.
    struct Failing {
        std::optional<tools::FirstFailure> first;
        // The first as the file gives it, until a review with the date known
        // takes it up; 0 then, or when none.
        long fileTime = 0;
        int line = 0;  // of the file
    };
    struct Day {
        long time = 0;                  // the time the day is sent with
        Failing delivery;               // since the first failed delivery
        Failing forming;                // since the first failed forming; a formed try ends it
        long long dueMs = 0;            // when it is tried next, monotonic
        long wait = kFirstWaitSeconds;  // the wait after its next failure
    };
    // Writes a line of the given level to the worker's log.
    using Report = tools::TrustedDate::Report;

    // longestWait bounds the doubling waits; date is the worker's trusted date.
    OwedDays(std::string path, long longestWait, tools::TrustedDate& date, Report report);

    // Takes up the file: what it holds is owed; a damaged line that names a
    // day keeps it, and is said naming it; an unreadable file is said; a
    // missing one means nothing owed. After a line that names no day, or a
    // file cut, the days after the floor come due again; a file that names
    // neither date leaves the floor to what the data base holds (comeDue).
    void load();

    // Takes what the data base keeps as just read (a failed read: as last
    // read, and said once a run of failures) as evidence of the date, and settles the days by the date: the
    // file's runs of failures are taken up, the file's dates checked (a
    // "through" or "delivered" past the date is damaged and corrected, a day
    // owed that has not come by it is owed when it ends), and the days past
    // DATABASE_DEEP are given up: returned, oldest first. Nothing is decided
    // before the date is known and the box's clock has come to it too.
    std::optional<DaySpan> review(const tools::Read<tools::DBMan::DataKept>& kept);
    // Every day after the last that came due, up to the last day ended by
    // the date, is owed from now; that day is sent with lastDay when
    // lastDay falls on it, the others with their midnight. When none came
    // due yet (a first start: no file), from the day before the worker's
    // start (at startedMs of the monotonic clock) by the date; a file that
    // names neither date, from the first day the data base holds (or the
    // oldest the file names). Never a day before what the data base holds
    // within its depth: the days after the last that came due and before
    // that are returned, given up, and owed no longer. Nothing while the
    // date is unknown, nor, but on a first start, before a review has read
    // the data base.
    std::optional<DaySpan> comeDue(long lastDay, long long startedMs);
    // A period's day: the day that holds time, when it is the last day ended
    // by the date, is owed again, due now (each period sends yesterday); a
    // day already owed keeps its schedule's wait and time. Any other is not,
    // nor any before comeDue has found a floor the file lost.
    void owe(long time);
    // A try of the day failed now: the seconds until it is tried again.
    // Both kinds share the day's growing wait.
    long failed(long day, Failure failure = Failure::Delivery);
    // The day was delivered or given up.
    void done(long day);

    bool empty() const { return days_.empty(); }
    // The oldest day owed after the day `after` that is due now and has
    // ended by the date.
    std::optional<long> oldestDue(long after = std::numeric_limits<long>::min()) const;
    // Milliseconds until the next day is due and ended, 0 when one is; none
    // when no day owed can come due (none owed, or the date unknown).
    std::optional<long long> msUntilNextDue() const;
    // How long a worker's loop may wait, untilCycle being the time to its
    // next period: to the next day due, or to a look again while nothing
    // is reached (a period held until then too, at 0).
    long long waitMs(long long untilCycle) const;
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
    bool parseLine(const tools::DayLedgerFile::Line& line);
    void oweAgainAfterTheFloor();
    void floorFromWhatIsHeld(long held, long last);
    // The file's dates past the date are damaged or not come yet.
    void checkDates();
    // Raises the floor to where delivery reached; true when it rose.
    bool raiseFloor();
    // Takes the runs of failures the file gave onto the monotonic clock.
    void takeUpFailures();
    // The first day what the data base holds within its depth begins with.
    long firstHeld(long long startedMs) const;
    const Failing& failing(long day, Failure failure) const;

    tools::DayLedgerFile file_;
    long longestWait_;
    tools::TrustedDate& date_;
    Report report_;
    std::map<long, Day> days_;  // by local midnight
    std::optional<long> through_;  // the last day that came due
    // Every day up to it was delivered or given up.
    std::optional<long> floor_;
    int throughLine_ = 0, floorLine_ = 0;
    // The file is there but names neither: the floor is decided by what the
    // data base holds once it is read.
    bool floorLost_ = false;
    std::optional<tools::DBMan::DataKept> kept_;  // as last read
    tools::FailedReads keptReads_;
};

// Days named in one line: "DATE" for one; for more, each run of them,
// "DATE" or "DATE to DATE", the runs parted by commas, and "(N days)":
// "2023-06-01, 2023-06-05 to 2023-06-07 (4 days)". Past the first few runs
// the rest are counted: "... and 12 more days, the last DATE (20 days)".
std::string daysText(const DaySpan& days, const std::function<std::string(long)>& date);
// A day as YYYY-MM-DD, as the ledger and the UPPD lines name it.
std::string isoDateText(long day);
// The line for days given up because the data base no longer keeps them:
// "ONE DATE is given up: ..." for one day, "MANY DATES are given up: ..." for more.
std::string givenUpText(const DaySpan& days, const std::string& one, const std::string& many,
                        const std::function<std::string(long)>& date);

}  // namespace outprotocol
