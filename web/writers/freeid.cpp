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
    CellQuery ids(call.manager(), call.db(), "SELECT " + column + " FROM " + table);
    while (ids.step() == kSqliteRow) used.insert(tools::Converter::GetInt32s(ids.text(0)));
    long long free = 1;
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
}

void registerFreeIdTokens(PageHandlers& handlers) {
    handlers.commands.emplace("show_freeid", getNewid);
}
