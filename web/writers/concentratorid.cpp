/*
 * Moves two tables from one concentrator id to another by running the same UPDATE on each.
 */
#include "writers/concentratorid.h"

#include "templates/dbcall.h"
#include "writers/writerframe.h"

namespace {

bool setConcentrator(DbCall& call, const char* table, const std::string& oldId, const std::string& newId) {
    const std::string sql =
        std::string("UPDATE ") + table + " SET idUSPD = ?" + (oldId.empty() ? "" : " WHERE idUSPD = ?");
    std::vector<BoundColumn> bound{{"idUSPD", tools::SqlValue(newId)}};
    // Bound after the new id, in the order of the placeholders.
    if (!oldId.empty()) bound.push_back({"idUSPD", tools::SqlValue(oldId)});
    return execute(call, sql, bound);
}

}  // namespace

bool changeAllidUSPD(DbCall& call, const std::string& oldId, const std::string& newId) {
    if (oldId == newId) return true;
    // Kept in a variable so that t_Ports is updated even when this statement failed.
    const bool links = setConcentrator(call, "t_SostavUSPD", oldId, newId);
    return setConcentrator(call, "t_Ports", oldId, newId) && links;
}
