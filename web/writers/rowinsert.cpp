#include "writers/rowinsert.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "http/weblogin.h"
#include "logger.h"
#include "templates/datetext.h"
#include "templates/dbcall.h"
#include "templates/formnumbers.h"
#include "templates/pagetexts.h"
#include "templates/querycells.h"
#include "templates/replacement.h"
#include "writers/columnvalues.h"
#include "writers/concentratorid.h"
#include "writers/feederlinks.h"
#include "writers/tablecolumns.h"
#include "writers/writerframe.h"

namespace {

const char kInserted[] = "Добавление выполненно успешно!";
const char kInsertFailed[] = "Ошибка при добавлении!";
// An alias form names group g as feeder kGroupBase + g.
constexpr long long kGroupBase = 1000000;

using Bound = std::vector<BoundColumn>;

// The values of the columns the insert sets itself.
std::string addedValue(const std::string& column, const std::string& feeder, const std::string& now) {
    if (column == "idFiders") return feeder;
    if (column == "modify_date" || column == "last_update") return now;
    return column == "EType" ? "1" : "0";
}

// The accepted parameters as columns with their stored values; false when a
// name is not accepted, a column is named twice or a value does not fit its
// column, and then fault names the field.
bool requestColumns(Replacement& page, DbCall& call, const TableColumns& entry, Bound& bound, std::string& fault) {
    std::set<std::string> named;
    for (const auto& [name, value] : page.params()) {
        if (isSkippedParameter(entry, name)) continue;
        const std::string column = acceptedColumn(call, entry, name);
        if (column.empty()) fault = notAFieldFault(name);
        else if (!named.insert(column).second) fault = "Поле " + column + " задано дважды.";
        else fault = columnValueFault(entry.table, column, value);
        std::string stored;
        if (!fault.empty() || !storedValue(entry.table, column, value, stored)) return false;
        bound.push_back({column, boundValue(entry.table, column, stored)});
    }
    return true;
}

// The meter form's ratio, which its new feeder keeps as ki_h.
std::string ratioFault(const std::string& text) {
    if (columnValueFault("t_Fiders", "ki_h", text).empty()) return "";
    return "Неверное значение поля Koef: ожидается число больше 0 и не больше 1000000.";
}

// Every feeder joins the new concentrator; a pair already there is skipped,
// a failed one logged without stopping the others. False when the feeders
// could not be read.
bool addConectUSPD(Replacement& page, DbCall& call, const std::string& concentrator) {
    std::vector<std::string> feeders;
    if (call.readRows("SELECT idFiders FROM t_Fiders", {}, [&feeders](const tools::Statement& row) {
            feeders.push_back(cellOrNull(row, 0));
        }) != tools::RowsRead::Done)
        return false;
    const std::string sql =
        "INSERT INTO t_SostavUSPD (idUSPD, idFiders) SELECT ?, ? WHERE NOT EXISTS "
        "(SELECT 1 FROM t_SostavUSPD WHERE idUSPD = ?1 AND idFiders = ?2)";
    for (const std::string& feeder : feeders) {
        const Bound pair{{"idUSPD", tools::SqlValue(concentrator)}, {"idFiders", tools::SqlValue(feeder)}};
        page.logOutcome(execute(call, sql, pair),
                        "Insert into t_SostavUSPD performed successfully when add SystemUSPD. idFiders: " + feeder,
                        "Insert into t_SostavUSPD attempt fault when add SystemUSPD. With SQL: " +
                            statementForLog(sql, pair));
    }
    return true;
}

// The new row's key as the data base stored it.
std::string lastKey(DbCall& call) { return call.text("SELECT last_insert_rowid()"); }

const char* const kAliasFields[] = {"objectalias", "fideralias", "idfiders"};

// Why the alias form cannot be stored, naming the field; empty with the
// three numbers of its fields when it can.
std::string aliasFault(const Replacement& page, long long (&numbers)[3]) {
    for (const auto& parameter : page.params())
        if (parameter.first != "ok" &&
            std::find(std::begin(kAliasFields), std::end(kAliasFields), parameter.first) == std::end(kAliasFields))
            return notAFieldFault(parameter.first);
    for (int i = 0; i < 3; ++i) {
        const std::string value = page.param(kAliasFields[i]);
        const std::string fault = columnValueFault("t_uppd", kAliasFields[i], value);
        if (!fault.empty() || !integerValue(value, numbers[i])) return fault;
    }
    return "";
}

// An alias of group g names it as feeder kGroupBase + g.
void insertAlias(Replacement& page, DbCall& call) {
    const std::string operation = "Insert into t_uppd";
    long long numbers[3] = {};
    const std::string fault = aliasFault(page, numbers);
    if (!fault.empty()) {
        page.log(operation + " attempt fault. " + fault, tools::MSG_ERROR);
        page.result() = std::string(kInsertFailed) + " " + fault;
        return;
    }
    const bool group = numbers[2] >= kGroupBase;
    const Bound bound{{"objectalias", tools::SqlValue(numbers[0])},
                      {"fideralias", tools::SqlValue(numbers[1])},
                      {"idfiders", tools::SqlValue(group ? numbers[2] - kGroupBase : numbers[2])},
                      {"isgroup", tools::SqlValue(group ? 1 : 0)}};
    const std::string sql = insertSql("t_uppd", bound);
    if (execute(call, sql, bound)) return;
    page.log(operation + " attempt fault. With SQL: " + statementForLog(sql, bound), tools::MSG_ERROR);
    page.result() = kInsertFailed;
}

// The answer to a stored meter: its poll settings form next, or the list.
std::string afterMeter(Replacement& page, const std::string& idSchet) {
    if (page.param("useextparam") == "0") return refreshRedirect("show_Schet.html");
    return refreshRedirect("add_Extparam_form.html?idSchet=" + htmlEscape(idSchet)) + "<!--";
}

// The insert of an accepted row in one transaction; the answer and log lines.
void insertRow(Replacement& page, DbCall& call, const std::string& table, const TableColumns& entry, Bound bound) {
    const std::string operation = "Insert into " + table;
    tools::DBMan::Transaction transaction(call.manager(), call.db(), tools::DBMan::Transaction::Mode::Immediate);
    if (!transaction.begun()) {
        page.log(operation + " attempt fault. Unable to begin transaction.", tools::MSG_ERROR);
        page.result() = kInsertFailed;
        return;
    }
    std::string feeder;
    bool linked = true;
    if (table == "t_Schet") {
        feeder = addConectSchet(page, call, page.param("idPorts"), page.param("Koef"), linked);
        if (feeder == "-1") {
            page.log(operation + " attempt fault. No fider.", tools::MSG_ERROR);
            page.result() = "Ошибка при добавлении! Нет фидера!";
            return;
        }
    }
    const std::string now = getCurentIntTime();
    for (const std::string& column : entry.setByInsert)
        bound.push_back({column, tools::SqlValue(addedValue(column, feeder, now))});
    const std::string sql = insertSql(table, bound);
    bool stored = linked && execute(call, sql, bound);
    const std::string key = stored ? lastKey(call) : "";
    if (stored && table == "t_SystemUSPD") {
        stored = changeAllidUSPD(call, "", key) && addConectUSPD(page, call, key);
    }
    // What was decided on a read that failed is not kept.
    stored = stored && call.failure() == tools::RowsRead::Done && transaction.commit();
    page.logStatement(stored, operation, statementForLog(sql, bound));
    // Steps logged as done before the failure were rolled back with it.
    if (!stored) page.log(operation + " undone as a whole.", tools::MSG_ERROR);
    if (!stored)
        page.result() = kInsertFailed;
    else
        page.result() = table == "t_Schet" ? afterMeter(page, key) : kInserted;
}

}  // namespace

void exec_insert(Replacement& page, const std::string& table) {
    const std::string operation = "Insert into " + table;
    if (!writerMayGo(page, operation)) return;
    const std::unique_ptr<DbCall> opened = openForWriter(page, operation, cERROR_OPEN_DB);
    if (!opened) return;
    DbCall& call = *opened;
    if (table == "t_uppd") return insertAlias(page, call);
    const TableColumns* entry = tableColumns(table);
    Bound bound;
    std::string fault;
    if (!entry) {
        page.log(operation + " attempt fault. The table is not written here.", tools::MSG_ERROR);
        page.result() = kInsertFailed;
        return;
    }
    if (requestColumns(page, call, *entry, bound, fault) && table == "t_Schet")
        fault = ratioFault(page.param("Koef")) + meterPortFault(call, page.param("idPorts"));
    // A column or port not found by a read that failed is no fault of the form.
    if (reportFailedRead(page, call, kInsertFailed, operation + " attempt fault. Unable to read the data base."))
        return;
    if (!fault.empty()) {
        page.log(operation + " attempt fault. " + fault, tools::MSG_ERROR);
        page.result() = std::string(kInsertFailed) + " " + fault;
        return;
    }
    insertRow(page, call, table, *entry, bound);
}

void insert_SchetExtparam(Replacement& page) {
    const std::string operation = "Insert into t_schetextparam";
    if (!writerMayGo(page, operation)) return;
    const std::unique_ptr<DbCall> opened = openForWriter(page, operation, cERROR_OPEN_DB);
    if (!opened) return;
    DbCall& call = *opened;
    const std::string fault = pollSettingsFault(page);
    if (!fault.empty()) {
        page.log(operation + " attempt fault. " + fault, tools::MSG_ERROR);
        page.result() = std::string(kInsertFailed) + " " + fault;
        return;
    }
    const std::string meter = page.param("idSchet");
    page.logChange(operation + ". idSchet: " + loggableUserName(meter), tools::MSG_INFO);
    const std::string sql =
        "INSERT INTO t_schetextparam (idschet, idtable, active, deep, period) VALUES (?, ?, ?, ?, ?)";
    for (const PollTable& row : kPollTables) {
        const std::string n = row.idTable;
        const bool whole = row.wholeMeter();
        const Bound bound{{"idschet", tools::SqlValue(meter)},
                          {"idtable", tools::SqlValue(n)},
                          {"active", tools::SqlValue(page.param("active" + n))},
                          {"deep", tools::SqlValue(whole ? "0" : page.param("deep" + n))},
                          {"period", tools::SqlValue(whole ? "0" : page.param("period" + n))}};
        if (execute(call, sql, bound)) continue;
        page.log(operation + " attempt fault. With SQL: " + statementForLog(sql, bound), tools::MSG_ERROR);
        page.result() += std::string("Ошибка при добавлении для таблицы ") + row.dataTable + "!<br>";
    }
    page.result() += "Добавление выполнено";
}

void registerRowInsertTokens(PageHandlers& handlers) {
    handlers.wholeTokens.emplace("insert_SchetExtparam", insert_SchetExtparam);
    handlers.commands.emplace("exec_insert", exec_insert);
}
