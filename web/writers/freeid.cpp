/*
 * Finds the lowest unused number of a key column, for writers that add a row and for the add form
 * that proposes it.
 */
#include "writers/freeid.h"

#include <set>

#include "templates/dbcall.h"
#include "templates/pagetexts.h"
#include "templates/querycells.h"
#include "templates/replacement.h"
#include "utils.h"
#include "writers/tablecolumns.h"

std::string getFree_id(DbCall& call, const std::string& table, const std::string& column) {
    std::set<long long> used;
    const tools::RowsRead read =
        call.readRows("SELECT " + column + " FROM " + table, {}, [&used](const tools::Statement& row) {
            used.insert(tools::Converter::GetInt32s(cellOrNull(row, 0)));
        });
    // An incomplete list could make a used number look free, so a failed read gives no number.
    if (read != tools::RowsRead::Done) return "";
    long long free = 1;
    // The set is sorted, and lower_bound skips 0 and negatives. With 1, 2 and 4 in use, free moves
    // to 3 and stops at 4.
    for (auto id = used.lower_bound(1); id != used.end() && *id == free; ++id) ++free;
    return std::to_string(free);
}

void getNewid(Replacement& page, const std::string& table) {
    const TableColumns* entry = tableColumns(table);
    if (!entry || entry->key.empty()) return;
    DbCall call(page.dbPath());
    if (!call.open()) {
        page.result() = cERROR_OPEN_DB;
        return;
    }
    page.result() = getFree_id(call, entry->table, entry->key);
    reportFailedRead(page, call, cERROR_READ_DB, "Error reading the numbers of table " + entry->table + ".");
}

void registerFreeIdTokens(PageHandlers& handlers) {
    handlers.commands.emplace("show_freeid", getNewid);
}
