/*
 * Shows the rows of t_SysParam as HTML table rows and stores a new value for a single type-3 row.
 * Both display handlers pass a SELECT and a row formatter to appendRows; the formatters address
 * cells by position, so a SELECT's column order and its formatter must change together. An update
 * runs from exec_updateSysParam, which checks rights and opens the data base, to storeValue, which
 * checks and writes in one transaction and hands the reason for a refused value back through its
 * fault argument.
 */
#include "config/sysparampage.h"

#include <functional>
#include <memory>

#include "logger.h"
#include "templates/dbcall.h"
#include "templates/formnumbers.h"
#include "templates/pagetexts.h"
#include "templates/querycells.h"
#include "templates/replacement.h"
#include "writers/columnvalues.h"
#include "writers/writerframe.h"

namespace {

const char kOperation[] = "Update system parameters";
const char kSaveFailed[] = "Ошибка при сохранении параметра!";
const char kReadError[] = "Ошибка чтения таблицы параметров. Возможно таблица повреждена.";

using RowText = std::function<std::string(const tools::Statement&)>;

// Parameters the programs read as a number of days; the others stay free text.
struct DaysParameter {
    const char* name;
    // Both bounds are inclusive.
    long long min;
    long long max;
};
const DaysParameter kDaysParameters[] = {
    {"DATABASE_DEEP", 0, 36500}, {"LOGS_DEEP", 1, 3650}, {"DEFAULT_REQUEST_DEEP", 0, 3650}};

// Why the value does not fit the named parameter; empty when it does.
std::string valueFault(const std::string& name, const std::string& value) {
    // The column's general check comes first, so its message wins over the range message below.
    const std::string textFault = columnValueFault("t_SysParam", "Val", value);
    if (!textFault.empty()) return textFault;
    for (const DaysParameter& days : kDaysParameters) {
        long long number = 0;
        // An entry is passed over when the name differs or the value is an integer within the
        // bounds; number is compared only after integerValue succeeded. LOGS_DEEP with "0" fails
        // the minimum of 1 and gets the message, while DATABASE_DEEP accepts "0".
        if (name != days.name || (integerValue(value, number) && number >= days.min && number <= days.max)) continue;
        return std::string("Неверное значение параметра ") + days.name + ": ожидается целое число от " +
               std::to_string(days.min) + " до " + std::to_string(days.max) + ".";
    }
    return "";
}

// A shown cell: NULL reads "NULL" (cellOrNull), an empty text "-".
std::string cell(const tools::Statement& query, int column) {
    const std::string text = cellOrNull(query, column);
    return "<td><font size=2>" + htmlEscape(text.empty() ? "-" : text) + "</font></td>";
}

// Rows gather in a local string and join the result only after a complete read, so a read that
// breaks off midway shows the error text and no partial table. Errors replace the result, success
// adds to it.
void appendRows(Replacement& page, const char* sql, const RowText& row) {
    DbCall call(page.dbPath());
    if (!call.open()) {
        page.result() = cERROR_OPEN_DB;
        return;
    }
    std::string rows;
    const tools::RowsRead read =
        call.readRows(sql, {}, [&](const tools::Statement& query) { rows += row(query); });
    if (read != tools::RowsRead::Done) {
        page.result() = failedReadText(read, kReadError);
        logFailedRead(page, read, "Error reading table t_SysParam.");
        return;
    }
    page.result() += rows;
}

// The text field holds the value as stored (no "-" for an empty one), so a
// value sent back unchanged stays what it was.
std::string editRow(const tools::Statement& query, bool withButton) {
    // Each row is a form of its own, so a submit sends one idParam with its one Val. The browser's
    // limit of 8 characters does not bind the server, where valueFault decides.
    return "<tr><form ACTION=\"update_sysparam3.html\" METHOD=GET>" + cell(query, 1) +
           "<td><font size=2><input type=\"hidden\" name=\"idParam\" value=\"" + htmlEscape(cellOrNull(query, 0)) +
           "\" size=10><input type=\"text\" name=\"Val\" value=\"" + htmlEscape(cellOrNull(query, 2)) +
           "\"size=8 maxlength=8>" +
           (withButton ? "<input type=\"submit\" value=\"Применить\" name=\"ok\"></font></td>" : "</font></td>") +
           cell(query, 3) + "</tr></form>\n";
}

// Only a type-3 row may change, whatever a crafted request names; the
// check and the update share one transaction. A value refused for its
// parameter leaves the reason in fault.
bool storeValue(Replacement& page, DbCall& call, std::string& fault) {
    const RequestParams& params = page.params();
    // Only presence is tested here: a Val that is present but empty goes on to valueFault.
    if (!params.count("idParam") || !params.count("Val")) {
        page.log(std::string(kOperation) + " attempt fault. The request lacks idParam or Val.", tools::MSG_ERROR);
        return false;
    }
    // Begun before the reads, so the row that is checked is the row that is updated. None of the
    // returns before commit() commits anything.
    tools::DBMan::Transaction transaction(call.manager(), call.db(), tools::DBMan::Transaction::Mode::Immediate);
    if (!transaction.begun()) {
        page.log(std::string(kOperation) + " attempt fault. Unable to begin a transaction.", tools::MSG_ERROR);
        return false;
    }
    // The request's id reaches the statements as a bound value and is not joined into their text.
    const tools::SqlValue id(page.param("idParam"));
    const std::string type = call.text("SELECT ParamType FROM t_SysParam WHERE idParam = ?", {id});
    const std::string name = call.text("SELECT ParamName FROM t_SysParam WHERE idParam = ?", {id});
    // A read that failed is no missing parameter: the caller says what it was.
    if (call.failure() != tools::RowsRead::Done) return false;
    // The type arrives as text, hence the comparison with a string. fault stays empty here, so the
    // page shows just the general failure text and the log has the detail.
    if (type != "3") {
        page.log(std::string(kOperation) + " attempt fault. No editable parameter has this idParam.",
                 tools::MSG_ERROR);
        return false;
    }
    // The name read from the table picks the range to check, as the request identifies the
    // parameter by id alone.
    fault = valueFault(name, page.param("Val"));
    if (!fault.empty()) {
        page.log(std::string(kOperation) + " attempt fault. " + fault, tools::MSG_ERROR);
        return false;
    }
    // The type is tested again in the WHERE clause, so the statement by itself cannot touch a row
    // of another type. The values are listed in the order of the two placeholders.
    if (!page.write(call, kOperation, "UPDATE t_SysParam SET Val = ? WHERE idParam = ? AND ParamType = 3",
                    {{"Val", tools::SqlValue(page.param("Val"))}, {"idParam", id}}))
        return false;
    // The write counts as saved only once the commit has succeeded.
    if (transaction.commit()) return true;
    page.log(std::string(kOperation) + " attempt fault. The change was not committed.", tools::MSG_ERROR);
    return false;
}

}  // namespace

void show_sysparam1(Replacement& page) {
    appendRows(page, "SELECT ParamName, Val, ParamDescr FROM t_SysParam WHERE ParamType=1;",
               [](const tools::Statement& query) { return "<tr>" + cell(query, 0) + cell(query, 1) + cell(query, 2) + "</tr>\n"; });
}

void show_sysparam3(Replacement& page) {
    // Without this level the row has the same text field but no submit button; exec_updateSysParam
    // checks rights itself and does not rely on the missing button.
    const bool withButton = page.login().writingLevel();
    // idParam has to stay first: editRow puts column 0 in the hidden field and shows columns 1 to
    // 3.
    appendRows(page, "SELECT idParam, ParamName, Val, ParamDescr FROM t_SysParam WHERE ParamType=3;",
               [withButton](const tools::Statement& query) { return editRow(query, withButton); });
}

void exec_updateSysParam(Replacement& page) {
    if (!page.writerRights(std::string(kOperation) + " attempt fault. Not enought rights.", "Нет прав!")) return;
    if (!page.hasParams()) return;
    // Without a call there is nothing to write on, and the handler ends here.
    std::unique_ptr<DbCall> call = openForWriter(page, kOperation, cERROR_OPEN_DB);
    if (!call) return;
    std::string fault;
    // After a failure a failed read is reported first and its text stands. Otherwise the page gets
    // the general text plus fault: LOGS_DEEP sent as "0" shows the save error, a blank and the
    // allowed range 1 to 3650.
    if (storeValue(page, *call, fault))
        page.result() = "Параметр сохранен успешно!";
    else if (!reportFailedRead(page, *call, kSaveFailed,
                               std::string(kOperation) + " attempt fault. Unable to read the data base."))
        page.result() = kSaveFailed + (fault.empty() ? "" : " " + fault);
}

void registerSysParamTokens(PageHandlers& handlers) {
    handlers.wholeTokens.insert({
        {"show_sysparam1", show_sysparam1},
        {"show_sysparam3", show_sysparam3},
        {"exec_updateSysParam", exec_updateSysParam},
    });
}
