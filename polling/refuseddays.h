#pragma once

// The days the meters of one port refused and that their tables' reads hold
// back, each with the time the meter first refused it. A table may owe
// several: each refused day has its own day of passes from its first
// refusal, so two refused days in a row are given up one after the other.
// What the worker owes survives its restart: a day is given up a day of
// passes after its first refusal, however often the worker was started in
// between, and a give-up is said once, not again by every new worker. The
// records live in a small file of the worker's beside the data base
// (tools::DayLedgerFile). The box's clock may lie: the day of passes is a
// tools::FirstFailure, and the file's times are taken up and written against
// the trusted date.
//
// Usage:
//   RefusedDays days(RefusedDays::pathFor(dbPath, "07"), date, report);
//   days.load();
//   days.keepOnly(meters);                    // the port's meters as read
//   ... a meter's clock read: date.witnessClock(meter, meterTime, boxTime); date.settle(); ...
//   days.takeUp();
//   days.carryToTheEdge({idSchet, serial, TABLE_PROFILE}, edge);   // a read from a start no row holds
//   driver->refusedDay.givenUp = days.givenUp({idSchet, serial, TABLE_PROFILE});
//   driver->refusedDay.held = days.held({idSchet, serial, TABLE_PROFILE});
//   ... the getter ...
//   days.note(table, driver->refusedDay, {firstDay, stored});

#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "clock/dayledger.h"
#include "clock/dayoftries.h"
#include "clock/trusteddate.h"
#include "protocol.h"
#include "records.h"

class RefusedDays {
public:
    struct Table {
        int idSchet = 0;
        int serial = 0;  // a meter replaced under the same id starts afresh
        int table = 0;   // a TableTypes value
    };
    // How a read of a table ended, besides what its driver names.
    struct Read {
        long firstDay = 0;    // the local midnight of the first day it asked for
        bool stored = false;  // its rows were stored
    };
    using Report = tools::TrustedDate::Report;

    // date: the worker's trusted date; report: its log, at the level given.
    RefusedDays(std::string path, tools::TrustedDate& date, Report report);

    // "<directory of the data base>/Pollworker_id<NN>.refuseddays".
    static std::string pathFor(const std::string& dbPath, const std::string& portNumber);

    // Reads the file; a missing file holds no day. What could not be taken
    // as written is said: a file that could not be read, lines that name no
    // refused day (the others are kept), a line whose first refusal cannot
    // be read (its day is kept, refused from now).
    void load();
    // Drops the records of meters no longer on the port: meters, the port's
    // meters in service as read whole.
    void keepOnly(const std::list<Schet>& meters);
    // Takes the first refusals load read onto the monotonic clock against
    // the trusted date, once it is known; none is given up before. One that
    // cannot be (before the day before its day, ahead of the date) counts
    // from now and is said; a day past the date is left out; the file is
    // written anew at once for them.
    void takeUp();

    // The table's refusals tried for a day of passes: the driver passes over
    // each when it is refused again.
    std::set<protocol::Refusal> givenUp(const Table& table) const;
    // The others, still held back: a read not by date names a part refused
    // again by the day it was first held back under.
    std::set<protocol::Refusal> held(const Table& table) const;
    // The first refusal of one of the table's refusals; nothing when the
    // table does not hold it, or it is not taken up yet.
    std::optional<tools::FirstFailure> firstRefusal(const Table& table, const protocol::Refusal& refusal) const;

    // A read of the table is to begin at the depth's edge, a start no row
    // holds, which moves on a date a day while nothing is stored within the
    // depth. The dates the edge moved past are never asked again and go; the
    // date at the edge goes on with the earliest first refusal among them
    // not given up yet, unless it holds one of its own. Taken before the read
    // decides what is given up, so that a day of passes after the first
    // refusal the date then at the edge is given up whatever the period of
    // the passes: each new date at the edge would otherwise be refused
    // afresh and never given up. What is carried goes again once a read got
    // past it without a refusal.
    void carryToTheEdge(const Table& table, long edge);

    // What a read of the table found, the file written against the trusted
    // date. The refusal it held back keeps its first refusal, or starts at
    // now; a refusal it passed over stays given up. A read that went to its
    // end and was stored clears every other refusal (answered now, or before
    // the days it asks for); a read held back, cut short or not stored keeps
    // them, but a day before its first day is never asked again and goes.
    void note(const Table& table, const protocol::RefusedDay& found, const Read& read);

    // True the first time the refusal is said given up, by this worker or any
    // before it: a read not by day (a journal) meets it again at every pass
    // while the meter refuses it, and the driver says each refusal itself.
    bool firstSayingGivenUp(const Table& table, const protocol::Refusal& refusal);

private:
    struct Held {
        std::optional<tools::FirstFailure> since;  // nothing until taken up
        long fileTime = 0;                         // the file's, until taken up
        int line = 0;                              // of the file
        bool givenUpSaid = false;
        bool carried = false;  // to the edge, and not refused there yet
    };
    using Key = std::tuple<int, int, int>;
    using Refusals = std::map<protocol::Refusal, Held>;
    static Key keyOf(const Table& table) { return {table.idSchet, table.serial, table.table}; }
    std::set<protocol::Refusal> triedForADay(const Table& table, bool tried) const;
    void parseLine(const tools::DayLedgerFile::Line& line);
    void save();

    tools::DayLedgerFile file_;
    tools::TrustedDate& date_;
    Report report_;
    std::map<Key, Refusals> days_;
};
