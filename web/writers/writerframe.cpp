/*
 * Gives row writers their entry check, an open data base, INSERT text and a check of poll
 * settings. The two text checks differ from the others in sense: an empty pollSettingsFault means
 * success, while false or null from writerMayGo and openForWriter means stop.
 */
#include "writers/writerframe.h"

#include "logger.h"
#include "templates/dbcall.h"
#include "templates/replacement.h"
#include "writers/columnvalues.h"

bool writerMayGo(Replacement& page, const std::string& operation, bool logRefusal) {
    return page.writerRights(logRefusal ? operation + " attempt fault. Not enought rights" : "", "У вас нет прав!") &&
           page.hasParams();
}

std::unique_ptr<DbCall> openForWriter(Replacement& page, const std::string& operation, const char* cannotOpen) {
    auto call = std::make_unique<DbCall>(page.dbPath());
    if (call->open()) return call;
    page.log(operation + " attempt fault. Unable to open database file.", tools::MSG_ERROR);
    // Replaces whatever the page's result held.
    page.result() = cannotOpen;
    return nullptr;
}

// Table and column names go in as they are, so they must come from fixed spellings, and bound must
// not be empty. Columns idGR and Dr give "(idGR, Dr) VALUES (?, ?)".
std::string insertSql(const std::string& table, const std::vector<BoundColumn>& bound) {
    std::string columns, places;
    for (const BoundColumn& b : bound) {
        columns += (columns.empty() ? "" : ", ") + b.column;
        places += places.empty() ? "?" : ", ?";
    }
    return "INSERT INTO " + table + " (" + columns + ") VALUES (" + places + ")";
}

std::string pollSettingsFault(const Replacement& page) {
    const std::string meterFault = columnValueFault("t_schetextparam", "idSchet", page.param("idSchet"));
    if (!meterFault.empty()) return meterFault;
    for (const PollTable& table : kPollTables)
        for (const char* column : {"active", "deep", "period"}) {
            if (table.wholeMeter() && std::string(column) != "active") continue;
            // The parameter's name is the column followed by idTable, so the depth for d_multim is
            // read from "deep2".
            const std::string fault = columnValueFault("t_schetextparam", column, page.param(column + std::string(table.idTable)));
            if (!fault.empty()) return std::string("Таблица ") + table.dataTable + ". " + fault;
        }
    return "";
}
