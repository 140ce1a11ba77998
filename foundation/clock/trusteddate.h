#pragma once

// The box's clock may lie: a box without a clock battery starts at 1970, a
// wrong year is typed, a master sets it wrong. Every decision that sends,
// owes, gives up or deletes a day goes by the trusted date instead: a lower
// bound on how far real time has surely come, and this is its one
// implementation.
//
// Its evidence, each piece carried on by the monotonic clock's run since it
// was seen: the newest reading a meter dated (a profile interval, an event, a
// day-begin reading: a meter dates nothing past its own clock, whereas what
// was stamped with the box's clock is no witness but of that clock), a
// meter's clock as read against the box's (the earlier of the two, when they
// agree), and the record the box keeps of the date, through which a restart
// goes on from where the last run got and the workers share what each has
// seen. The clock alone is never evidence: with nothing else the date is
// unknown, and nothing is decided by it.
//
// Usage:
//   tools::TrustedDate date(tools::TrustedDate::recordPathFor(dbPath), report);
//   if (kept) date.witness(kept->newest);          // rows a meter dated
//   date.witnessClocks(meterTime, boxTime);        // a meter's clock read
//   date.settle();                                 // the record taken up and kept, the clock said
//   if (date.ended(day)) ...; if (date.pastDepth(day, depth)) ...

#include <functional>
#include <optional>
#include <string>

#include "logger.h"

namespace tools {

class TrustedDate {
public:
    using Report = std::function<void(const std::string&, TypeMessage)>;

    // How far apart clocks that agree may read: a meter's clock a little
    // ahead of the box's dates its readings, and a first failure written by
    // the later of them reads, a little ahead of the date.
    static constexpr long kClockSpreadSeconds = 3600;

    // recordPath: the record shared by the box's programs ("" keeps none).
    // report: where what changes about the date is said, once each time
    // (none: nothing is said).
    TrustedDate(std::string recordPath, Report report);

    // "<directory of the data base>/trusteddate".
    static std::string recordPathFor(const std::string& dbPath);

    // Real time has surely reached moment, now (0 or less: nothing).
    void witness(long moment);
    // A meter's clock read meterTime when the box's read boxTime: when they
    // agree within kClockSpreadSeconds, unless both lie the same way, real
    // time has reached the earlier of them; clocks further apart show
    // nothing of the date.
    void witnessClocks(long meterTime, long boxTime);
    // Takes the record up as evidence, keeps it when this date has gone past
    // it by an hour (or a minute of what it shows on the same boot), and says
    // once how the box's clock stands against the date when that changed:
    // unknown, set back, a day or more ahead, agreeing again.
    void settle();
    // Takes the record up as evidence and keeps it now when this date has
    // gone past it: a ledger that writes a day as ended does so first, so
    // that a restart finds the date no earlier than that.
    void keep();

    // The date now: unknown until something showed it.
    std::optional<long> now() const;
    // The latest any clock or evidence shows now: the box's clock, a meter's
    // read (carried on since), the date; with the date known, no further
    // ahead of it than agreeing clocks read. A first failure is written by
    // it and read back by the date, so that no clock set either way makes a
    // restart count it longer than it ran, nor refuse it as ahead.
    long latestShown() const;
    // What the date was at the moment ms of the monotonic clock.
    std::optional<long> at(long long ms) const;
    // The moment of the monotonic clock at which the date reaches moment.
    std::optional<long long> msWhen(long moment) const;

    // The first moment of the last local day that has ended by the date.
    std::optional<long> lastDayEnded() const;
    // The local day that begins at day has ended by the date.
    bool ended(long day) const;
    // The day lies more than `days` dates before the date's; days <= 0
    // keeps every day, and an unknown date gives nothing up.
    bool pastDepth(long day, long days) const;
    // The first moment of the oldest date `days` dates keep (the date's own
    // counted); nothing when they keep everything or the date is unknown.
    std::optional<long> keptFrom(long days) const;
    // A moment neither the date nor the box's clock has reached: a record
    // that names it cannot be right (a flipped digit, a hand edit), while
    // one the clock has reached may just be ahead of the evidence. Unknown:
    // none is.
    bool unreached(long moment) const;
    // The latest time a value stamped with the box's clock (an instantaneous
    // value, a current reading) may bear to be served as the newest: a day
    // past the date; one further ahead was stamped by a clock set ahead. With
    // the date unknown none is held back.
    long newestServable() const;

private:
    enum class Clock { Unknown, Agrees, Behind, Ahead };
    struct Record {
        long instant = 0;
        std::string boot;
        long long ms = 0;  // when it was written, on its writer's monotonic clock
        bool onThisBoot() const;
        // What it shows now: on this boot as far as its writer's date has run.
        long showsNow() const;
    };
    class RecordLock;
    // Under the lock beside the record ("<record>.lock"), shared by the
    // box's programs: the record taken up, then kept.
    void takeUpAndKeep(bool hourly);
    std::optional<Record> readRecord();
    // hourly: only when the date has gone an hour past what it holds.
    void keepRecord(const std::optional<Record>& held, bool hourly);
    void sayClock();
    void say(const std::string& text, TypeMessage type) const;

    std::string path_;
    Report report_;
    // The date minus the monotonic clock, in milliseconds: it moves only
    // when new evidence is ahead of the run since the last.
    std::optional<long long> offsetMs_;
    // The later of the clocks last read against each other, the same way.
    std::optional<long long> shownOffsetMs_;
    Clock said_ = Clock::Agrees;
    bool damageSaid_ = false;
    bool writeFailureSaid_ = false;
    bool lockFailureSaid_ = false;
};

}  // namespace tools
