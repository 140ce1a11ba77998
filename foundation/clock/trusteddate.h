#pragma once

// Any witness of the date may lie: a box without a clock battery starts at
// 1970, a wrong year is typed, one meter's clock runs ahead, a record of the
// date is copied from another box. The date is what independent witnesses
// agree on, and this is its one implementation.
//
// The witnesses, each carried on by the monotonic clock's run since it was
// seen:
// - the box's clock, read live;
// - the record the box's programs keep of the date, through which a restart
//   goes on from where the last run got and the programs share what each
//   has seen;
// - each meter, by the newest row it dated (a profile interval, an event, a
//   day-begin reading: a meter dates nothing past its own clock) and by its
//   clock as read. The rows and the clock of one meter are one witness; a
//   meter whose clock the box has set is no witness apart from the box.
// A clock read claims the present; rows and the record claim only that real
// time has reached them, though the record kept on this boot and carried
// since may agree with a clock as one does.
//
// A witness counts only where another comes within kClockSpreadSeconds of
// it, and then no further than that other: the date is the furthest so
// supported, a lower bound on real time that one lying witness cannot carry
// ahead. A witness that none comes near while two clocks agree elsewhere is
// contradicted: said once, naming it, and a record so contradicted is
// written anew. With no two witnesses near each other, the furthest any but
// the box's clock shows is taken; the box's clock alone is never the date.
//
// What deletes, gives up, stops, owes or sends a day goes by reached(): the
// moment both the date and the box's clock have reached, so that only two
// lying witnesses together could do harm.
//
// Usage:
//   tools::TrustedDate date(tools::TrustedDate::recordPathFor(dbPath), report);
//   date.witnessRows({feeder, "meter serial 7"}, newest);  // (tools::takeUpDate reads them all)
//   date.witnessClock({feeder, "meter serial 7"}, meterTime, boxTime);
//   date.settle();                                        // the record taken up and kept, what changed said
//   if (date.ended(day)) ...; if (date.pastDepth(day, depth)) ...

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "logger.h"

namespace tools {

class TrustedDate {
public:
    using Report = std::function<void(const std::string&, TypeMessage)>;

    // How far apart witnesses that agree may read: a meter's clock a little
    // ahead of the box's dates its readings, a row a meter dated lags its
    // clock by an interval.
    static constexpr long kClockSpreadSeconds = 3600;
    // How far a meter's clock ordinarily drifts from real time between two
    // settings: a value dated further past the date than this was stamped by
    // a clock ahead, not measured yet.
    static constexpr long kMeterDriftSeconds = 300;

    // One meter as a witness: key tells meters apart (its feeder), name says
    // it in the log ("meter serial 7").
    struct Meter {
        int key = 0;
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
    // meter not among them dated none that is kept.
    void witnessAllRows(const std::vector<std::pair<Meter, long>>& newest);
    // The meter's clock read meterTime when the box's read boxTime.
    void witnessClock(const Meter& meter, long meterTime, long boxTime);
    // The box set the meter's clock to its own: what the meter shows from
    // now on is the box's clock again.
    void setByTheBox(const Meter& meter);
    // Takes the record up, keeps it when the date has gone past it (every
    // kRecordEverySeconds, or at once when new evidence put the date further
    // on), writes anew a record the agreeing witnesses contradict, and says
    // once what changed: a witness contradicted or agreeing again, how the
    // box's clock stands against the date.
    void settle();
    // The same, keeping the record now when the date has gone past it at
    // all: a ledger that writes a day as ended does so first, so that a
    // restart finds the date no earlier than that.
    void keep();

    // The date: unknown until some witness but the box's clock showed it.
    std::optional<long> now() const;
    // The moment both the date and the box's clock have reached now; none
    // while the date is unknown or the box's clock reads further behind it
    // than agreeing witnesses may (a box started at 1970: nothing that goes
    // by both is decided until it is set).
    std::optional<long> reached() const;
    // The latest any clock or evidence shows now: the box's clock, a meter's
    // read (carried on since), the date; with the date known, no further
    // ahead of it than agreeing clocks read. A first failure is written by
    // it and read back by the date, so that no clock set either way makes a
    // restart count it longer than it ran, nor refuse it as ahead.
    long latestShown() const;
    // What reached() was at the moment ms of the monotonic clock, the box's
    // clock taken as unset since.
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
    // agreeing clocks' spread past the date; one further ahead was stamped
    // by a clock ahead, and a fresher value stands behind it. With the date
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
        bool setByTheBox = false;
        bool contradictedSaid = false;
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
    // A meter no other witness comes near while two clocks agree elsewhere.
    struct Contradiction {
        int key = 0;
        long long offsetMs = 0;  // the furthest it shows
        const char* by = "";     // its clock or its rows
    };
    // The witnesses weighed now; offsets in milliseconds from the monotonic
    // clock.
    struct Weighing {
        std::optional<long long> dateMs;  // the date's offset
        bool supported = false;           // by a witness another came near, not by one alone
        std::string alone;                // the one witness that shows the date, when not supported
        // Two clocks of two witnesses that agree: what they agree on, and who they are.
        std::optional<long long> clocksMs;
        std::string clocksNames;
        bool recordContradicted = false;
        std::vector<Contradiction> metersContradicted;
    };
    enum class Clock { Unknown, Agrees, Behind, BehindOneWitness, Ahead };
    class RecordLock;

    Weighing weigh() const;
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
    void keepRecord(const std::optional<Record>& held, const Weighing& weighed, bool everyFewMinutes);
    void sayContradictions(const Weighing& weighed);
    void sayClock(const Weighing& weighed);
    void say(const std::string& text, TypeMessage type) const;

    std::string path_;
    Report report_;
    std::optional<Shown> record_;  // as last taken up
    std::optional<Record> recordRead_;
    bool recordOnThisBoot_ = false;
    std::map<int, MeterWitness> meters_;
    // The later of the clocks last read against each other, carried on.
    std::optional<long long> shownOffsetMs_;
    Clock said_ = Clock::Agrees;
    bool disagreementSaid_ = false;
    bool damageSaid_ = false;
    bool contradictionSaid_ = false;
    bool writeFailureSaid_ = false;
    bool lockFailureSaid_ = false;
};

}  // namespace tools
