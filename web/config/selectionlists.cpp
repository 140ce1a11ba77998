/*
 * Renders drop-down lists, some from query rows and some from options fixed in the code. For the
 * queries the column order is the contract: column 0 is the option's value, column 1 its label,
 * and a third column is printed before the label. Some labels that are codes are replaced by
 * readable names through a further lookup. show_combobox writes bare options without a select
 * around them, while show_comboboxForUpdate and fixedSelect return a whole select.
 */
#include "config/selectionlists.h"

#include <utility>

#include "templates/dbcall.h"
#include "templates/directions.h"
#include "templates/pagetexts.h"
#include "templates/querycells.h"
#include "templates/replacement.h"

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

std::string meterTypeName(DbCall& call, const std::string& id) {
    return call.text("SELECT NameTypeSchet FROM sp_TypeSchet WHERE idTypeSchet = ?", {tools::SqlValue(id)});
}

// Lets a query with a single column pass: the label it lacks reads as empty.
std::string textOrEmpty(const tools::Statement& row, int column) {
    return column < row.columnCount() ? row.getText(column) : "";
}

const char kListReadError[] = "Error reading the rows of a selection list.";

// Options that could not be read: the list says so in its only option.
void refuseUnreadOptions(Replacement& page, const DbCall& call) {
    // show_combobox writes options only, so the failure text left in page.result() is wrapped in
    // an option to fit inside a select.
    if (reportFailedRead(page, call, cERROR_READ_DB, kListReadError))
        page.result() = "<option disabled>" + page.result() + "</option>\n";
}

// The options of a fixed list; chosen is the request's value.
std::string fixedOptions(const Options& options, const char* opening, const std::string& chosen) {
    std::string html;
    for (const auto& option : options) {
        if (!html.empty()) html += "\n";
        // Nothing is escaped here, so the options must already be fit for HTML; chosen comes from
        // the request and is only compared, not written.
        html += opening + std::string("\"") + option.first + "\"" + (chosen == option.first ? " SELECTED" : "") +
                ">" + option.second + "</option>";
    }
    return html;
}

std::string fixedSelect(const char* name, const Options& options, const std::string& chosen) {
    return std::string("<select name=\"") + name + "\" size=1>" + fixedOptions(options, "<option value =", chosen) +
           "</select>";
}

}  // namespace

void show_combobox(Replacement& page, const std::string& query) {
    DbCall call(page.dbPath());
    if (!call.open()) {
        page.result() = cERROR_OPEN_DB;
        return;
    }
    std::string& html = page.result();
    html.clear();
    call.readRows(query, {}, [&](const tools::Statement& rows) {
        const std::string value = textOrEmpty(rows, 0);
        const std::string label = textOrEmpty(rows, 1);
        const std::string labelColumn = rows.columnCount() > 1 ? rows.columnName(1) : "";
        html += "<option value=\"" + htmlEscape(value) + "\"";
        // Preselects by label text, not by a stored value: options labelled RS or 9600 are marked.
        if (label == "RS" || label == "9600") html += " SELECTED";
        html += ">";
        if (rows.columnCount() > 2) html += htmlEscape(textOrEmpty(rows, 2)) + " ";
        // The label holds a type id or a port mode in these cases, so its name is fetched with one
        // more query per option, on the same call while the list is still being read.
        if (labelColumn == "idTypeSchet" && query.find("t_Schet") != std::string::npos)
            html += " " + htmlEscape(meterTypeName(call, label));
        else if (labelColumn == "PortMode" && query.find("t_Port") != std::string::npos)
            html += "  " +
                    htmlEscape(call.text("SELECT ParamDescr FROM t_SysParam WHERE ParamName = 'PORTMODE' AND Val = ?",
                                         {tools::SqlValue(label)}));
        else
            html += htmlEscape(label);
        html += "</option>\n";
    });
    refuseUnreadOptions(page, call);
}

std::string show_comboboxForUpdate(DbCall& call, const std::string& listQuery, const std::string& currentQuery,
                                   const tools::SqlValues& currentValues, const std::string& field) {
    // Stays none when there is no current query or it finds no row; for idPorts that matches the
    // extra option added below.
    std::string current = "none";
    if (!currentQuery.empty()) {
        bool found = false;
        call.readRows(currentQuery, currentValues, [&](const tools::Statement& row) {
            // Only the first row counts; show_CBSchet relies on this when it passes a query over
            // all meters.
            if (!found) current = cellOrNull(row, 0);
            found = true;
        });
    }
    std::string options;
    call.readRows(listQuery, {}, [&](const tools::Statement& rows) {
        const std::string value = cellOrNull(rows, 0);
        options += "<option value=" + unquotedAttribute(value) + (value == current ? " SELECTED" : "") + ">";
        if (rows.columnCount() > 2) options += htmlEscape(cellOrNull(rows, 2)) + " ";
        const std::string label = rows.columnCount() > 1 ? cellOrNull(rows, 1) : "";
        if (rows.columnCount() > 1 && rows.columnName(1) == "idTypeSchet" &&
            listQuery.find("t_Schet") != std::string::npos)
            options += " " + htmlEscape(meterTypeName(call, label));
        else
            options += htmlEscape(label);
        options += "</option>\n";
    });
    std::string html = "<select name=\"" + htmlEscape(field) + "\" size=1>\n" + options;
    // Only the port list gets a way to say that no port is set; its value is the same none that
    // current starts with.
    if (field == "idPorts")
        html += std::string("<option value=\"none\"") + (current == "none" ? " SELECTED" : "") +
                ">Порт не указан</option>\n";
    return html + "</select>\n";
}

void show_CBSchet(Replacement& page) {
    DbCall call(page.dbPath());
    if (!call.open()) {
        page.result() = cERROR_OPEN_DB;
        return;
    }
    const std::string id = page.param("idSchet");
    // Without an idSchet in the request the current query returns every meter and the first one is
    // marked. Serial, as third column, is printed before the type's name.
    page.result() += id.empty() ? show_comboboxForUpdate(call, "SELECT idSchet, idTypeSchet, Serial FROM t_Schet;",
                                                         "SELECT idSchet FROM t_Schet;", {}, "idSchet")
                                : show_comboboxForUpdate(call, "SELECT idSchet, idTypeSchet, Serial FROM t_Schet;",
                                                         "SELECT idSchet FROM t_Schet WHERE idSchet = ?",
                                                         {tools::SqlValue(id)}, "idSchet");
    reportFailedRead(page, call, cERROR_READ_DB, kListReadError);
}

void show_CBTables(Replacement& page) {
    page.result() = fixedSelect("nameTable",
                                {{"d_GR", "График нагрузки"},
                                 {"d_AUTOREAD", "Показания"},
                                 {"d_multim", "Пар. качества эл."},
                                 {"d_Jurnal", "Журнал событий"}},
                                page.param("nameTable"));
}

void show_CBDr(Replacement& page) {
    // The choice for all directions goes first, so a browser shows it when the request's Dr
    // matches no option.
    Options choices = {{"all", "Все"}};
    choices.insert(choices.end(), energyDirections().begin(), energyDirections().end());
    page.result() = fixedSelect("Dr", choices, page.param("Dr"));
}

void show_CBServices(Replacement& page) {
    show_combobox(page, "SELECT idPorts, PortMode, NamePorts FROM t_Ports;");
    std::string& html = page.result();
    html += fixedOptions({{"relayer", "Relayer"}, {"poller", "Poller"}, {"db", "База данных"}, {"pnl", "Web-сервер"}},
                         "<option value=", page.param("service"));
    // show_combobox does not look at the request's port, so the mark is put in afterwards: for
    // idPorts 3, option value="3" becomes option selected value="3". The value is escaped just as
    // show_combobox escapes it, or the search could miss it.
    const size_t at = html.find("value=\"" + htmlEscape(page.param("idPorts")) + "\"");
    if (at != std::string::npos) html.insert(at, "selected ");
}

void registerSelectionListTokens(PageHandlers& handlers) {
    handlers.wholeTokens.insert({
        {"show_comboboxSchet", show_CBSchet},
        {"show_comboboxTables", show_CBTables},
        {"show_comboboxDR", show_CBDr},
        {"show_comboboxServices", show_CBServices},
    });
    handlers.commands.emplace("show_combobox", show_combobox);
}
