/*
 * Builds the HTML of edit forms from stored rows. Each form opens a DbCall, checks through
 * keyColumn that the request names the row by its id, reads the row into Cells, and lets formRows
 * turn the cells into table rows. Which control a column gets is data: a Fields map gives caption
 * and control, and a fallback Field covers columns the map lacks. The cells are copied out first,
 * so the queries for drop-down lists run after the row's own read has ended. refuseUnread closes
 * each form, once its reads are done.
 */
#include "config/editforms.h"

#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "config/modemstring.h"
#include "config/selectionlists.h"
#include "templates/datetext.h"
#include "templates/dbcall.h"
#include "templates/pagetexts.h"
#include "templates/querycells.h"
#include "templates/replacement.h"

namespace {

enum class Control { None, Text, Password, Date, YesNo, ReversedYesNo, List };

// How one column of a form is shown.
struct Field {
    const char* caption;
    Control control;
    bool right = false;
    const char* listQuery = nullptr;
    const char* currentQuery = nullptr;  // the stored value bound
};

using Fields = std::map<std::string, Field>;

std::string textField(const std::string& name, const std::string& value) {
    return "<input type=\"text\" name=\"" + htmlEscape(name) + "\" value=\"" + htmlEscape(value) +
           "\" size=23 maxlength=20>";
}

// Never filled: a secret is typed, not shown; left empty it keeps the stored one.
std::string passwordField(const std::string& name) {
    // The autocomplete value asks the browser not to put a saved password into the box, which
    // would then be sent as a new one.
    return "<input type=\"password\" name=\"" + htmlEscape(name) +
           "\" value=\"\" size=23 maxlength=20 autocomplete=\"new-password\">";
}

std::string hiddenField(const std::string& name, const std::string& value) {
    return "<input type=\"hidden\" name=\"" + name + "\" value=\"" + htmlEscape(value) + "\" size=20>";
}

std::string radio(const std::string& name, const char* value, bool checked) {
    return "<input type=\"radio\" name=\"" + htmlEscape(name) + "\" value=\"" + value + "\"" +
           (checked ? " checked" : "") + ">";
}

// Exactly one button is checked: anything but the yes value, an empty cell included, counts as no.
// With reversed set, a stored 0 checks Да and a stored 1 checks Нет, and the buttons send back the
// same coding.
std::string yesNo(const std::string& name, const std::string& value, bool reversed) {
    const char* yes = reversed ? "0" : "1";
    const char* no = reversed ? "1" : "0";
    return radio(name, yes, value == yes) + " Да " + radio(name, no, value != yes) + " Нет";
}

// Takes the bare column, not the suffixed name the other controls get. The id tells the start date
// (dts) from any other date (dte). An empty value stays empty, because strtol would turn it into 0
// and that would be formatted as a date.
std::string dateField(const std::string& column, const std::string& value) {
    const char* id = sameColumn(column, "dt_start") ? "dts" : "dte";
    const std::string date = value.empty() ? "" : dateIntToStr(std::strtol(value.c_str(), nullptr, 10), false);
    return "<input id=\"" + std::string(id) + "\" name=\"" + htmlEscape(column) + "\" value=\"" + date + "\"/>";
}

// Walks the map instead of using find, so that sameColumn and not the map's exact key comparison
// decides the match. The pointer refers into the map and must not outlive it.
const Field* fieldOf(const Fields& fields, const std::string& column) {
    for (const auto& entry : fields)
        if (sameColumn(column, entry.first.c_str())) return &entry.second;
    return nullptr;
}

// column picks the date id and the fallback caption, while name is what the form sends; they
// differ when formRows adds a suffix. For a List the cell's value is bound to currentQuery to find
// the option to mark.
std::string formRow(DbCall& call, const Field& f, const std::string& column, const std::string& name,
                    const std::string& value) {
    std::string control;
    switch (f.control) {
        case Control::None: return "";
        case Control::Text: control = textField(name, value); break;
        case Control::Password: control = passwordField(name); break;
        case Control::Date: control = dateField(column, value); break;
        case Control::YesNo: control = yesNo(name, value, false); break;
        case Control::ReversedYesNo: control = yesNo(name, value, true); break;
        case Control::List:
            control = show_comboboxForUpdate(call, f.listQuery, f.currentQuery, {tools::SqlValue(value)}, name);
            break;
    }
    const std::string caption = f.caption ? f.caption : htmlEscape(column);
    return "<tr><td>" + caption + (f.right ? "</td><td align=right>" : "</td><td>") + "\n" + control + "</td></tr>\n";
}

// The key column when the request's first parameter by name is the table's
// own id column; the empty text otherwise. Any other column, a password say,
// would let a reader confirm a guessed value by the form being filled.
std::string keyColumn(const Replacement& page, const char* idColumn) {
    // The parameters are taken in name order, so another parameter that sorts before the id leaves
    // the form without a row.
    if (page.params().empty() || !sameColumn(page.params().begin()->first, idColumn)) return "";
    // Returns the code's own literal, not the request's spelling, since callers paste it into the
    // SQL text; the value goes in as a bound parameter.
    return idColumn;
}

std::string keyValue(const Replacement& page) {
    return page.params().empty() ? "" : page.params().begin()->second;
}

using Cells = std::vector<std::pair<std::string, std::string>>;

// The columns and values of the row the form's query finds; none without one.
Cells formCells(DbCall& call, const std::string& sql, const tools::SqlValues& values) {
    Cells cells;
    call.readRows(sql, values, [&cells](const tools::Statement& row) {
        // Keeps the first row only; a further row would append its columns to the same cells.
        if (!cells.empty()) return;
        for (int c = 0; c < row.columnCount(); ++c) cells.emplace_back(row.columnName(c), cellOrNull(row, c));
    });
    return cells;
}

// The form's rows and the table's end; columns without a field of their own
// are shown as otherwise, field names end in suffix.
std::string formRows(DbCall& call, const Cells& cells, const Fields& fields, const Field& otherwise,
                     const std::string& suffix = "") {
    std::string html;
    for (const auto& cell : cells) {
        const Field* field = fieldOf(fields, cell.first);
        // The suffix goes on after the field lookup, so the map needs only the bare column: deep
        // with suffix 3 is looked up as deep and sent as deep3.
        html += formRow(call, field ? *field : otherwise, cell.first, cell.first + suffix, cell.second);
    }
    return html + "</table>\n";
}

std::string valueOf(const Cells& cells, const char* column) {
    for (const auto& cell : cells)
        if (sameColumn(cell.first, column)) return cell.second;
    return "";
}

// Fallbacks for columns a map does not list: kPlain shows them as a text box under their own name,
// so a new column of a SELECT * turns up in the form; kHidden drops them.
const Field kPlain{nullptr, Control::Text};
const Field kHidden{nullptr, Control::None};

// idFiders has no row here because showUpdateForm_tSchet sends it as a hidden input. Koef is the
// alias that form's query gives to ki_h of t_Fiders.
const Fields kMeterFields = {
    {"modify_date", {nullptr, Control::None}},
    {"idFiders", {nullptr, Control::None}},
    {"idSchet", {"Номер счетчика:", Control::Text}},
    {"dt_start", {"Дата установки:", Control::Date, true}},
    {"dt_end", {"Дата снятия:", Control::Date, true}},
    {"NeedSync", {"Нужна ли синхронизация времени:", Control::YesNo, true}},
    {"idTypeSchet",
     {"Тип счетчика:", Control::List, true, "SELECT idTypeSchet, NameTypeSchet FROM sp_TypeSchet;",
      "SELECT idTypeSchet FROM sp_TypeSchet WHERE idTypeSchet = ?"}},
    {"idGRCOM",
     {"Тип графика:", Control::List, true, "SELECT idGRCOM, NameGRCOM FROM sp_GRCom;",
      "SELECT idGRCOM FROM sp_GRCom WHERE idGRCOM = ?"}},
    {"Koef", {"Коэффициент:", Control::Text}},
    {"Serial", {"Серийный номер счетчика:", Control::Text}},
    {"Passw", {"Пароль для чтения данных счетчика:", Control::Password}},
    {"DayCount", {"Количество дней, за которое хранятся данные:", Control::Text}},
    {"CallNum", {"Вызывной номер счетчика:", Control::Text}},
    {"SysPassw", {"Пароль для изменения параметров счетчика:", Control::Password}},
    {"MinSync", {"Минимальное время синхронизация(сек.):", Control::Text}},
    {"MaxSync", {"Максимальное время синхронизация(сек.):", Control::Text}},
    {"np", {"Номер счетчика в разрезе УСПД(01..09,10,11...):", Control::Text}},
    {"useextparam", {"Использовать дополнительные параметры:", Control::YesNo}},
};

const Fields kUspdFields = {
    {"idUSPD", {"Номер УСПД", Control::Text}},
    {"NameUSPD", {"Название УСПД", Control::Text}},
    {"Descr", {"Описание УСПД", Control::Text}},
    {"ASDU", {"Общий адрес ASDU ", Control::Text}},
};

// StartMode is coded the other way round: 0 checks Да. The t_SysParam lists share one table, so
// both queries of such a field must name the same ParamName, or the stored value would be looked
// up among another list's values. showUpdateForm_tPorts replaces the ModemStr entry for some
// ports.
const Fields kPortFields = {
    {"EType", {nullptr, Control::None}},
    {"idUSPD", {nullptr, Control::None}},
    {"modify_date", {nullptr, Control::None}},
    {"LastConn", {nullptr, Control::None}},
    {"idPorts", {"Номер порта:", Control::Text}},
    {"isModem", {"Встроенный GSM модем:", Control::YesNo, true}},
    {"idSector", {"Разрыв GPRS соединения:", Control::YesNo, true}},
    {"active", {"Признак активности порта:", Control::YesNo, true}},
    {"StartMode", {"Запускать при старте:", Control::ReversedYesNo, true}},
    {"idTypePort",
     {"Тип порта:", Control::List, true, "SELECT idTypePort, NameTypePort FROM sp_TypePort;",
      "SELECT idTypePort FROM sp_TypePort WHERE idTypePort = ?"}},
    {"NamePorts", {"Название порта:", Control::Text}},
    {"PortMode",
     {"Режим порта:", Control::List, true, "SELECT Val, ParamDescr FROM t_SysParam WHERE ParamName='PORTMODE';",
      "SELECT Val FROM t_SysParam WHERE ParamName='PORTMODE' AND Val = ?"}},
    {"RSPort", {"Номер RS-порта:", Control::Text}},
    {"RSSpeed",
     {"Скорость RS-порта:", Control::List, true, "SELECT Val, Val FROM t_SysParam WHERE ParamName='RS_SPEED';",
      "SELECT Val FROM t_SysParam WHERE ParamName='RS_SPEED' AND Val = ?"}},
    {"IPAdres", {"IP-адрес:", Control::Text}},
    {"IPPort", {"IP-порт:", Control::Text}},
    {"ModemStr", {"Строка инициализации модема:", Control::Text}},
    {"Period",
     {"Период опроса(мин.):", Control::List, true,
      "SELECT Val, ParamDescr FROM t_SysParam WHERE ParamName='PERIOD_OP';",
      "SELECT Val FROM t_SysParam WHERE ParamName='PERIOD_OP' AND Val = ?"}},
    {"TimeOffset", {"Временной сдвиг начала опроса(сек.):", Control::Text}},
    {"RepeatCnt", {"Количество повторных попыток опроса:", Control::Text}},
    {"ReadTm", {"Время ожидания при чтении(мс):", Control::Text}},
    {"WriteTm", {"Время ожидания при записи(мс):", Control::Text}},
    {"WriteDelay", {"Пауза при записи(мс):", Control::Text}},
    {"HandHTm", {"Время ожидания при подключении(мс):", Control::Text}},
};

const Fields kExtparamFields = {
    {"idSchet", {nullptr, Control::None}},
    {"idTable", {nullptr, Control::None}},
    {"period", {nullptr, Control::None}},
    {"lastconn", {nullptr, Control::None}},
    {"active", {"Опрашивать:", Control::YesNo, true}},
    {"deep", {"Глубина опроса(дни):", Control::Text}},
};

// Goes with kHidden as the fallback, so active is the one column shown.
const Fields kWholeMeterExtparamFields = {
    {"active", {"Опрашивать:", Control::YesNo, true}},
};

// With a settings row stored for the meter the link leads to the update page, otherwise to the
// page that adds one. LIMIT 1 is enough because only the presence of a row matters.
std::string extparamLink(DbCall& call, const std::string& meter) {
    const bool stored =
        !call.text("SELECT idSchet FROM t_schetextparam WHERE idSchet = ? LIMIT 1", {tools::SqlValue(meter)}).empty();
    const std::string page = stored ? "update_SchetExtparam_form.html?idSchet=" : "add_Extparam_form.html?idSchet=";
    return "<br><a style=\"color:black\" href=\"" + page + htmlEscape(meter) + "\">Дополнительные параметры >>></a><br>";
}

std::string portList(DbCall& call, const std::string& feeder) {
    // The third column repeats the id because show_comboboxForUpdate prints it before the label:
    // port 3 named Line reads as 3 Line.
    const char kPorts[] = "SELECT idPorts, NamePorts, idPorts FROM t_Ports WHERE PortMode='0';";
    const std::string port = call.text("SELECT idPorts FROM t_PortDescr WHERE idFiders = ?", {tools::SqlValue(feeder)});
    // With no port bound to the feeder the current value stays none, which selects the Порт не
    // указан option that idPorts lists get.
    if (port.empty()) return show_comboboxForUpdate(call, kPorts, "", {}, "idPorts");
    return show_comboboxForUpdate(call, kPorts, "SELECT idPorts FROM t_Ports WHERE idPorts = ?",
                                  {tools::SqlValue(port)}, "idPorts");
}

// Opens the data base for a form; false with the failure text set.
bool openForm(DbCall& call, Replacement& page) {
    if (call.open()) return true;
    page.result() = cERROR_OPEN_DB;
    return false;
}

// A form half filled from a read that failed would store its gaps when sent.
void refuseUnread(Replacement& page, const DbCall& call) {
    // Must come after the whole page is built, so that it also covers the list and port queries
    // made on the same call.
    reportFailedRead(page, call, cERROR_READ_DB, "Error reading the row of an edit form.");
}

}  // namespace

void showUpdateForm_tSchet(Replacement& page) {
    DbCall call(page.dbPath());
    if (!openForm(call, page)) return;
    const std::string key = keyColumn(page, "idSchet");
    // Without a key no row query runs and the form comes out with no rows. The join brings ki_h
    // from the meter's feeder, so a meter whose feeder is not in t_Fiders finds no row either.
    const Cells cells = key.empty() ? Cells{}
                                    : formCells(call,
                                                "SELECT a.*, b.ki_h AS Koef FROM t_Schet a, t_Fiders b WHERE "
                                                "a.idfiders = b.idfiders AND a.\"" + key + "\" = ?",
                                                {tools::SqlValue(keyValue(page))});
    const std::string meter = valueOf(cells, "idSchet");
    const std::string feeder = valueOf(cells, "idFiders");
    std::string& html = page.result();
    html = "<table border=1>" + formRows(call, cells, kMeterFields, kPlain);
    if (valueOf(cells, "useextparam") == "1") html += extparamLink(call, meter);
    // idSchet is an editable text box, so the number as stored travels beside it in idSchetOLD.
    html += "<br>Порт:<br>\n" + portList(call, feeder) + "<br>" + hiddenField("idSchetOLD", meter) +
            hiddenField("idFiders", feeder) + "<br>";
    refuseUnread(page, call);
}

// table serves twice: as the idTable of the row to read and as the suffix of the field names.
// update_SchetExtparam reads the fields back under the same suffixed names, so both sides must
// change together.
void showUpdateForm_SchetExtparam(Replacement& page, const std::string& table) {
    DbCall call(page.dbPath());
    if (!openForm(call, page)) return;
    const std::string key = keyColumn(page, "idSchet");
    const Cells cells = key.empty() ? Cells{}
                                    : formCells(call, "SELECT * FROM t_schetextparam WHERE \"" + key +
                                                          "\" = ? AND idTable = ?",
                                                {tools::SqlValue(keyValue(page)), tools::SqlValue(table)});
    const bool wholeMeter = table == "5";
    page.result() = "<table bgcolor=\"#A2B5CD\" border=1 cellspacing=0>" +
                    formRows(call, cells, wholeMeter ? kWholeMeterExtparamFields : kExtparamFields,
                             wholeMeter ? kHidden : kPlain, table);
    refuseUnread(page, call);
}

void showUpdateForm_tSystemUSPD(Replacement& page) {
    DbCall call(page.dbPath());
    if (!openForm(call, page)) return;
    const std::string key = keyColumn(page, "idUSPD");
    const Cells cells =
        key.empty() ? Cells{}
                    : formCells(call, "SELECT idUSPD, NameUSPD, Descr, ASDU FROM t_SystemUSPD WHERE \"" + key + "\" = ?",
                                {tools::SqlValue(keyValue(page))});
    page.result() = "<table border=1>" + formRows(call, cells, kUspdFields, kPlain) +
                    hiddenField("idUSPDOLD", valueOf(cells, "idUSPD")) + "<br>";
    refuseUnread(page, call);
}

void showUpdateForm_tPorts(Replacement& page) {
    DbCall call(page.dbPath());
    if (!openForm(call, page)) return;
    const std::string key = keyColumn(page, "idPorts");
    const Cells cells = key.empty() ? Cells{}
                              : formCells(call, "SELECT * FROM t_Ports WHERE \"" + key + "\" = ?",
                                          {tools::SqlValue(keyValue(page))});
    // A UPPD port's modem string is its login@password.
    Fields fields = kPortFields;
    // The change is made on a copy, since kPortFields is shared by all requests. For PortMode 5
    // the box turns from a filled text box into an empty password input, so the stored string is
    // not written into the page.
    if (holdsSecretModemString(valueOf(cells, "PortMode")))
        fields["ModemStr"] = {"Логин@пароль УППД (пусто — без изменений):", Control::Password};
    page.result() = "<table border=1>" + formRows(call, cells, fields, kPlain) +
                    hiddenField("idPortsOLD", valueOf(cells, "idPorts")) + "<br>";
    refuseUnread(page, call);
}

void registerEditFormTokens(PageHandlers& handlers) {
    handlers.wholeTokens.insert({
        {"show_update t_Schet", showUpdateForm_tSchet},
        {"show_update t_SystemUSPD", showUpdateForm_tSystemUSPD},
        {"show_update t_Ports", showUpdateForm_tPorts},
    });
    // This form goes into commands because its handler takes an argument, the table; the other
    // three take the page alone.
    handlers.commands.emplace("show_update_extparam", showUpdateForm_SchetExtparam);
}
