/*
 * Answers the general tokens of the templates; most handlers write their text into the page's
 * result. The query tokens each open the data base through a DbCall of their own, and a failed
 * read gives an error text in place of the cell or table. Cells and request values are escaped for
 * HTML, while included files go in as they are. The two open commands leave a loaded configuration
 * on the page object for later tokens, and close_Conf drops it.
 */
#include "templates/datatokens.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "http/server.h"
#include "templates/datetext.h"
#include "templates/dbcall.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"
#include "templates/textfile.h"

namespace {

const size_t kIncludeLimit = 3000;

// Column names come from the templates; anything but a plain identifier is refused.
bool isIdentifier(const std::string& name) {
    // The first character may not be a digit, so "idSchet" passes while "1st" and "a b" do not.
    // The casts are needed because the ctype functions are undefined for a negative char, which a
    // byte above 127 can be.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

std::string scriptElement(const std::string& address) {
    return "<script type=\"text/javascript\" src=\"" + address + "\"></script>";
}

// The graph's scripts reach only a page that shows a graph it could read.
bool isGraphScript(const std::string& file) {
    return file == "jsgraph0.html" || file == "jsgraph1.html" || file == "jsgraph2.html";
}

// A read that failed is said and logged, never an empty cell.
std::string firstCell(Replacement& page, const std::string& query, const tools::SqlValues& values) {
    DbCall call(page.dbPath());
    if (!call.open()) return cERROR_OPEN_DB;
    const std::string cell = call.text(query, values);
    // This must follow the read: text() gives "" for a missing row and for a failure alike, and
    // only the call's record tells them apart.
    const std::optional<std::string> said =
        failedReadSaid(page, call, cERROR_READ_DB, "Error reading the cell of a template's query.");
    return said ? *said : htmlEscape(cell);
}

// A table shows "-" for an empty value, unlike firstCell, which leaves it empty.
std::string cellText(const tools::Statement& row, int column) {
    const std::string text = row.getText(column);
    return text.empty() ? "-" : htmlEscape(text);
}

std::string headerRow(const tools::Statement& row) {
    std::string html = "<tr align=center bgcolor=grey>";
    for (int c = 0; c < row.columnCount(); ++c)
        html += "<td><b><font size=2>" + htmlEscape(row.columnName(c)) + "</b></td>";
    return html + "</tr>";
}

}  // namespace

std::string load_file(const std::string& path) {
    // The "e" in the mode closes the file on exec, so a program the server starts does not inherit
    // it.
    OpenedFile file(std::fopen(path.c_str(), "rbe"));
    if (!file) return "";
    std::string text(kIncludeLimit, '\0');
    size_t got = 0;
    // fread may give less than was asked, so reading goes on until the limit or until it gives
    // nothing, at the end or on an error alike.
    while (got < kIncludeLimit) {
        size_t n = std::fread(&text[got], 1, kIncludeLimit - got, file.get());
        if (n == 0) break;
        got += n;
    }
    text.resize(got);
    // A file of 5000 bytes gives its first 3000; one with a zero byte at index 4 gives 4. Without
    // a zero byte find() gives npos and the whole text is kept.
    return text.substr(0, text.find('\0'));
}

std::unique_ptr<tools::ConfigLoader> open_ConfFile(const std::string& path) {
    auto config = std::make_unique<tools::ConfigLoader>(path);
    // The loader is returned whatever loadConfig() answered. That answer is kept in errorFile
    // alone, and the next open overwrites it.
    errorFile = config->loadConfig();
    return config;
}

std::string show_pole(Replacement& page, const std::string& query) { return firstCell(page, query, {}); }

std::string show_poleSchet(Replacement& page, const std::string& column, const std::string& idSchet) {
    if (!isIdentifier(column)) return "";
    // A column name cannot be a bound value, so it is joined into the text, which is why
    // isIdentifier() must accept it first. The meter's id is bound.
    return firstCell(page, "SELECT \"" + column + "\" FROM t_Schet WHERE idSchet = ?", {tools::SqlValue(idSchet)});
}

std::string formingTalbe(Replacement& page, const std::string& query) {
    DbCall call(page.dbPath());
    if (!call.open()) return cERROR_OPEN_DB;
    std::string html = table_start;
    bool header = false;
    const tools::RowsRead read = call.readRows(query, {}, [&](const tools::Statement& row) {
        // The headings come from the first row's statement, so a query without rows gives a table
        // with no heading either.
        if (!header) html += headerRow(row);
        header = true;
        html += "<tr align = center>";
        for (int c = 0; c < row.columnCount(); ++c) html += "<td><font size=2>" + cellText(row, c) + "</td>\n";
        html += "</tr>\n";
    });
    // Only a complete read is shown; rows gathered before a failure are dropped with the html
    // text.
    if (read == tools::RowsRead::Done) return html + "</table>";
    logFailedRead(page, read, "Error reading the rows of a table.");
    return cERROR_READ_DB;
}

void registerDataTokens(PageHandlers& handlers) {
    handlers.wholeTokens.insert({
        {"close_Conf", [](Replacement& p) { p.openConfig.reset(); }},
        {"show_localdate", [](Replacement& p) { p.result() = getCurentStringTime(); }},
        {"show_localIntDate", [](Replacement& p) { p.result() = getCurentIntTime(); }},
    });
    handlers.commands.insert({
        {"show_table", [](Replacement& p, const std::string& query) { p.result() = formingTalbe(p, query); }},
        {"show_pole", [](Replacement& p, const std::string& query) { p.result() = show_pole(p, query); }},
        {"show_pole_schet",
         [](Replacement& p, const std::string& column) {
             p.result() = show_poleSchet(p, column, p.param("idSchet"));
         }},
        {"show_param", [](Replacement& p, const std::string& name) { p.result() = htmlEscape(p.param(name)); }},
        {"include",
         [](Replacement& p, const std::string& file) {
             // graphError is looked at when this token is replaced, so whatever sets it must come
             // earlier in the template. Returning here leaves the result untouched.
             if (isGraphScript(file) && (p.param("show") != "graph" || p.graphError)) return;
             p.result() = load_file(file);
         }},
        {"add_js_script",
         [](Replacement& p, const std::string& address) {
             if (p.param("show_mode") == "grp") p.result() = scriptElement(address);
         }},
        {"open_ConfFilePollmaster",
         [](Replacement& p, const std::string& path) {
             p.openConfig = open_ConfFile(path.empty() ? Server::pathconfPollmaster : path);
         }},
        {"open_ConfFileRelaymaster",
         [](Replacement& p, const std::string& path) {
             p.openConfig = open_ConfFile(path.empty() ? Server::pathconfRelaymaster : path);
         }},
        {"show_localdateISO8601",
         [](Replacement& p, const std::string& days) { p.result() = getCurentStrTimeISO8601(days); }},
    });
}
