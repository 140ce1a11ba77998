/*
 * Writes one meter's poll settings into t_schetextparam, with one UPDATE per entry of kPollTables.
 * writerMayGo, openForWriter and pollSettingsFault can each end the request before the first
 * UPDATE, so a refused request changes no row. For each table, assignments picks the columns and
 * statement turns that list into SQL whose placeholders follow the same order.
 */
#include "config/extparamupdate.h"

#include <memory>
#include <string>
#include <vector>

#include "http/weblogin.h"
#include "logger.h"
#include "templates/dbcall.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"
#include "writers/writerframe.h"
#include "writers/writtenstatement.h"

namespace {

const char kOperation[] = "Update t_schetextparam";

// The row's assignments; a period the request does not carry (the form has
// no field for it) keeps the stored one.
std::vector<BoundColumn> assignments(const Replacement& page, const PollTable& table) {
    const std::string suffix = table.idTable;
    std::vector<BoundColumn> set = {{"active", tools::SqlValue(page.param("active" + suffix))}};
    if (table.wholeMeter()) return set;
    set.push_back({"deep", tools::SqlValue(page.param("deep" + suffix))});
    if (page.params().count("period" + suffix)) set.push_back({"period", tools::SqlValue(page.param("period" + suffix))});
    return set;
}

// With active and deep in the set the text is UPDATE t_schetextparam SET active = ?, deep = ?
// WHERE idSchet = ? AND idTable = ?. Column names go in as plain text, so they must be literals,
// as those from assignments are.
std::string statement(const std::vector<BoundColumn>& set) {
    std::string sql = "UPDATE t_schetextparam SET ";
    for (size_t i = 0; i < set.size(); ++i) sql += (i ? ", " : "") + set[i].column + " = ?";
    return sql + " WHERE idSchet = ? AND idTable = ?";
}

}  // namespace

void update_SchetExtparam(Replacement& page) {
    if (!writerMayGo(page, kOperation)) return;
    std::unique_ptr<DbCall> call = openForWriter(page, kOperation, cERROR_OPEN_DB);
    if (!call) return;
    const std::string fault = pollSettingsFault(page);
    if (!fault.empty()) {
        page.log(std::string(kOperation) + " attempt fault. " + fault, tools::MSG_ERROR);
        page.result() = "Ошибка при редактировании! " + fault;
        return;
    }
    const std::string meter = page.param("idSchet");
    page.logChange(std::string(kOperation) + ". idSchet: " + loggableUserName(meter), tools::MSG_INFO);
    for (const PollTable& table : kPollTables) {
        std::vector<BoundColumn> bound = assignments(page, table);
        const std::string sql = statement(bound);
        // The two WHERE values must follow the assignments in this order, since the placeholders
        // are filled by position.
        bound.push_back({"idSchet", tools::SqlValue(meter)});
        bound.push_back({"idTable", tools::SqlValue(table.idTable)});
        // A table that fails is logged and named on the page, and the loop goes on to the next.
        if (execute(*call, sql, bound)) continue;
        page.log(std::string(kOperation) + " attempt fault. With SQL: " + statementForLog(sql, bound), tools::MSG_ERROR);
        page.result() += std::string("Ошибка при редактировании для таблицы ") + table.dataTable + "!<br>";
    }
    page.result() += "Редактирование выполнено";
}

void registerExtparamUpdateTokens(PageHandlers& handlers) {
    handlers.wholeTokens.emplace("exec_update_extparam", update_SchetExtparam);
}
