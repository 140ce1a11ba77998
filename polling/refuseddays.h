#pragma once

// The days the meters of one port refused and that their tables' reads hold
// back, each with the time the meter first refused it. What the worker owes
// survives its restart: a day is given up a day of passes after its first
// refusal, however often the worker was started in between. The records live
// in a small file of the worker's beside the data base (the data-base file
// keeps only the collected data and the settings), replaced whole at every
// change.
//
// Usage:
//   RefusedDays days(RefusedDays::pathFor(dbPath, "07"));
//   std::string why;
//   if (!days.load(why)) log(why);
//   std::optional<RefusedDays::Day> held = days.of({idSchet, serial, TABLE_PROFILE});
//   if (!days.note({idSchet, serial, TABLE_PROFILE}, heldBack, tools::now(), why)) log(why);

#include <map>
#include <optional>
#include <string>
#include <tuple>

class RefusedDays {
public:
    struct Table {
        int idSchet = 0;
        int serial = 0;  // a meter replaced under the same id starts afresh
        int table = 0;   // a TableTypes value
    };
    struct Day {
        long day = 0;             // its local midnight
        long since = 0;           // the first refusal
        bool givenUpSaid = false;  // this run has said it given up (not kept in the file)
    };

    explicit RefusedDays(std::string path);

    // "<directory of the data base>/Pollworker_id<NN>.refuseddays".
    static std::string pathFor(const std::string& dbPath, const std::string& portNumber);

    // Reads the file; a missing file holds no day. False, with why, when it
    // could not be read or a line of it is no record (the others are kept).
    bool load(std::string& why);

    // The day held back from the table, with its first refusal.
    std::optional<Day> of(const Table& table) const;

    // What a read of the table that completed or held a day back found:
    // heldBack is the day it ended before, 0 for none. The day held back
    // before keeps its first refusal; another starts at now. False, with why,
    // when the file could not be written (the record is kept in memory).
    bool note(const Table& table, long heldBack, long now, std::string& why);

    // True the first time in this run that the table's day is said given
    // up: a read not by day (a journal) meets the day again at every pass
    // while the meter refuses it, and the driver says each refusal itself.
    bool firstSayingGivenUp(const Table& table);

private:
    using Key = std::tuple<int, int, int>;
    static Key keyOf(const Table& table) { return {table.idSchet, table.serial, table.table}; }
    bool save(std::string& why) const;

    std::string path_;
    std::map<Key, Day> days_;
};
