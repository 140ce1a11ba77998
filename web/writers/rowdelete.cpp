/*
 * Carries out two kinds of deletion requested from a web page. exec_delete removes one
 * configuration row: the table name decides between a match on three integer columns and a match
 * on the table's own key, and the keyed path takes dependent rows along inside one transaction.
 * delDataSchet clears a feeder's collected data for a period, table by table, so a failure in one
 * table leaves the others' deletes in place. Both ask writerMayGo before opening the data base,
 * and both report through page, as result text and log lines.
 */
#include "writers/rowdelete.h"

#include <iostream>

#include "logger.h"
#include "profilechannels.h"
#include "templates/datetext.h"
#include "templates/dbcall.h"
#include "templates/formnumbers.h"
#include "templates/replacement.h"
#include "utils.h"
#include "writers/columnvalues.h"
#include "writers/feederlinks.h"
#include "writers/tablecolumns.h"
#include "writers/writerframe.h"

namespace {

const char kDeleted[] = "Запись удалена успешно!";
const char kDeleteFailed[] = "Ошибка при удалении!";
const char kCannotOpen[] = "Не возможно открыть файл базы данных!";

using Bound = std::vector<BoundColumn>;

// A follow-up delete, logged on its own; false when it failed.
bool removeLinked(Replacement& page, DbCall& call, const std::string& sql, const BoundColumn& key,
                  const std::string& info, const std::string& error) {
    const Bound bound{key};
    const bool done = execute(call, sql, bound);
    // The key's value is appended straight to info, so callers end that text with "=" or ": "; the
    // failure line carries the whole statement instead.
    page.logOutcome(done, info + key.value.text(), error + statementForLog(sql, bound));
    return done;
}

// The rows that go with a deleted row of table; false when one failed.
bool removeDependents(Replacement& page, DbCall& call, const std::string& table, const std::string& key,
                      const std::string& feeder) {
    // Each table returns from its own branch. Any false makes deleteRow skip the commit, so the
    // main row stays as well.
    if (table == "t_SystemUSPD")
        return removeLinked(page, call, "DELETE FROM t_SostavUSPD WHERE idUSPD = ?", {"idUSPD", tools::SqlValue(key)},
                            "Delete from t_SostavUSPD performed successfully where idUSPD=",
                            "Delete from t_SostavUSPD attempt fault when delete SystemUSPD. With SQL: ");
    // A port's poll windows go too: a new port given the free number must not inherit them.
    if (table == "t_Ports")
        return removeLinked(page, call, "DELETE FROM t_PortDescr WHERE idPorts = ?", {"idPorts", tools::SqlValue(key)},
                            "Delete from t_PortDescr performed successfully when delete port. idPorts: ",
                            "Delete from t_PortDescr attempt fault when delete port. With SQL: ") &&
               removeLinked(page, call, "DELETE FROM t_PortsTask WHERE idPort = ?", {"idPort", tools::SqlValue(key)},
                            "Delete from t_PortsTask performed successfully when delete port. idPort: ",
                            "Delete from t_PortsTask attempt fault when delete port. With SQL: ");
    // Tables other than the three handled here have no dependent rows to remove, which counts as
    // success.
    if (table != "t_Schet") return true;
    // An empty feeder means the meter's row named none, so there is nothing to remove. The outcome
    // is kept rather than returned at once, so the poll settings delete below is still tried and
    // logged even when delFider failed.
    const bool feederGone = feeder.empty() || delFider(page, call, feeder);
    return removeLinked(page, call, "DELETE FROM t_schetextparam WHERE idSchet = ?", {"idSchet", tools::SqlValue(key)},
                        "Delete from t_schetextparam performed successfully where idSchet=",
                        "Delete from t_schetextparam attempt fault. With SQL: ") &&
           feederGone;
}

// A row of t_uppd or gr_sostav chosen by three integer parameters.
void deleteByIntegers(Replacement& page, DbCall& call, const std::string& table,
                      const std::vector<std::pair<std::string, std::string>>& columns) {
    Bound bound;
    std::string where;
    bool numbers = true;
    for (const auto& [column, parameter] : columns) {
        long long value = 0;
        // integerValue stands before && so that it runs for every parameter even after one has
        // failed. All three columns then reach bound and where, and the logged statement is
        // complete.
        numbers = integerValue(page.param(parameter), value) && numbers;
        bound.push_back({column, tools::SqlValue(value)});
        where += (where.empty() ? "" : " AND ") + column + " = ?";
    }
    // For gr_sostav this gives "DELETE FROM gr_sostav WHERE idGR = ? AND idfiders = ? AND dr = ?",
    // with the values bound in the same order.
    const std::string sql = "DELETE FROM " + table + " WHERE " + where;
    if (table == "t_uppd") std::cout << "query = " << statementForLog(sql, bound) << std::endl;
    // One parameter that is not an integer keeps the statement from running at all; it is still
    // logged, as failed.
    const bool deleted = numbers && execute(call, sql, bound);
    page.logStatement(deleted, "Delete from " + table, statementForLog(sql, bound));
    page.result() = deleted ? kDeleted : kDeleteFailed;
}

void deleteRow(Replacement& page, DbCall& call, const std::string& table) {
    const TableColumns* entry = tableColumns(table);
    // A table that tableColumns does not know gets an empty key column, hence an empty key, and
    // the delete below is skipped. This matters because the table name is joined into the SQL as
    // text.
    const std::string keyColumn = entry ? entry->key : "";
    const std::string key = keyColumn.empty() ? "" : page.param(keyColumn);
    // With no key column the text becomes "WHERE ? = ?". That form is only ever logged, never
    // executed, because key is then empty too.
    const std::string sql = "DELETE FROM " + table + " WHERE " + (keyColumn.empty() ? "?" : keyColumn) + " = ?";
    const Bound bound{{keyColumn, tools::SqlValue(key)}};
    const std::string operation = "Delete from " + table;
    bool deleted = false;
    // Only the table's own key names the row: without it nothing is deleted.
    if (!key.empty()) {
        // Immediate mode takes SQLite's write lock at the start, so no other connection can change
        // the meter's feeder between the read and the deletes. The feeder has to be read first,
        // since it is stored in the very row that execute removes.
        tools::DBMan::Transaction transaction(call.manager(), call.db(), tools::DBMan::Transaction::Mode::Immediate);
        const std::string feeder =
            table == "t_Schet" && transaction.begun()
                ? call.text("SELECT idFiders FROM t_Schet WHERE idSchet = ?", {tools::SqlValue(key)})
                : "";
        // What was decided on a read that failed (a meter's feeder) is not kept.
        deleted = transaction.begun() && execute(call, sql, bound) &&
                  removeDependents(page, call, table, key, feeder) &&
                  call.failure() == tools::RowsRead::Done && transaction.commit();
    }
    page.logStatement(deleted, operation, statementForLog(sql, bound));
    // Steps logged as done before the failure were rolled back with it.
    if (!deleted && !key.empty()) page.log(operation + " undone as a whole.", tools::MSG_ERROR);
    page.result() = deleted ? kDeleted : kDeleteFailed;
    reportFailedRead(page, call, kDeleteFailed, operation + " attempt fault. Unable to read the data base.");
}

// A bound of the data deletion: Unix seconds, or a DD.MM.YYYY date taken
// from its first second (start) or through its last second (end).
bool periodBound(const std::string& text, bool end, long long& time) {
    // Plain numbers must be tried first: 1700000000 has ten characters, just like a DD.MM.YYYY
    // date. A number is taken exactly as given, also as an end.
    if (integerValue(text, time)) return true;
    std::string seconds;
    // The date goes through the same conversion as the meter's dt_start column, which yields the
    // seconds as text to be parsed again.
    if (text.size() != 10 || !storedValue("t_Schet", "dt_start", text, seconds) || !integerValue(seconds, time)) return false;
    // An end of 05.03.2024 becomes the second before 06.03.2024 begins, so the "<=" comparison in
    // delDataSchet covers the whole day.
    if (end) time = tools::Converter::AddDay(time) - 1;
    return true;
}

}  // namespace

void exec_delete(Replacement& page, const std::string& table) {
    const std::string operation = "Delete from " + table;
    if (!writerMayGo(page, operation)) return;
    const std::unique_ptr<DbCall> opened = openForWriter(page, operation, kCannotOpen);
    if (!opened) return;
    DbCall& call = *opened;
    // Rows of these two tables are identified by three columns together. Each pair holds the
    // column name, then the request parameter, whose spelling can differ, as in dr and Dr.
    if (table == "t_uppd")
        deleteByIntegers(page, call, table,
                         {{"idfiders", "idfiders"}, {"objectalias", "objectalias"}, {"isgroup", "isgroup"}});
    else if (table == "gr_sostav")
        deleteByIntegers(page, call, table, {{"idGR", "idGR"}, {"idfiders", "idFiders"}, {"dr", "Dr"}});
    else
        deleteRow(page, call, table);
}

void delDataSchet(Replacement& page) {
    const std::string operation = "Delete data from meter";
    if (!writerMayGo(page, operation, false)) return;
    const std::string feeder = page.param("idFiders");
    const std::string start = page.param("dt_start");
    const std::string end = page.param("dt_end");
    // dt_end may be left out; the delete then has no upper bound and takes everything from
    // dt_start on.
    if (feeder.empty() || start.empty()) {
        page.log("Delete data from meter attempt fault. No required parameters.", tools::MSG_ERROR);
        page.result() = kDeleteFailed;
        return;
    }
    long long feederNumber = 0, from = 0, to = 0;
    // Both bounds are parsed before the data base is opened, so an unreadable one deletes nothing.
    // A start later than the end is not refused: it matches no rows and the total is 0.
    if (!integerValue(feeder, feederNumber) || !periodBound(start, false, from) ||
        (!end.empty() && !periodBound(end, true, to))) {
        page.log("Delete data from meter attempt fault. Feeder or period not understood.", tools::MSG_ERROR);
        page.result() = kDeleteFailed;
        return;
    }
    const std::unique_ptr<DbCall> opened = openForWriter(page, operation, kCannotOpen);
    if (!opened) return;
    DbCall& call = *opened;
    page.logChange("Delete data from meter. idFider: " + feeder, tools::MSG_INFO);
    // The feeder's rows of a table, its time bounds to follow: the profile's
    // channel by channel (profilechannels.h).
    struct FeederRows {
        const char* table;
        const char* time;
        const char* of;
        const char* close;
    };
    // In every entry the feeder is the first placeholder and the time bounds are added after it,
    // so one binding order serves all four. The d_GR text leaves its subquery open so that the
    // bounds land inside it, and its close supplies the missing parenthesis.
    static const FeederRows tables[] = {
        {"d_multim", "dt", "DELETE FROM d_multim WHERE idFiders = ?", ""},
        {"d_GR", "DT",
         "DELETE FROM d_GR WHERE rowid IN (WITH RECURSIVE " KESTROVA_PROFILE_CHANNELS(
             "SELECT ? AS feeder") " SELECT d_GR.rowid FROM channels JOIN d_GR ON idFiders IS feeder AND Dr IS channel",
         ")"},
        {"d_AUTOREAD", "DT", "DELETE FROM d_AUTOREAD WHERE idFiders = ?", ""},
        {"d_Jurnal", "dt", "DELETE FROM d_Jurnal WHERE idFiders = ?", ""}};
    long long total = 0;
    // With an end given, d_multim's statement grows to "DELETE FROM d_multim WHERE idFiders = ?
    // AND dt >= ? AND dt <= ?", bound to feederNumber, from and to.
    for (const auto& [table, time, of, close] : tables) {
        const std::string column = time;
        std::string sql = std::string(of) + " AND " + column + " >= ?";
        Bound bound{{"idFiders", tools::SqlValue(feederNumber)}, {column, tools::SqlValue(from)}};
        if (!end.empty()) {
            sql += " AND " + column + " <= ?";
            bound.push_back({column, tools::SqlValue(to)});
        }
        sql += close;
        if (!execute(call, sql, bound)) {
            page.log(
                std::string("Delete data from ") + table + " attempt fault. With SQL: " + statementForLog(sql, bound),
                tools::MSG_ERROR);
            page.result() += std::string("Ошибка при удалении данных ") + table + "<br>";
            continue;
        }
        // SQLite's changes() describes the latest completed write on this connection, so it must
        // be read before another statement writes. A count that cannot be read adds 0 to the
        // total, though the rows are gone.
        const int rows = call.lookUp(call.manager().getInt(call.db(), "SELECT changes()")).valueOr(0);
        total += rows;
        page.logChange(std::string("Delete data from ") + table + " performed successfully. Rows: " +
                           std::to_string(rows),
                       tools::MSG_INFO);
    }
    // Appended rather than assigned, so the messages about tables that failed stay in front of the
    // total, which counts only deletes that ran.
    page.result() += "Данные удалены! Удалено записей: " + std::to_string(total);
}

// exec_delete goes among the commands because it takes a table name besides the page; delDataSchet
// needs the page alone.
void registerRowDeleteTokens(PageHandlers& handlers) {
    handlers.wholeTokens.emplace("exec_deleteDataSchet", delDataSchet);
    handlers.commands.emplace("exec_delete", exec_delete);
}
