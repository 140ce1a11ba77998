/*
 * Moves the rows of two tables from one idUSPD to another; success means that both updates were
 * done.
 */
#include "concentratorid.h"

#include "dbcall.h"

namespace {

bool setConcentrator(DbCall& call, const char* table, const std::string& oldId, const std::string& newId) {
    // An empty oldId leaves out the WHERE, so every row gets newId.
    const std::string sql =
        std::string("UPDATE ") + table + " SET idUSPD = ?" + (oldId.empty() ? "" : " WHERE idUSPD = ?");
    tools::SqlValues values{tools::SqlValue(newId)};
    if (!oldId.empty()) values.emplace_back(oldId);
    return call.manager().ExecQryResult(sql.c_str(), values, call.db()) == tools::DBMan::ExecResult::Done;
}

}  // namespace

bool changeAllidUSPD(DbCall& call, const std::string& oldId, const std::string& newId) {
    if (oldId == newId) return true;
    const bool links = setConcentrator(call, "t_SostavUSPD", oldId, newId);
    // Runs even when the first update failed.
    return setConcentrator(call, "t_Ports", oldId, newId) && links;
}
