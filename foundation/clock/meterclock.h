#pragma once

// The meter's clock as a driver read it in this visit, against the
// concentrator's. A profile interval has ended only once it has ended by both
// clocks: a meter whose clock runs behind still counts the interval that the
// concentrator's clock already shows as over, and a value read then is partial.
// A day is the meter's own: it numbers its days and rolls its day-begin
// readings over by its clock, so a day asked for or a day's value stamped
// around midnight is dated by that clock, not the concentrator's.
// Both clocks are carried on from the read by the monotonic clock: the box's
// clock set during the visit (a master's clock command, a year typed on the
// clock page) moves no stamp, and a row is stamped by meterNow(), never by
// the box's clock, so that none is dated ahead of the meter's.
//
// Usage:
//   meterClock_.reset();                            // init
//   meterClock_.read(meterTime, reference);         // getTime, reference taken before the read
//   long now = meterClock_.intervalsEndedBy();      // getDGr: intervals ending by now are over
//   row.dt = meterClock_.meterNow();                // a reading stamped when it was read
//   if (row.dt > meterClock_.latestShowable()) ...  // dated ahead of the meter's clock
//   long today = meterClock_.dayStart();            // the meter's midnight: its day 0

#include <algorithm>
#include <optional>

#include "calendardays.h"
#include "clock.h"
#include "clockstep.h"

namespace protocol {

class MeterClock {
public:
    void reset() { read_.reset(); }
    // The meter showed meterTime when the concentrator's clock showed
    // concentratorTime; the read began at readBeganMs of the monotonic clock.
    void read(long meterTime, long concentratorTime, long long readBeganMs = tools::elapsedMs()) {
        read_ = Reading{meterTime, concentratorTime, readBeganMs};
    }
    // The earlier of the two clocks now; the concentrator's alone when the
    // meter's was not read in this visit.
    long intervalsEndedBy() const {
        return read_ ? std::min(read_->concentrator, read_->meter) + run() : tools::now();
    }
    // The meter's clock now; the concentrator's when the meter's was not read.
    long meterNow() const { return read_ ? read_->meter + run() : tools::now(); }
    // The latest second the meter's clock can show now: it showed the second
    // read at some fraction of it, and a row it stamped a second past
    // meterNow() is no step (two clocks read in whole seconds).
    long latestShowable() const { return meterNow() + tools::ClockStepWatch::kToleranceSeconds; }
    // The local midnight that began the meter's day, or the day daysBefore
    // days before it.
    long dayStart(int daysBefore = 0) const { return tools::localMidnightAfter(meterNow(), -daysBefore); }

private:
    struct Reading {
        long meter;
        long concentrator;
        long long atMs;  // monotonic
    };
    // Seconds since the read.
    long run() const { return static_cast<long>((tools::elapsedMs() - read_->atMs) / 1000); }

    std::optional<Reading> read_;
};

}  // namespace protocol
