#pragma once

// Any witness of the date may lie: a box without a clock battery starts at
// 1970, a wrong year is typed, a meter's clock runs ahead, two meters keep a
// factory date. The date keeps the box's clock from acting early when it
// lies, and never makes the box act on a lie itself. This is its one
// implementation.
//
// The witnesses: the box's clock, read live, and each physical meter (by its
// serial, however many feeders it is on), by its clock as read or else the
// newest row it dated, carried on by the monotonic clock. The record of the
// date is the box's own memory across restarts: a floor, never a witness for
// the box's clock.
// - Some meter agrees with the box's clock within kClockSpreadSeconds: the
//   date is the box's clock. Every meter that disagrees is named once and
//   moves nothing; a record ahead of it is written anew.
// - No meter agrees but some disagree: the meters decide, the lower side
//   that the record does not refute and the lowest within it (the date errs
//   only late).
// - No meter shows anything (silent, or rows older than the spread): the
//   furthest floor shown, the record or the newest rows; unknown when
//   nothing shows anything.
// What deletes, gives up, stops, owes or sends a day goes by reached(), the
// lower of the box's clock and the date: a box behind delays what it has not
// reached and stops nothing it has. The record is written up to reached()
// only, never back, at most every ten minutes.
//
// Weighed once a take-up (settle, or a witness changed, or the box's clock
// stepped since), each look reads the result.
//
// Usage:
//   tools::TrustedDate date(tools::TrustedDate::recordPathFor(dbPath), report);
//   date.witnessRows(tools::meterWitness(feeder, serial), newest);  // (tools::takeUpDate reads them all)
//   date.witnessClock(tools::meterWitness(feeder, serial), meterTime, boxTime);
//   date.settle();                                        // the record taken up and kept, what changed said
//   if (date.ended(day)) ...; if (date.pastDepth(day, depth)) ...

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clockstep.h"
#include "logger.h"

namespace tools {

class TrustedDate {
public:
    using Report = std::function<void(const std::string&, TypeMessage)>;

    // How far apart clocks that agree may read: a meter's summer time a
    // little off, a row a meter dated lagging its clock by an interval, and
    // clocks read in whole seconds.
    static constexpr long kClockSpreadSeconds = 3600 + ClockStepWatch::kToleranceSeconds;
    // How far a meter's clock ordinarily drifts from real time between two
    // settings: a value dated further past the date than this was stamped by
    // a clock ahead, not measured yet.
    static constexpr long kMeterDriftSeconds = 300;

    // One meter as a witness: key tells physical meters apart (its serial),
    // name says it in the log ("meter serial 7").
    struct Meter {
        long key = 0;
        std::string name;
    };

    // recordPath: the record shared by the box's programs ("" keeps none).
    // report: where what changes about the date is said, once each time
    // (none: nothing is said).
    TrustedDate(std::string recordPath, Report report);

    // "<directory of the data base>/trusteddate".
    static std::string recordPathFor(const std::string& dbPath);

    // The newest row the meter dated, as the data base keeps it now (0 or
    // less: none). It replaces what its rows showed before.
    void witnessRows(const Meter& meter, long newest);
    // The newest row each meter dated, as the data base keeps them now: a
    // meter not among them dated none that is kept; one listed twice (on two
    // feeders) shows the newer.
    void witnessAllRows(const std::vector<std::pair<Meter, long>>& newest);
    // The meter's clock read meterTime when the box's read boxTime.
    void witnessClock(const Meter& meter, long meterTime, long boxTime);
    // The box set the meter's clock to its own: its clock reads the box's
    // from now on.
    void setByTheBox(const Meter& meter);
    // Takes the record up, weighs the witnesses, keeps the record when
    // reached() has gone ten minutes past it (a record refuted by the box's
    // clock and a meter that agree is written anew), and says once what
    // changed: a meter disagreeing or agreeing again, how the box's clock
    // stands against the date. A record written on this boot less than ten
    // minutes ago is never written over.
    void settle();
    // The same, keeping the record once reached() has gone a minute past
    // it: a ledger that writes a day as ended does so first, so that a
    // restart finds the date no earlier than that.
    void keep();

    // The date: unknown until a meter or the record showed something.
    std::optional<long> now() const;
    // The lower of the date and the box's clock; none while the date is
    // unknown.
    std::optional<long> reached() const;
    // The latest any clock or evidence shows now: the box's clock, a meter's
    // read (carried on since), the date; with the date known, no further
    // ahead of it than agreeing clocks read. A first failure is written by
    // it and read back by reached(), or by the date where the box's clock
    // stands further behind it than agreeing clocks spread, so that no clock
    // set either way, nor meters all ahead, makes a restart count it longer
    // than it ran, nor refuse it as ahead.
    long latestShown() const;
    // What the date was at the moment ms of the monotonic clock, as weighed
    // now: a worker's start by what surely passed, not by a box's clock at
    // 1970.
    std::optional<long> at(long long ms) const;
    // The moment of the monotonic clock at which reached() comes to moment.
    std::optional<long long> msWhen(long moment) const;

    // By reached(): the first moment of the last local day that has ended.
    std::optional<long> lastDayEnded() const;
    // The local day that begins at day has ended.
    bool ended(long day) const;
    // The day lies more than `days` dates before reached()'s; days <= 0
    // keeps every day, and an unknown date gives nothing up.
    bool pastDepth(long day, long days) const;
    // The first moment of the oldest date `days` dates keep (reached()'s own
    // counted); nothing when they keep everything or nothing is reached.
    std::optional<long> keptFrom(long days) const;
    // A moment neither the date nor the box's clock has reached: a ledger's
    // date that names it cannot be right (a flipped digit, a hand edit,
    // written by a witness since contradicted). Unknown: none is.
    bool unreached(long moment) const;
    // The latest time a value may bear to be served upward as the newest:
    // a meter clock's drift past the date; one further ahead was stamped by
    // a clock ahead, and a fresher value stands behind it. With the date
    // unknown none is held back.
    long newestServable() const;
    // The latest time a value may bear to be stored: the same bound, and the
    // box's clock plus the drift while the date is unknown.
    long newestStorable() const;

private:
    // A moment shown, carried on from when it was seen.
    struct Shown {
        long moment = 0;
        long long seenMs = 0;  // monotonic
        long long offsetMs() const { return moment * 1000LL - seenMs; }
    };
    struct MeterWitness {
        std::string name;
        std::optional<Shown> rows;
        std::optional<Shown> clock;
        bool namedSaid = false;
    };
    struct Record {
        long instant = 0;
        std::string boot;
        long long ms = 0;  // when it was written, on its writer's monotonic clock
        bool onThisBoot() const;
        bool same(const Record& other) const {
            return instant == other.instant && boot == other.boot && ms == other.ms;
        }
        // What it shows now: on this boot as far as its writer's date has run.
        long showsNow() const;
    };
    // What a meter named is shown against.
    enum class Against { Agreeing, Deciding, Record };
    struct Named {
        long key = 0;
        long long offsetMs = 0;  // what it shows
        const char* by = "";     // its clock or its rows
        bool ahead = false;
        Against against = Against::Agreeing;
    };
    enum class Clock { Unknown, Agrees, Behind, BehindOneMeter, BehindRecord, Ahead };
    // The witnesses weighed; offsets in milliseconds from the monotonic clock.
    struct Weighing {
        long long boxMs = 0;
        std::optional<long long> dateMs;
        std::optional<long long> floorMs;  // the record's
        Clock clock = Clock::Unknown;
        std::string agreeing;  // the meters that agree with the box's clock
        std::string deciding;  // the meters that show the date where none agrees
        bool recordRefuted = false;
        std::vector<Named> named;
    };
    class RecordLock;

    const Weighing& weighed() const;
    Weighing weigh() const;
    void changed() { weighed_.reset(); }
    // The whole second a moment offset by offsetMs from the monotonic clock is at ms.
    static long secondsAt(long long ms, long long offsetMs) {
        const long long moment = ms + offsetMs;
        return static_cast<long>(moment >= 0 ? moment / 1000 : (moment - 999) / 1000);
    }
    std::optional<long long> reachedOffsetMs() const;
    // Under the lock beside the record ("<record>.lock"), shared by the
    // box's programs: the record taken up, then kept.
    void takeUpAndKeep(bool everyFewMinutes);
    std::optional<Record> readRecord();
    void keepRecord(const std::optional<Record>& held, bool everyFewMinutes);
    void sayNamed();
    void sayClock();
    void say(const std::string& text, TypeMessage type) const;

    std::string path_;
    Report report_;
    std::optional<Shown> record_;  // as last taken up
    std::optional<Record> recordRead_;
    std::map<long, MeterWitness> meters_;
    mutable std::optional<Weighing> weighed_;
    // The later of the clocks last read against each other, carried on.
    std::optional<long long> shownOffsetMs_;
    Clock said_ = Clock::Agrees;
    bool directory_ = false;  // where the record should be: it cannot be written
    bool damageSaid_ = false;
    bool refutationSaid_ = false;
    bool writeFailureSaid_ = false;
    bool lockFailureSaid_ = false;
};

}  // namespace tools
