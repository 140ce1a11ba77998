#pragma once

// The days the meters of one port refused and that their tables' reads hold
// back, each with the time the meter first refused it. A table may owe
// several: each refused day has its own day of passes from its first
// refusal, so two refused days in a row are given up one after the other.
// What the worker owes survives its restart: a day is given up a day of
// passes after its first refusal, however often the worker was started in
// between. The records live in a small file of the worker's beside the data
// base (the data-base file keeps only the collected data and the settings),
// replaced whole at every change. The box's clock may lie: the day of
// passes is a tools::FirstFailure, and the file's times are taken up and
// written against a meter's clock that agreed with the box's.
//
// Usage:
//   RefusedDays days(RefusedDays::pathFor(dbPath, "07"));
//   for (const std::string& problem : days.load()) log(problem);
//   ... a meter's clock read, agreeing with the box's: meterClock{tools::now(), meterTime} ...
//   for (const std::string& problem : days.takeUp(meterClock)) log(problem);
//   driver->refusedDay.givenUp = days.givenUp({idSchet, serial, TABLE_PROFILE});
//   driver->refusedDay.held = days.held({idSchet, serial, TABLE_PROFILE});
//   ... the getter ...
//   if (!days.note(table, driver->refusedDay, {firstDay, stored}, meterClock, why)) log(why);

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "clock/dayoftries.h"
#include "protocol.h"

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

    explicit RefusedDays(std::string path);

    // "<directory of the data base>/Pollworker_id<NN>.refuseddays".
    static std::string pathFor(const std::string& dbPath, const std::string& portNumber);

    // Reads the file; a missing file holds no day. What could not be taken
    // as written, each said in a line: a file that could not be read, lines
    // that are no record (the others are kept), a first refusal that is
    // damaged (before the day before its day), which counts from now.
    std::vector<std::string> load();
    // Takes the first refusals load read onto the monotonic clock, once;
    // none is given up before. there: the box's clock against a meter's
    // that agreed with it, so that the time from a first refusal counts as
    // both show it. A first refusal ahead of both (a clock set ahead wrote
    // it) counts from now, is said, and is written so at once.
    std::vector<std::string> takeUp(const tools::ClockBound& there);

    // The table's refusals tried for a day of passes: the driver passes over
    // each when it is refused again.
    std::set<protocol::Refusal> givenUp(const Table& table) const;
    // The others, still held back: a read not by date names a part refused
    // again by the day it was first held back under.
    std::set<protocol::Refusal> held(const Table& table) const;
    // The first refusal of one of the table's refusals; nothing when the
    // table does not hold it, or it is not taken up yet.
    std::optional<tools::FirstFailure> firstRefusal(const Table& table, const protocol::Refusal& refusal) const;

    // What a read of the table found, the file written against there (a
    // meter's clock, as for takeUp). The
    // refusal it held back keeps its first refusal, or starts at now; a
    // refusal it passed over stays given up. A read that went to its end and was stored clears every other
    // refusal (answered now, or before the days it asks for); a read held
    // back, cut short or not stored keeps them, but a day before its first
    // day is never asked again and goes. False, with why, when the file
    // could not be written (the records are kept in memory).
    bool note(const Table& table, const protocol::RefusedDay& found, const Read& read, const tools::ClockBound& there,
              std::string& why);

    // True the first time in this run that the refusal is said given up: a
    // read not by day (a journal) meets it again at every pass while the
    // meter refuses it, and the driver says each refusal itself.
    bool firstSayingGivenUp(const Table& table, const protocol::Refusal& refusal);

private:
    struct Held {
        std::optional<tools::FirstFailure> since;  // nothing until taken up
        long fileTime = 0;                         // the file's, until taken up
        int line = 0;                              // of the file
        bool givenUpSaid = false;  // this run has said it given up (not kept in the file)
    };
    using Key = std::tuple<int, int, int>;
    using Refusals = std::map<protocol::Refusal, Held>;
    static Key keyOf(const Table& table) { return {table.idSchet, table.serial, table.table}; }
    std::set<protocol::Refusal> triedForADay(const Table& table, bool tried) const;
    std::optional<std::string> parseLine(const std::string& line, int number, bool& damaged);
    bool save(const tools::ClockBound& there, std::string& why) const;

    std::string path_;
    std::map<Key, Refusals> days_;
};
