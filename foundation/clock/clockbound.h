#pragma once

namespace tools {

// The box's clock read against the newest thing the box holds. A clock may
// lie either way (a flat battery boots at 2000, an operator or a master sets
// the wrong year), and what was stored before is evidence it cannot move:
// every decision by the date that deletes, gives up or owes goes through
// here, never through the clock alone.
class ClockBound {
public:
    // newest: the time of the newest thing held (the newest row stored), 0
    // when nothing is; the clock alone counts then.
    ClockBound(long now, long newest) : now_(now), newest_(newest) {}

    // Where ages are counted from: the clock, never past the newest thing
    // held. A clock set ahead ages nothing that the data still reach.
    long agesFrom() const;
    // How far time has surely come: the clock, or the newest thing held when
    // the clock reads earlier. A clock set back makes no passed day new.
    long passed() const;

    // Whether the local day that begins at dayStart lies more than `days`
    // dates before the date of agesFrom(); days <= 0 keeps every day.
    bool pastDays(long dayStart, long days) const;
    // The local midnight of the last day ended by the clock or by what is
    // held (by passed()): a day after it has ended by neither.
    long lastDayEndedByEither() const;
    // The local midnight of the last day ended by both (by agesFrom()).
    long lastDayEndedByBoth() const;
    // The clock reads a later date than the newest thing held.
    bool clockAheadOfNewest() const;
    long now() const { return now_; }
    long newest() const { return newest_; }

private:
    long now_;
    long newest_;
};

}  // namespace tools
