/*
 * Runs the statements that follow a saved meter or port row, on a DbCall its caller has opened.
 * Values travel as BoundColumn lists in placeholder order, and where a failure is reported the
 * same list also fills in the logged SQL. Paired statements are chained with &&, so the second
 * runs only after the first succeeds, and a false result can mean that the first was already run.
 */
#include "writers/rowupdatefollowups.h"

#include <vector>

#include "logger.h"
#include "templates/dbcall.h"
#include "templates/formnumbers.h"
#include "templates/replacement.h"
#include "writers/feederlinks.h"
#include "writers/writerframe.h"
#include "writers/writtenstatement.h"

namespace {

// Appends the answer rather than assigning it, so text already in the page's result is kept.
void failed(Replacement& page, const std::string& operation, const std::string& sql,
            const std::vector<BoundColumn>& bound, const char* answer) {
    page.log(operation + " attempt fault. With SQL: " + statementForLog(sql, bound), tools::MSG_ERROR);
    page.result() += answer;
}

}  // namespace

bool update_SchetOnPort(Replacement& page, DbCall& call, const std::string& oldPort, const std::string& newPort,
                        const std::string& feeder) {
    const std::vector<BoundColumn> ofFeeder = {{"idFiders", tools::SqlValue(feeder)}};
    // Tested before oldPort, so "none" unlinks the feeder whatever port it had.
    if (newPort == "none")
        return execute(call, "DELETE FROM t_PortDescr WHERE idFiders = ?", ofFeeder) &&
               execute(call, "DELETE FROM t_SostavUSPD WHERE idFiders = ?", ofFeeder);
    const std::vector<BoundColumn> moved = {{"idPorts", tools::SqlValue(newPort)}, ofFeeder.front()};
    // oldPort only tells whether a link exists; the statement finds rows by feeder alone. With
    // oldPort "3" and newPort "7", the feeder's t_PortDescr rows get 7 and t_SostavUSPD is left as
    // it is.
    if (!oldPort.empty()) return execute(call, "UPDATE t_PortDescr SET idPorts = ? WHERE idFiders = ?", moved);
    return addPortDeskr(page, call, newPort, feeder) && addSostavUSPD(page, call, feeder);
}

bool changePortLinks(DbCall& call, const std::string& oldId, const std::string& newId) {
    if (oldId == newId) return true;
    // New number first, then old, as both statements place them.
    const std::vector<BoundColumn> ids = {{"idPorts", tools::SqlValue(newId)}, {"idPorts", tools::SqlValue(oldId)}};
    return execute(call, "UPDATE t_PortDescr SET idPorts = ? WHERE idPorts = ?", ids) &&
           execute(call, "UPDATE t_PortsTask SET idPort = ? WHERE idPort = ?", ids);
}

void changeFiderKoef(Replacement& page, DbCall& call, const std::string& meter, const std::string& ratio) {
    const char sql[] =
        "UPDATE t_Fiders SET ki_h = ?, ki_l = 1, ku_h = 1, ku_l = 1 WHERE idFiders = "
        "(SELECT idFiders FROM t_Schet WHERE idSchet = ?)";
    double number = 0;
    const bool isNumber = decimalValue(ratio, number);
    const std::vector<BoundColumn> bound = {{"ki_h", isNumber ? tools::SqlValue(number) : tools::SqlValue(ratio)},
                                            {"idSchet", tools::SqlValue(meter)}};
    // A ratio that does not parse never reaches the data base: the test stops before execute, and
    // the log shows the raw text as the value of ki_h. Nothing is returned, so the caller learns
    // of a failure only from the appended text.
    if (!isNumber || !execute(call, sql, bound))
        failed(page, "Update t_fiders", sql, bound, "Ошибка при изменении коэффициента в t_fiders!");
}

bool changeidSchetExt(Replacement& page, DbCall& call, const std::string& oldId, const std::string& newId) {
    if (oldId == newId) return true;
    const char sql[] = "UPDATE t_schetextparam SET idSchet = ? WHERE idSchet = ?";
    const std::vector<BoundColumn> bound = {{"idSchet", tools::SqlValue(newId)}, {"idSchet", tools::SqlValue(oldId)}};
    if (execute(call, sql, bound)) return true;
    failed(page, "Update t_schetextparam", sql, bound, "Ошибка при изменении t_schetextparam!");
    return false;
}
