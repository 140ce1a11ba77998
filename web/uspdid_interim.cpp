/*
 * Rewrites idUSPD in two tables, one UPDATE after the other, through the caller's DbCall.
 */
#include "uspdid_interim.h"

#include "dbcall.h"

bool changeAllidUSPD(DbCall& call, const std::string& oldId, const std::string& newId) {
    if (oldId == newId) return true;
    for (const char* table : {"t_SostavUSPD", "t_Ports"}) {
        const std::string sql = std::string("UPDATE ") + table + " SET idUSPD = ?";
        const bool done = oldId.empty() ? call.applied(sql, {tools::SqlValue(newId)})
                                        : call.applied(sql + " WHERE idUSPD = ?",
                                                  {tools::SqlValue(newId), tools::SqlValue(oldId)});
        // Stops at the first failure; an update of t_SostavUSPD already applied is not undone
        // here, so undoing it is up to the caller.
        if (!done) return false;
    }
    return true;
}
