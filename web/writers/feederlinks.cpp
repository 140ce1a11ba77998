/*
 * Gives a new meter its feeder and links, and takes them away again when the meter goes.
 * addConectSchet runs the chain: addFider picks the number, which addPortDeskr and then
 * addSostavUSPD link. delFider is the way back. No transaction is begun or committed here;
 * failures are returned, and the caller decides whether the earlier statements stay.
 */
#include "writers/feederlinks.h"

#include "logger.h"
#include "templates/dbcall.h"
#include "templates/formnumbers.h"
#include "templates/querycells.h"
#include "templates/replacement.h"
#include "writers/freeid.h"
#include "writers/writerframe.h"

namespace {

// One row is enough, whatever it holds. A query that fails before giving a row also answers false.
bool exists(DbCall& call, const std::string& sql, const tools::SqlValues& values) {
    bool found = false;
    call.readRows(sql, values, [&found](const tools::Statement&) { found = true; });
    return found;
}

// Runs a statement and logs success as info + detail, failure as error + detail.
bool runLogged(Replacement& page, DbCall& call, const std::string& sql, const std::vector<BoundColumn>& bound,
               const std::string& info, const std::string& error) {
    const bool done = execute(call, sql, bound);
    page.logOutcome(done, info, error);
    return done;
}

}  // namespace

std::string addFider(DbCall& call, const std::string& koef) {
    double ratio = 0;
    // Empty when the used numbers could not be read. The test for that must stay ahead of
    // std::stoll, which throws on an empty text, and decimalValue must run before ratio is bound.
    const std::string feeder = getFree_id(call, "t_Fiders", "idFiders");
    // A refused number (the feeder exists) fails: a new meter never shares a feeder silently.
    const bool made =
        !feeder.empty() && decimalValue(koef, ratio) &&
        execute(call, "INSERT INTO t_Fiders (idFiders, ki_h, ki_l, ku_h, ku_l, idObjects) VALUES (?, ?, 1, 1, 1, 1)",
                {{"idFiders", tools::SqlValue(std::stoll(feeder))}, {"ki_h", tools::SqlValue(ratio)}});
    // "-1" cannot be mistaken for a feeder, because free numbers start at 1.
    return made ? feeder : "-1";
}

bool addPortDeskr(Replacement& page, DbCall& call, const std::string& port, const std::string& feeder) {
    const std::string detail = "idPorts: " + port + ". idFiders: " + feeder;
    long long portNumber = 0, feederNumber = 0;
    // Both ids are bound as numbers, so text that is not a whole number stops here. That includes
    // "none", which addConectSchet filters out before calling.
    if (!integerValue(port, portNumber) || !integerValue(feeder, feederNumber)) {
        page.log("Insert into t_PortDescr attempt fault. " + detail, tools::MSG_ERROR);
        return false;
    }
    const std::vector<BoundColumn> pair{{"idPorts", tools::SqlValue(portNumber)},
                                        {"idFiders", tools::SqlValue(feederNumber)}};
    // An existing link counts as success and is not logged, so a repeated call adds no second row.
    if (exists(call, "SELECT 1 FROM t_PortDescr WHERE idPorts = ? AND idFiders = ?", valuesOf(pair))) return true;
    return runLogged(page, call, "INSERT INTO t_PortDescr (idPorts, idFiders) VALUES (?, ?)", pair,
                     "Insert into t_PortDescr performed successfully. " + detail,
                     "Insert into t_PortDescr attempt fault. " + detail);
}

bool addSostavUSPD(Replacement& page, DbCall& call, const std::string& feeder) {
    // "First" means the lowest idUSPD. An empty answer counts as success, so a meter can be added
    // before any concentrator is.
    const std::string concentrator = call.text("SELECT idUSPD FROM t_SystemUSPD ORDER BY idUSPD LIMIT 1");
    if (concentrator.empty()) return true;
    long long concentratorNumber = 0, feederNumber = 0;
    if (!integerValue(concentrator, concentratorNumber) || !integerValue(feeder, feederNumber)) return false;
    const std::vector<BoundColumn> pair{{"idUSPD", tools::SqlValue(concentratorNumber)},
                                        {"idFiders", tools::SqlValue(feederNumber)}};
    if (exists(call, "SELECT 1 FROM t_SostavUSPD WHERE idUSPD = ? AND idFiders = ?", valuesOf(pair))) return true;
    const std::string sql = "INSERT INTO t_SostavUSPD (idUSPD, idFiders) VALUES (?, ?)";
    return runLogged(page, call, sql, pair,
                     "Insert into t_SostavUSPD performed successfully when add meter. idUSPD: " + concentrator +
                         ". idFiders: " + feeder,
                     "Insert into t_SostavUSPD attempt fault when add meter. With SQL: " + statementForLog(sql, pair));
}

std::string meterPortFault(DbCall& call, const std::string& port) {
    // "none" passes without a query, as it stands for a meter without a port.
    if (port == "none" || exists(call, "SELECT 1 FROM t_Ports WHERE idPorts = ?", {tools::SqlValue(port)})) return "";
    return "Неверное значение поля idPorts: нет такого порта.";
}

std::string addConectSchet(Replacement& page, DbCall& call, const std::string& port, const std::string& koef,
                           bool& linked) {
    // Starts true and stays so for port "none" and also when no feeder was made, so callers must
    // check both the returned number and linked.
    linked = true;
    const std::string feeder = addFider(call, koef);
    if (feeder == "-1") {
        page.log("Add fider when add meter attempt fault.", tools::MSG_ERROR);
        return feeder;
    }
    page.logChange("Add fider when add meter performed successfully. idFders: " + feeder, tools::MSG_INFO);
    // The concentrator link depends on the port: it is skipped for "none" and after a failed port
    // link.
    if (port != "none") linked = addPortDeskr(page, call, port, feeder) && addSostavUSPD(page, call, feeder);
    return feeder;
}

// The meter's own t_Schet row must be gone before this call; otherwise it counts as a user of the
// feeder and nothing is removed.
bool delFider(Replacement& page, DbCall& call, const std::string& feeder) {
    // Another meter row (a replaced meter's successor) keeps the feeder; a
    // query that fails removes nothing.
    bool used = false;
    const tools::RowsRead read = call.readRows("SELECT idFiders FROM t_Schet WHERE idFiders = ?",
                                                      {tools::SqlValue(feeder)},
                                                      [&used](const tools::Statement&) { used = true; });
    if (read != tools::RowsRead::Done) return false;
    // Keeping a feeder that is still named is a success, not a failure.
    if (used) return true;
    struct Removal {
        const char* sql;
        const char* info;
        const char* error;
    };
    // Each statement has exactly one placeholder, the feeder, because all of them run with the
    // same bound list. The error text ends where the logged statement is appended.
    static const Removal removals[] = {
        {"DELETE FROM t_Fiders WHERE idFiders = ?", "Delete fider performed successfully when delete meter. idFider: ",
         "Delete fider attempt fault when delete meter. With SQL: "},
        {"DELETE FROM t_PortDescr WHERE idFiders = ?",
         "Delete from t_PortDescr performed successfully when delete meter. idFider: ",
         "Delete from t_PortDescr attempt fault when delete meter. With SQL: "},
        {"DELETE FROM t_SostavUSPD WHERE idFiders = ?",
         "Delete from t_SostavUspd performed successfully when delete meter. idFider: ",
         "Delete from t_SostavUSPD attempt fault when delete meter. With SQL: "},
    };
    bool removed = true;
    const std::vector<BoundColumn> bound{{"idFiders", tools::SqlValue(feeder)}};
    // runLogged stands left of && so that the remaining deletes still run, and log their outcome,
    // after one has failed.
    for (const Removal& r : removals)
        removed =
            runLogged(page, call, r.sql, bound, r.info + feeder, r.error + statementForLog(r.sql, bound)) && removed;
    return removed;
}
