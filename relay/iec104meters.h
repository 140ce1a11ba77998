#pragma once

#include <map>
#include <optional>
#include <string>

#include "dbman.h"

namespace iec10x {

// The meters the station answers for, by their number (NP). The meter table
// is read once and read again only after another connection has committed
// to the file, so a master asking for every meter costs one read of the
// table, not one a request, and a meter added, renumbered or removed
// meanwhile, by the web panel or a restore's writer, is seen at the next
// request. The station itself never writes the table. One object serves one
// connection: a file opened anew gets a new one.
class MetersByNumber {
public:
    MetersByNumber(tools::DBMan& dbman, sqlite3* db) : dbman(dbman), db(db) {}

    // The idSchet of the first meter (by idSchet) with this number; none
    // when no meter has it. Asked inside the request's read transaction, it
    // names the meter as the rest of the request's reads see the file.
    tools::Read<std::optional<int>> find(const std::string& np);

private:
    tools::DBMan& dbman;
    sqlite3* db;
    // The file's version when the table was read; none before the first read
    // and when the library keeps none.
    std::optional<int> readAt;
    std::map<std::string, int> ids;
};

}  // namespace iec10x
