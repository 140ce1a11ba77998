/*
 * Shows and saves two small edit forms, one for a feeder's alias in t_uppd and one for the sign of
 * a gr_sostav row. A show handler finds its row by the request's key, prints it as a table with
 * one editable field and puts the key into hidden fields. The matching exec handler reads those
 * fields back and hands them to saveRow, which checks the values, opens the data base and writes.
 * The hidden names therefore have to agree with the parameters that the exec handler asks for.
 */
#include "config/aliasforms.h"

#include "config/configtables.h"
#include "logger.h"
#include "templates/dbcall.h"
#include "templates/directions.h"
#include "templates/pagetexts.h"
#include "templates/querycells.h"
#include "templates/replacement.h"
#include "utils.h"
#include "writers/columnvalues.h"

namespace {

const char kMeterCaption[] = "<tr><td>Порядковый № - Тип - Серийный № счетчика:</td><td align=right>\n";
const char kCellEnd[] = "</td></td></tr>\n";

std::string hiddenAliasField(const std::string& name, const std::string& value) {
    return "<input type=\"hidden\" name=\"" + name + "\" value=\"" + htmlEscape(value) + "\"size=20>";
}

// With stored "-1" the "-" option is selected. A stored value that is neither "1" nor "-1" selects
// none, and the browser then shows the first option, "+".
std::string signOption(const char* value, const char* label, const std::string& stored) {
    return std::string("<option value=\"") + value + "\"" + (stored == value ? "selected" : "") + ">" + label +
           "</option>";
}

// One column of the alias form's row.
void aliasCell(const std::string& column, const std::string& value, const std::string& objectAlias,
               std::string& meter, std::string& html) {
    if (sameColumn(column, "objectalias")) {
        html += "<tr><td>Псевдоним обьекта:</td><td align=right>\n" + htmlEscape(objectAlias) + kCellEnd;
    } else if (sameColumn(column, "idSchet") || sameColumn(column, "NameTypeSchet")) {
        // The meter's text is gathered over several columns: idSchet 12, type T1 and Serial 345
        // give "12 - T1 - 345". This works only if the query selects Serial after the other two.
        // The parts stay raw here because the whole is escaped once at Serial.
        meter += value + " - ";
    } else if (sameColumn(column, "Serial")) {
        html += kMeterCaption + htmlEscape(meter + value) + kCellEnd;
        meter.clear();
    } else if (sameColumn(column, "idFiders")) {
        html += "<tr><td>№ группы:</td><td align=right>\n Группа " + htmlEscape(value) + kCellEnd;
    } else if (sameColumn(column, "FiderAlias")) {
        html += "<tr><td>Псевдоним:</td><td align=right>\n<input type=\"text\" name=\"FiderAlias\" value=\"" +
                htmlEscape(value) + "\" size=23 maxlength=20></td></tr>\n";
    }
}

// One column of the group form's row.
std::string groupCell(DbCall& call, const tools::Statement& row, int c, const std::string& group,
                      const std::string& feeder, const std::string& direction) {
    // Group, feeder and direction are shown from the request, by which the row was selected; only
    // the sign is read from the row. Columns without a branch add nothing to the form.
    const std::string column = row.columnName(c);
    if (sameColumn(column, "idGR"))
        return "<tr><td>Номер группы:</td><td align=right>\n" + htmlEscape(group) + kCellEnd;
    if (sameColumn(column, "idFiders")) return kMeterCaption + htmlEscape(meterOfFeeder(call, feeder)) + kCellEnd;
    if (sameColumn(column, "Dr"))
        return "<tr><td>Направление:</td><td align=right>\n" +
               directionName(tools::Converter::GetInt32s(direction)) + kCellEnd;
    if (!sameColumn(column, "znak")) return "";
    const std::string sign = cellOrNull(row, c);
    return "<tr><td>Знак:</td><td align=right>\n <select name=\"znak\" size=1>" + signOption("1", "+", sign) +
           signOption("-1", "-", sign) + "</select>\n </td></tr>";
}

// The frame of both savers: rights, parameters, values, data base, outcome.
// The bound values are checked by the kinds of their table's columns.
void saveRow(Replacement& page, const std::string& operation, const std::string& table, const std::string& sql,
             const std::vector<BoundColumn>& bound) {
    if (!page.writerRights(operation + " attempt fault. Not enought rights.", "Нет прав!")) return;
    if (!page.hasParams()) return;
    // The key values of the WHERE are checked as well as the new one, and the first fault ends the
    // save before the data base is opened.
    for (const BoundColumn& value : bound) {
        const std::string fault = columnValueFault(table, value.column, value.value.text());
        if (fault.empty()) continue;
        page.log(operation + " attempt fault. " + fault, tools::MSG_ERROR);
        page.result() = "Ошибка при сохранении записи в " + table + "! " + fault;
        return;
    }
    DbCall call(page.dbPath());
    if (!call.open()) {
        page.log(operation + " attempt fault. Unable to open database file.", tools::MSG_ERROR);
        page.result() = cERROR_OPEN_DB;
        return;
    }
    // The question marks in the SQL have no names, so a caller has to list bound in the order in
    // which they stand.
    page.result() = page.write(call, operation, sql, bound) ? "Запись в " + table + " сохранена успешно!"
                                                            : "Ошибка при сохранении записи в " + table + "!";
}

}  // namespace

void showUpdateForm_tUPPD(Replacement& page) {
    DbCall call(page.dbPath());
    if (!call.open()) {
        page.result() = cERROR_OPEN_DB;
        return;
    }
    const std::string alias = page.param("objectalias");
    const std::string feeder = page.param("idfiders");
    const std::string group = page.param("isgroup");
    // Only "0" picks the meter query; every other value, an empty one too, picks the group query.
    // A feeder without a meter gives no row in the first, since the join needs one.
    const std::string sql =
        group == "0"
            ? "SELECT u.ObjectAlias, t.idSchet, s.NameTypeSchet, t.Serial, u.FiderAlias FROM t_uppd u, t_schet t, "
              "sp_typeschet s WHERE u.idfiders = t.idfiders AND s.idtypeschet = t.idtypeschet AND u.objectalias = ? "
              "AND u.idfiders = ? AND u.isgroup = 0"
            : "SELECT ObjectAlias, idFiders, FiderAlias FROM t_uppd WHERE objectalias = ? AND idfiders = ? AND "
              "isgroup = 1";
    std::string& html = page.result();
    html = "<table border=1>";
    bool found = false;
    call.readRows(sql, {tools::SqlValue(alias), tools::SqlValue(feeder)}, [&](const tools::Statement& row) {
        // A feeder with several meters gives several rows; the form edits one alias, so only the
        // first is shown.
        if (found) return;
        found = true;
        std::string meter;
        for (int c = 0; c < row.columnCount(); ++c)
            aliasCell(row.columnName(c), cellOrNull(row, c), alias, meter, html);
    });
    // The key fields are named objalias and idfider, not objectalias and idfiders as in the
    // request that opened the form; execUpdateForm_tUPPD reads these names. They are written even
    // if no row was found.
    html += "</table>\n" + hiddenAliasField("objalias", alias) + hiddenAliasField("idfider", feeder) + "<br>" +
            hiddenAliasField("isgroup", group) + "<br>";
    reportFailedRead(page, call, cERROR_READ_DB, "Error reading table t_uppd.");
}

void showUpdateForm_grSostav(Replacement& page) {
    DbCall call(page.dbPath());
    if (!call.open()) {
        page.result() = cERROR_OPEN_DB;
        return;
    }
    const std::string group = page.param("idGR");
    const std::string feeder = page.param("idFiders");
    const std::string direction = page.param("Dr");
    std::string& html = page.result();
    html = "<table border=1>";
    bool found = false;
    // The star leaves the column order to the table; groupCell goes by name, so the order only
    // decides how the form's lines are arranged.
    call.readRows("SELECT * FROM gr_sostav WHERE idGR = ? AND idFiders = ? AND Dr = ?",
                  {tools::SqlValue(group), tools::SqlValue(feeder), tools::SqlValue(direction)},
                  [&](const tools::Statement& row) {
                      if (found) return;
                      found = true;
                      for (int c = 0; c < row.columnCount(); ++c) html += groupCell(call, row, c, group, feeder, direction);
                  });
    html += "</table>\n" + hiddenAliasField("Dr", direction) + hiddenAliasField("idGR", group) + hiddenAliasField("idFider", feeder) +
            "<br>";
    reportFailedRead(page, call, cERROR_READ_DB, "Error reading table gr_sostav.");
}

void execUpdateForm_tUPPD(Replacement& page) {
    // FiderAlias alone is changed; the other three values name the row.
    saveRow(page, "Update t_uppd table", "t_uppd",
            "UPDATE t_uppd SET FiderAlias = ? WHERE objectalias = ? AND idfiders = ? AND isgroup = ?",
            {{"FiderAlias", tools::SqlValue(page.param("FiderAlias"))},
             {"objectalias", tools::SqlValue(page.param("objalias"))},
             {"idfiders", tools::SqlValue(page.param("idfider"))},
             {"isgroup", tools::SqlValue(page.param("isgroup"))}});
}

void execUpdateForm_grSostav(Replacement& page) {
    saveRow(page, "Update gr_sostav table", "gr_sostav",
            "UPDATE gr_sostav SET znak = ? WHERE idGR = ? AND idfiders = ? AND Dr = ?",
            {{"znak", tools::SqlValue(page.param("znak"))},
             {"idGR", tools::SqlValue(page.param("idGR"))},
             {"idfiders", tools::SqlValue(page.param("idFider"))},
             {"Dr", tools::SqlValue(page.param("Dr"))}});
}

void registerAliasFormTokens(PageHandlers& handlers) {
    // Each handler gets only the page, so its key has to come from the request's parameters.
    handlers.wholeTokens.insert({
        {"show_update t_UPPD", showUpdateForm_tUPPD},
        {"exec_update_t_UPPD", execUpdateForm_tUPPD},
        {"show_update gr_sostav", showUpdateForm_grSostav},
        {"exec_update_gr_sostav", execUpdateForm_grSostav},
    });
}
