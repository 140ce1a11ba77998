#pragma once

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
// a restarted worker derives them again.
class OwedDays {
public:
    static constexpr long kFirstWaitSeconds = 60;

    // What a try of a day failed at: its delivery (a refusal, no answer, no
    // rows to send) or the forming of what is sent (a maket). The two are
    // counted apart: a maket refused for now was formed.
    enum class Failure { Delivery, Forming };

    // Failures of one kind in a row.
    struct Failing {
        bool since = false;      // whether the day's tries are failing so
        long long firstMs = 0;   // when the first of them was, monotonic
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
    // from the day of firstDay on. Each is sent with its midnight, the last
    // with lastDay itself. Days counted ahead of lastDay's (the clock was set
    // back) are counted again from lastDay's, with a warning line.
    void comeDue(long firstDay, long lastDay);
    // The day that holds time is owed, due now; a day already owed keeps its
    // schedule's wait and time.
    void owe(long time);
    // A try of the day failed now: the seconds until it is tried again.
    // Both kinds share the day's growing wait.
    long failed(long day, Failure failure = Failure::Delivery);
    // The day was delivered or given up.
    void done(long day);
    // Gives up every day owed whose data the data base no longer keeps
    // (daysKept days back from today; 0 keeps all): those days, oldest first.
    std::vector<long> giveUpPastDaysKept(long daysKept);

    bool empty() const { return days_.empty(); }
    // The oldest day owed after the day `after` that is due now.
    std::optional<long> oldestDue(long after = std::numeric_limits<long>::min()) const;
    // Milliseconds until the next day is due, 0 when one is; meaningless while empty.
    long long msUntilNextDue() const;
    // Seconds since the first of the day's failures of the kind in a row;
    // 0 when its tries are not failing so.
    long failingSeconds(long day, Failure failure = Failure::Delivery) const;
    // One owed day, by its local midnight.
    const Day& day(long day) const { return days_.at(day); }

private:
    void save();
    bool parseLine(const std::string& line);
    // Days ahead of the day now due are not due yet: they come due again.
    void forgetDaysAhead(long last);

    std::string path_;
    long longestWait_;
    Report report_;
    std::map<long, Day> days_;  // by local midnight
    std::optional<long> through_;  // the last day that came due
};

// Days named in one line: "DATE" for one, "DATE to DATE (N days)" for more.
std::string daysText(const std::vector<long>& days, const std::function<std::string(long)>& date);

}  // namespace outprotocol
