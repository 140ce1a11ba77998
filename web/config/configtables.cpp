/*
 * Writes the configuration tables as HTML, with delete, edit and add controls for users with
 * writing rights. Four lists share showList, which opens the data base, reads the rows and builds
 * the table; a ListKind gives it texts and switches, a RowWriter the cells and links. For each row
 * it calls opening(), then cell() for the columns from firstShown on, then links(), and the
 * writers rely on this order because they keep the row's key and partial texts in members. Their
 * look-ups run on the list's own DbCall. The concentrator is a single record with its own vertical
 * table.
 */
#include "config/configtables.h"

#include <functional>
#include <map>

#include "config/modemstring.h"
#include "logger.h"
#include "templates/datetext.h"
#include "templates/dbcall.h"
#include "templates/directions.h"
#include "templates/pagetexts.h"
#include "templates/querycells.h"
#include "templates/replacement.h"
#include "utils.h"

namespace {

// The leading blank ends the unquoted href value in front of it, and the last character closes the
// link's tag. Answering no to the question makes onclick return false, which cancels the link.
const char kDeleteTail[] =
    " title=\"Удалить\" onclick=\"return confirm('Вы уверены, что хотите удалить запись?')\">";
const char kEditTail[] = " title=\"Редактировать\">";

// The first half takes feeder rows with their meter, the second group rows, which have none and
// fill those columns with constants so that both halves have seven columns. The order counts:
// UppdRows needs isgroup and idfiders before the meter's columns.
const char kUppdQuery[] =
    "SELECT u.ObjectAlias, u.isgroup, u.idfiders, t.idSchet, s.NameTypeSchet, t.Serial, u.FiderAlias FROM t_uppd u, "
    "t_schet t, sp_typeschet s WHERE u.idfiders = t.idfiders and s.idtypeschet = t.idtypeschet and u.isgroup = 0 "
    "UNION ALL SELECT u.ObjectAlias, u.isgroup, u.idfiders, 0, '', '', u.FiderAlias FROM t_uppd u WHERE u.isgroup > 0";

struct Pictures {
    const char* del;
    const char* edit;
    const char* replace;
};

Pictures picturesFor(Replacement& page) {
    if (page.login().standInterface)
        return {"<img border=0 src=\"/pic/del.png\" alt=\"Удалить\">",
                "<img border=0 src=\"/pic/add.png\" alt=\"Редактировать\">",
                "<img border=0 src=\"/pic/change.png\" alt=\"Заменить\">"};
    return {"<font color=red>X</font>", "<font color=green>V</font>", "<font color=blue>O</font>"};
}

// The form name goes unescaped into a script string inside an attribute, so it has to be a plain
// literal such as those in the ListKind tables.
std::string addButton(const std::string& form) {
    return "\n<form><br><center><input type=\"BUTTON\" value=\"   Добавить   \" "
           "onclick=\"window.location.href='" +
           form + "'\"></center></form>";
}

// A value carried in a link's query, made safe for an unquoted attribute.
std::string linkValue(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned, since isalnum is undefined for most negative values and the
    // shifts index kHex. A blank, byte 0x20, gives 2 and 0, so "a b" becomes "a%20b".
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string lookup(DbCall& call, const char* sql, const std::string& value) {
    return call.text(sql, {tools::SqlValue(value)});
}

std::string dateOnly(const std::string& text) {
    char* end = nullptr;
    // Only text that is a number to its last character is turned into a date. For "12.05.2010" the
    // parse stops at the first dot, and for the dash of an empty cell it stops at once, so both
    // come back unchanged.
    long seconds = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') return text;
    return dateIntToStr(seconds, false);
}

// What one list needs besides the common algorithm.
struct ListKind {
    const char* table;  // in the log lines
    const char* readErrorLog;
    const char* readError;
    const char* addForm;
    bool dashForEmpty;
    bool closeAfterError;
    const char* emptyText;  // the whole result when no row came; null for an empty table
    // Earlier columns get neither a cell nor a call of cell(), but opening() still sees them; the
    // meter list takes its key there.
    int firstShown;
    // Captions go out as HTML, unescaped; a column without one shows its own name.
    std::map<std::string, const char*> captions;
};

// One row's cells and its link cell, per list.
struct RowWriter {
    virtual ~RowWriter() = default;
    virtual void header(const std::vector<std::string>&) {}
    // Returns the row's opening tag. The texts are the raw values, before the dash and before
    // escaping, so a key taken here is the stored one.
    virtual std::string opening(const std::vector<std::string>&, const std::vector<std::string>&) {
        return "<tr align = center>";
    }
    // Asked for the heading as well as for each row, so the answer may depend on the column only,
    // or the two would not line up.
    virtual bool shown(const std::string&) const { return true; }
    // The shown text of one cell; also called for the columns not shown.
    virtual void cell(const std::string& column, std::string& text) = 0;
    virtual std::string links(const Pictures& pictures) = 0;
};

std::string captionOf(const ListKind& kind, const std::string& column) {
    for (const auto& entry : kind.captions)
        if (sameColumn(column, entry.first.c_str())) return entry.second;
    return htmlEscape(column);
}

void showList(Replacement& page, const ListKind& kind, RowWriter& writer, DbCall& call, const std::string& sql,
              const tools::SqlValues& values) {
    const Pictures pictures = picturesFor(page);
    if (!call.open()) {
        page.log(std::string("Read ") + kind.table + " attempt fault. Unable to open database file.", tools::MSG_ERROR);
        page.result() = cERROR_OPEN_DB;
        return;
    }
    const bool rights = page.login().writingLevel();
    std::string& html = page.result();
    html = table_start;
    bool anyRow = false;
    std::vector<std::string> names;
    call.readRows(sql, values, [&](const tools::Statement& row) {
        // The column names come with the first row, so a list without rows has no heading.
        if (!anyRow) {
            for (int c = 0; c < row.columnCount(); ++c) names.push_back(row.columnName(c));
            writer.header(names);
        }
        std::vector<std::string> texts;
        for (int c = 0; c < row.columnCount(); ++c) texts.push_back(cellOrNull(row, c));
        std::string cells = writer.opening(names, texts);
        for (size_t c = kind.firstShown; c < texts.size(); ++c) {
            std::string text = texts[c];
            if (kind.dashForEmpty && text.empty()) text = "-";
            // cell() has to escape the text itself, since it is added to the page as it stands. It
            // runs before shown() is asked, because hidden columns still feed the links and the
            // joined texts.
            writer.cell(names[c], text);
            if (!writer.shown(names[c])) continue;
            cells += "<td><font size=2>" + text + "</td>\n";
        }
        if (!anyRow) {
            html += "<tr align=center bgcolor=grey>";
            for (size_t c = kind.firstShown; c < names.size(); ++c) {
                if (!writer.shown(names[c])) continue;
                html += "<td><b><font size=2>" + captionOf(kind, names[c]) + "</b></td>\n";
            }
            html += "<td width = 50 colspan=2>\t<b><font size=2>Править</b></td></tr>";
            anyRow = true;
        }
        html += cells;
        html += rights ? writer.links(pictures) : "<td>-</td>";
        html += "</tr>\n";
    });
    // Rows shown before a failure would pass for the whole list; a row's
    // look-up that failed would leave an empty cell.
    const tools::RowsRead read = call.failure();
    if (read != tools::RowsRead::Done) {
        // Replaces the rows gathered so far; the return below also leaves out the add button.
        html = failedReadText(read, kind.readError);
        logFailedRead(page, read, kind.readErrorLog);
        if (kind.closeAfterError) html += "</table>";
        return;
    }
    html += "</table>";
    // Replaces the empty table before the add button is appended, so the first entry can still be
    // added from the page.
    if (!anyRow && kind.emptyText) html = kind.emptyText;
    if (rights) html += addButton(kind.addForm);
}

class MeterRows : public RowWriter {
public:
    explicit MeterRows(DbCall& call) : call_(call) {}
    std::string opening(const std::vector<std::string>&, const std::vector<std::string>& texts) override {
        // The query has to select idSchet first: the key is taken by position, and a firstShown of
        // 1 keeps it out of the cells.
        key_ = linkValue(texts.at(0));
        return "<tr align = center>";
    }
    void cell(const std::string& column, std::string& text) override {
        if (text.empty()) return;
        if (sameColumn(column, "idTypeSchet"))
            text = lookup(call_, "SELECT NameTypeSchet FROM sp_TypeSchet WHERE idTypeSchet = ?", text);
        else if (sameColumn(column, "idGRCOM"))
            text = lookup(call_, "SELECT NameGRCOM FROM sp_GRCom WHERE idGRCOM = ?", text);
        else if (sameColumn(column, "dt_start") || sameColumn(column, "dt_end"))
            text = dateOnly(text);
        // Escaped after the look-ups, which need the raw value and return text from the data base
        // that needs escaping too.
        text = htmlEscape(text);
    }
    std::string links(const Pictures& p) override {
        return "<td><a href=del_Schet.html?idSchet=" + key_ + kDeleteTail + p.del +
               "</a> <a href=update_Schet_form.html?idSchet=" + key_ + kEditTail + p.edit +
               "</a> <a href=change_Schet_form.html?idSchet=" + key_ + " title=\"Заменить\">" + p.replace +
               "</a> </td>";
    }

private:
    DbCall& call_;
    std::string key_;
};

class PortRows : public RowWriter {
public:
    explicit PortRows(DbCall& call) : call_(call) {}
    std::string opening(const std::vector<std::string>& names, const std::vector<std::string>& texts) override {
        mode_.clear();
        bool inactive = false;
        // ModemStr depends on PortMode, and the row's colour on active, wherever the query puts
        // those columns, so they are found by name before the first cell is written. Only "0"
        // counts as inactive.
        for (size_t c = 0; c < names.size(); ++c) {
            if (sameColumn(names[c], "idPorts")) key_ = texts[c];
            if (sameColumn(names[c], "PortMode")) mode_ = texts[c];
            if (sameColumn(names[c], "active")) inactive = texts[c] == "0";
        }
        return inactive ? "<tr bgcolor=\"#CDC0B0\" align=center>" : "<tr align = center>";
    }
    void cell(const std::string& column, std::string& text) override {
        if (sameColumn(column, "idPorts")) {
            // The stored mode is asked for anew by key, one look-up for each row; only "0" gives a
            // link to the port's meters.
            const std::string ownMode = lookup(call_, "SELECT PortMode FROM t_Ports WHERE idPorts = ?", key_);
            const std::string shown = htmlEscape(text);
            if (ownMode == "0") text = "<a href=show_Ports_Schet.html?idPorts=" + linkValue(key_) + ">" + shown + "</a>";
            else text = shown;
            return;
        }
        // The PortMode cell shows a description in place of the code; mode_ still holds the value
        // from the row, which shownModemString gets.
        if (sameColumn(column, "idTypePort"))
            text = lookup(call_, "SELECT NameTypePort FROM sp_TypePort WHERE idTypePort = ?", text);
        else if (sameColumn(column, "PortMode"))
            text = lookup(call_, "SELECT ParamDescr FROM t_SysParam WHERE ParamName = 'PORTMODE' AND Val = ?", text);
        else if (sameColumn(column, "active"))
            text = text == "0" ? "Нет" : "Да";
        else if (sameColumn(column, "ModemStr"))
            text = shownModemString(mode_, text);
        text = htmlEscape(text);
    }
    std::string links(const Pictures& p) override {
        // Encoded here and not in opening(), because the look-up in cell() needs the raw key.
        const std::string key = linkValue(key_);
        return "<td><a href=del_Ports.html?idPorts=" + key + kDeleteTail + p.del +
               "</a> <a href=update_Ports_form.html?idPorts=" + key + kEditTail + p.edit + "</a></td>";
    }

private:
    DbCall& call_;
    std::string key_;
    std::string mode_;
};

class UppdRows : public RowWriter {
public:
    // The hidden columns still pass through cell(), which collects them for the Serial text and
    // the links.
    bool shown(const std::string& column) const override {
        return sameColumn(column, "objectalias") || sameColumn(column, "Serial") || sameColumn(column, "FiderAlias");
    }
    std::string opening(const std::vector<std::string>&, const std::vector<std::string>&) override {
        group_ = false;
        meter_.clear();
        return "<tr align = center>";
    }
    void cell(const std::string& column, std::string& text) override {
        if (sameColumn(column, "objectalias")) {
            object_ = text;
        } else if (sameColumn(column, "isgroup")) {
            group_ = tools::Converter::GetInt32s(text) != 0;
        } else if (sameColumn(column, "idFiders")) {
            feeder_ = text;
        } else if (sameColumn(column, "FiderAlias")) {
            alias_ = text;
        } else if (sameColumn(column, "idSchet") || sameColumn(column, "NameTypeSchet")) {
            // The text built up here ends at Serial: idSchet 12, type T1 and Serial 345 show as
            // "12 - T1 - 345". A group row skips its filler values and shows "Группа 7" for feeder
            // 7.
            if (!group_) meter_ += text + " - ";
        } else if (sameColumn(column, "Serial")) {
            text = group_ ? "Группа " + feeder_ : meter_ + text;
            meter_.clear();
        }
        text = htmlEscape(text);
    }
    std::string links(const Pictures& p) override {
        const std::string key = "?objectalias=" + linkValue(object_) + "&idfiders=" + linkValue(feeder_);
        const std::string group = std::string("&isgroup=") + (group_ ? "1" : "0");
        // Deleting sends the alias along with the key; the edit form gets only the key and reads
        // the alias itself.
        return "<td><a href=del_FiderAlias.html" + key + "&fideralias=" + linkValue(alias_) + group + kDeleteTail +
               p.del + "</a> <a href=update_FiderAlias_form.html" + key + group + kEditTail + p.edit + "</a></td>";
    }

private:
    bool group_ = false;
    std::string meter_, object_, feeder_, alias_;
};

class GroupRows : public RowWriter {
public:
    explicit GroupRows(DbCall& call) : call_(call) {}
    std::string opening(const std::vector<std::string>&, const std::vector<std::string>& texts) override {
        // The key is taken by position, so gr_sostav has to begin with idGR, idFiders and Dr.
        // These texts come before the dash is put in: an empty direction stays empty in the links
        // instead of turning into "-".
        group_ = linkValue(texts.at(0));
        feeder_ = linkValue(texts.size() > 1 ? texts[1] : "");
        direction_ = linkValue(texts.size() > 2 ? texts[2] : "");
        return "<tr align = center>";
    }
    void cell(const std::string& column, std::string& text) override {
        if (sameColumn(column, "idFiders") && text != "-") {
            text = meterOfFeeder(call_, text);
        } else if (sameColumn(column, "Dr")) {
            text = directionName(text).empty() ? "NULL" : directionName(text);
        } else if (sameColumn(column, "znak")) {
            // "1" gives "+", "-1" gives "-", and anything else, the dash of an empty cell
            // included, gives "NULL".
            text = text == "1" ? "+" : text == "-1" ? "-" : "NULL";
        }
        text = htmlEscape(text);
    }
    std::string links(const Pictures& p) override {
        const std::string key = "?idGR=" + group_ + "&idFiders=" + feeder_ + "&Dr=" + direction_;
        return "<td><a href=del_Groups.html" + key + kDeleteTail + p.del + "</a> <a href=update_Groups_form.html" +
               key + kEditTail + p.edit + "</a> </td>";
    }

private:
    DbCall& call_;
    std::string group_, feeder_, direction_;
};

// Values stand in the order of ListKind's fields, so a field inserted there has to be added at the
// same place in all four lists.
const ListKind kMeters{"t_Schet",
                       "Error reading table t_Schet.",
                       "Ошибка чтения таблицы счетчиков. Возможно таблица повреждена.",
                       "add_Schet_form.html",
                       true,
                       true,
                       "Cчетчиков нет.",
                       1,
                       {{"idTypeSchet", "Тип"},
                        {"idGRCOM", "Интервал"},
                        {"Koef", "Коэффициент"},
                        {"Serial", "Серийный №"},
                        {"dt_start", "Дата установки"},
                        {"dt_end", "Дата снятия"},
                        {"np", "Порядковый №"},
                        {"idFiders", "Фидер"}}};

const ListKind kPorts{"t_Ports",
                      "Error reading table t_Ports.",
                      "Ошибка чтения таблицы портов. Возможно таблица повреждена",
                      "add_Ports_form.html",
                      true,
                      false,
                      nullptr,
                      0,
                      {{"idPorts", "&nbsp;id&nbsp;"},
                       {"idTypePort", "Тип"},
                       {"NamePorts", "Название"},
                       {"RSPort", "&nbsp;RS&nbsp;"},
                       {"RSSpeed", "Скорость"},
                       {"IPAdres", "IP-адрес"},
                       {"IPPort", "&nbsp;IP-порт&nbsp;"},
                       {"ModemStr", "Строка модема"},
                       {"PortMode", "Режим порта"},
                       {"Period", "Период"},
                       {"active", "Активный"}}};

// No dash for empty values: UppdRows takes the alias for its delete link in cell(), after the
// replacement, and "-" would be sent as if it were the alias.
const ListKind kUppd{"t_tUPPD",
                     "Error reading table t_UPPD.",
                     "Ошибка чтения таблицы t_UPPD. Возможно таблица повреждена",
                     "add_UPPDAlias_form.html",
                     false,
                     false,
                     nullptr,
                     0,
                     {{"objectalias", "Псевдоним обьекта"},
                      {"Serial", "Cчетчик - Группа"},
                      {"FiderAlias", "Псевдоним фидера"}}};

const ListKind kGroups{"gr_sostav",
                       "Error reading table gr_sostav.",
                       "Ошибка чтения таблицы групп. Возможно таблица повреждена.",
                       "add_Groups_form.html",
                       true,
                       true,
                       "Групп нет.",
                       0,
                       {{"idGR", "Номер группы"}, {"idFiders", "Счетчик"}, {"Dr", "Направление"}, {"znak", "Знак"}}};

std::string systemUspdForm(const std::string& idUSPD) {
    return "<form ACTION=\"update_SystemUSPD_form.html\" METHOD=GET>\n<input type=\"hidden\" name=\"idUSPD\" value=\"" +
           htmlEscape(idUSPD) +
           "\"size=20><br><input type=\"submit\" value=\"Редактировать\" name=\"ok\"></form>";
}

}  // namespace

std::string meterOfFeeder(DbCall& call, const std::string& idFiders) {
    // With no ORDER BY, LIMIT 1 takes whichever meter SQLite finds first. In SQL a NULL part makes
    // the whole joined text NULL. The text comes back unescaped, so callers escape it.
    return call.text(
        "SELECT CAST(a.idSchet AS TEXT) || ' - ' || s.NameTypeSchet || ' - ' || CAST(a.Serial AS TEXT) FROM t_Schet "
        "a, t_fiders b, sp_TypeSchet s WHERE a.idfiders = b.idfiders AND s.idtypeschet = a.idtypeschet AND "
        "b.idfiders = ? LIMIT 1",
        {tools::SqlValue(idFiders)});
}

void show_tSchet(Replacement& page, const std::string& query, const std::string& idPorts) {
    DbCall call(page.dbPath());
    // The writer holds a reference to the call, so the call is declared first and outlives it;
    // showList opens it before the first look-up.
    MeterRows rows(call);
    tools::SqlValues values;
    // Only this query has a place for the port; the value is bound for no other, so a further
    // query with a parameter needs a case here.
    if (query == querySchetByPort) values.push_back(tools::SqlValue(idPorts));
    showList(page, kMeters, rows, call, query, values);
}

void show_tPortsLink(Replacement& page) {
    DbCall call(page.dbPath());
    PortRows rows(call);
    showList(page, kPorts, rows, call, queryPorts, {});
}

void show_tUPPD(Replacement& page) {
    DbCall call(page.dbPath());
    UppdRows rows;
    showList(page, kUppd, rows, call, kUppdQuery, {});
}

void show_tGroups(Replacement& page) {
    DbCall call(page.dbPath());
    GroupRows rows(call);
    showList(page, kGroups, rows, call, "select * from gr_sostav order by idGR", {});
}

void show_tSystemUSPDvert(Replacement& page) {
    DbCall call(page.dbPath());
    if (!call.open()) {
        page.log("Read t_SystemUSPD attempt fault. Unable to open database file.", tools::MSG_ERROR);
        page.result() = cERROR_OPEN_DB;
        return;
    }
    static const std::pair<const char*, const char*> captions[] = {{"idUSPD", "Номер УСПД"},
                                                                   {"NameUSPD", "Название УСПД "},
                                                                   {"Descr", "Описание УСПД "},
                                                                   {"ASDU", "Общий адрес ASDU "}};
    std::string& html = page.result();
    html = table_startvert;
    const bool rights = page.login().writingLevel();
    bool found = false;
    std::string id;
    const tools::RowsRead read = call.readRows(querySystemUSPD, {}, [&](const tools::Statement& row) {
        if (found) return;
        found = true;
        for (int c = 0; c < row.columnCount(); ++c) {
            const std::string name = row.columnName(c);
            if (sameColumn(name, "DBType") || sameColumn(name, "use101") || sameColumn(name, "last_update")) continue;
            std::string caption = htmlEscape(name);
            for (const auto& entry : captions)
                if (sameColumn(name, entry.first)) caption = entry.second;
            std::string text = cellOrNull(row, c);
            // Taken before the dash is put in, as the edit form needs the stored id.
            if (sameColumn(name, "idUSPD")) id = text;
            html += "<tr align = center><td><b><font size=3>" + caption + "</b></td><td><font size=3>\n" +
                    htmlEscape(text.empty() ? "-" : text) + "</td></tr>\n";
        }
    });
    // A failure replaces the table, a record gets the edit form below it, and an empty table
    // offers the add button to those with rights.
    if (read != tools::RowsRead::Done) {
        html = failedReadText(read, "Ошибка чтения таблицы УСПД. Возможно таблица повреждена.");
        logFailedRead(page, read, "Error reading table t_SystemUSPD.");
    } else if (found) {
        html += "</table>";
        if (rights) html += systemUspdForm(id);
    } else if (rights) {
        html += "<font color='red'>Отсутствует</font><br><br><center><input type=\"BUTTON\" value=\"   Добавить   \" "
                "onclick=\"window.location.href='add_SystemUSPD_form.html'\"></center>";
    }
}

void registerConfigTableTokens(PageHandlers& handlers) {
    // The meter list takes more than the page, so two lambdas give it the query and, for the list
    // by port, the idPorts parameter; the other handlers fit directly.
    handlers.wholeTokens.insert({
        {"show t_Schet", [](Replacement& p) { show_tSchet(p, querySchet); }},
        {"show t_Schet by port", [](Replacement& p) { show_tSchet(p, querySchetByPort, p.param("idPorts")); }},
        {"show t_SystemUSPDvert", show_tSystemUSPDvert},
        {"show t_PortsLink", show_tPortsLink},
        {"show t_UPPD", show_tUPPD},
        {"show t_Groups", show_tGroups},
    });
}
