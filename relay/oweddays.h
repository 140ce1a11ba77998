#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace outprotocol {

// The local days an output port still owes upward (a UPPD day to send, a
// maket to mail), each with its own retry schedule: a wait that starts at a
// minute and doubles while the day keeps failing, so a day the server keeps
// refusing holds back no other. The list is kept in a small file of the
// port's own, replaced whole on every change, so that a worker stopped,
// crashed or rebooted takes up what it owed. Days are local calendar days;
// a day is known by its local midnight.
class OwedDays {
public:
    static constexpr long kFirstWaitSeconds = 60;

    struct Day {
        long time = 0;           // the time the day is sent with
        long firstFailedAt = 0;  // 0 until a try failed
        long dueAt = 0;          // when it is tried next
        long wait = kFirstWaitSeconds;  // the wait after its next failure
    };
    // Writes an error line to the worker's log.
    using Report = std::function<void(const std::string&)>;

    // longestWait bounds the doubling waits.
    OwedDays(std::string path, long longestWait, Report report);

    // Takes up the file: what it holds is owed, a damaged line is left out
    // and said, an unreadable file is said; a missing one means nothing owed.
    void load(long now);

    // Every day after the last one that came due, up to the day of lastDay,
    // is owed from now; when none is known yet (a first start, a lost file),
    // from the day of firstDay on. Each is sent with its midnight, the last
    // with lastDay itself.
    void comeDue(long firstDay, long lastDay, long now);
    // The day that holds time is owed, due now; a day already owed keeps its
    // schedule's wait and time.
    void owe(long time, long now);
    // A try of the day failed at now: the seconds until it is tried again.
    long failed(long day, long now);
    // The day was delivered or given up.
    void done(long day);

    bool empty() const { return days_.empty(); }
    // The oldest day owed, and the oldest one due at now.
    std::optional<long> oldest() const;
    std::optional<long> oldestDue(long now) const;
    // When the next day is due; meaningless while empty.
    long nextDueAt() const;
    // One owed day, by its local midnight.
    const Day& day(long day) const { return days_.at(day); }

private:
    void save();
    bool parseLine(const std::string& line, long now);

    std::string path_;
    long longestWait_;
    Report report_;
    std::map<long, Day> days_;  // by local midnight
    std::optional<long> through_;  // the last day that came due
};

}  // namespace outprotocol
