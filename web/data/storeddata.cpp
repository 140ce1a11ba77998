/*
 * Answers a page's request for one meter's stored data with an HTML table, or hands it to the
 * graph when the form asks for that. show_dataFromSchet checks the form step by step and ends at
 * the first problem; what passes becomes one SELECT, built from the chosen table's description
 * with the form's values bound to its placeholders. TableView runs it and turns the rows into
 * HTML. The reads share one DbCall, which remembers a failure, so several of them can be checked
 * together afterwards.
 */
#include "data/storeddata.h"

#include <cstdlib>

#include "data/graph.h"
#include "logger.h"
#include "templates/datetext.h"
#include "templates/dbcall.h"
#include "templates/directions.h"
#include "templates/formperiod.h"
#include "templates/pagetexts.h"
#include "templates/querycells.h"
#include "templates/replacement.h"
#include "utils.h"

namespace {

// Ten days of 86400 seconds.
const long kTenDays = 864000;
// Rows shown at most; the query asks for 1002, and the 1002nd is noticed but not shown.
const int kRowLimit = 1001;
// Ends the date cell and opens the interval cell, so one DT value fills the two columns that
// headerRow captions.
const char kDateSeparator[] = "</td>\n<td><font size=2>";

// query has to end inside a WHERE clause, since the conditions on time and direction are appended
// to it with AND; order comes last.
struct DataTable {
    const char* name;
    const char* query;
    const char* timeColumn;
    const char* directionColumn;  // null: the table ignores Dr
    const char* order;
    bool tenDayLimit;
};

// Rows ordered by time, so the row cap keeps the beginning of the period.
const DataTable kTables[] = {
    {"d_GR", queryGRByFiders, "a.DT", "a.Dr", " ORDER BY a.DT, a.Dr, a.Ind", true},
    {"d_AUTOREAD", queryAUTOREADByFiders, "DT", "Dr", " ORDER BY DT, Dr", false},
    {"d_multim", queryMultimByFiders, "dt", nullptr, " ORDER BY dt", true},
    {"d_Jurnal", queryJurnalByFiders, "dt", nullptr, " ORDER BY dt", false},
};

// The form's name is only compared with the table names and never becomes part of the SQL. Null
// for an unknown name.
const DataTable* tableNamed(const std::string& name) {
    for (const DataTable& table : kTables)
        if (name == table.name) return &table;
    return nullptr;
}

// A direction's name; any other value as it is.
std::string directionOrValue(const std::string& value) {
    const std::string name = directionName(value);
    return name.empty() ? value : name;
}

class TableView {
public:
    TableView(Replacement& page, DbCall& call, const DataTable& table, long interval)
        : page_(page), call_(call), table_(table), interval_(interval) {}

    // The rows are collected aside and reach the page only after the whole read went well. With no
    // rows the table is empty, without a header.
    void show(const std::string& sql, const tools::SqlValues& values) {
        std::string rows;
        int count = 0;
        bool tooMuch = false;
        // One row past the cap tells that there are more.
        const std::string capped = sql + " LIMIT " + std::to_string(kRowLimit + 1);
        call_.readRows(capped, values, [&](const tools::Statement& row) {
            // count stops at 1001, so a further row sets tooMuch and adds nothing.
            if (count == kRowLimit) {
                tooMuch = true;
                return;
            }
            if (count == 0) rows += headerRow(row);
            rows += dataRow(row);
            ++count;
        });
        std::string& html = page_.result();
        // A feeder's name looked up for a row counts as well.
        const tools::RowsRead read = call_.failure();
        if (read != tools::RowsRead::Done) {
            html = failedReadText(read, "Ошибка чтения показаний. Возможна таблица с данными повреждена.");
            const std::string line = std::string("Error reading data from meter. Table: ") + table_.name + ".";
            const bool locked = read == tools::RowsRead::Locked;
            logFailedRead(page_, read, locked ? line : line + " Perhaps the table is broken.");
            return;
        }
        html = table_start + rows + "</table>";
        if (tooMuch) html += "Слишком много данных, попробуйте задать меньший промежуток времени!";
    }

private:
    // The profile's time column is shown as a date cell and an interval cell.
    bool isProfileTime(const std::string& column) const {
        // d_AUTOREAD has a DT column as well, but shows it as one date with time; hence the
        // table's name is tested too.
        return std::string(table_.name) == "d_GR" && column == "DT";
    }

    std::string headerRow(const tools::Statement& statement) const {
        std::string row = "<tr align=center bgcolor=grey>";
        for (int c = 0; c < statement.columnCount(); ++c) {
            std::string name = statement.columnName(c);
            std::string caption = isProfileTime(name)
                                      ? "Дата</b></td><td><b><font size=2>Время"
                                      : columnCaption(name);
            row += "<td><b><font size=2>" + caption + "</b></td>";
        }
        return row + "</tr>";
    }

    std::string dataRow(const tools::Statement& statement) {
        std::string row = "<tr align = center>";
        for (int c = 0; c < statement.columnCount(); ++c) {
            row += "<td><font size=2>" + cellText(statement.columnName(c), cellOrNull(statement, c)) + "</td>\n";
        }
        return row + "</tr>\n";
    }

    std::string cellText(const std::string& column, const std::string& value) {
        if (value.empty()) return "-";
        if (isProfileTime(column)) {
            // A DT of 10:00:00 with interval_ 1800 gives the date, then 10:00:00 - 10:30:00 in the
            // next cell.
            long time = std::atol(value.c_str());
            return dateIntToStr(time, false) + kDateSeparator + getTimeIntToStr(time) + " - " +
                   getTimeIntToStr(time + interval_);
        }
        if (column == "dt" || column == "DT") return dateIntToStr(std::atol(value.c_str()), true);
        if (column == "Dr") return directionOrValue(value);
        // One more query for each such cell, run while the outer rows are still being read.
        if (column == "idFiders") return htmlEscape(value) + "  " + htmlEscape(feederName(value));
        return htmlEscape(value);
    }

    std::string feederName(const std::string& idFiders) {
        return call_.text("SELECT NameFider FROM t_Fiders WHERE idFiders = ?", {tools::SqlValue(idFiders)});
    }

    Replacement& page_;
    DbCall& call_;
    const DataTable& table_;
    long interval_;
};

// Minutes in the data base, seconds here: 30 becomes 1800.
long profileInterval(DbCall& call, const std::string& idSchet) {
    std::string minutes =
        call.text("SELECT Value FROM sp_GRCom WHERE idGRCOM = (SELECT idGRCOM FROM t_Schet WHERE idSchet = ?)",
                  {tools::SqlValue(idSchet)});
    return static_cast<long>(tools::Converter::GetInt32s(minutes)) * 60;
}

}  // namespace

void show_dataFromSchet(Replacement& page) {
    DbCall call(page.dbPath());
    if (!call.open()) {
        page.result() = cERROR_OPEN_DB;
        page.log("Read data from meter attempt fault. Unable to open database file.", tools::MSG_ERROR);
        return;
    }
    const DataTable* table = tableNamed(page.param("nameTable"));
    // An unknown table name leaves the page's result as it was.
    if (table == nullptr) return;
    const std::string idSchet = page.param("idSchet");
    if (idSchet.empty()) {
        page.result() = cERROR_READ_DB;
        page.log("Read data from meter attempt fault. Meter not found.", tools::MSG_ERROR);
        return;
    }
    long interval = profileInterval(call, idSchet);
    std::string feeder = feederOfMeter(call, idSchet);
    // One check for both reads above, made before the empty feeder is judged, so that a failed
    // read is not reported as a missing feeder.
    if (reportFailedRead(page, call, cERROR_READ_DB, "Read data from meter attempt fault.")) return;
    if (feeder.empty()) {
        page.result() = cERROR_READ_DB;
        page.log("Read data from meter attempt fault. Fider not found.", tools::MSG_ERROR);
        return;
    }
    FormPeriod period = formPeriod(page);
    if (period.wrongDate) {
        page.result() = "Неправильно введены даты!";
        return;
    }
    if (table->tenDayLimit && !period.hasStart) {
        page.result() = "Укажите период: дату начала и дату окончания, не более 10 дней.";
        return;
    }
    // Exactly 864000 seconds still pass; a negative length is an end before the start.
    if (table->tenDayLimit && (period.length() > kTenDays || period.length() < 0)) {
        page.result() = "Период времени для этих данных не может превышать 10 дней!";
        return;
    }
    std::string sql = table->query;
    // The values must stand in the order of the placeholders: feeder, start, end, direction.
    tools::SqlValues values{tools::SqlValue(feeder)};
    // The period is half open: a row at start is included, one at end is not, so adjoining periods
    // share no row.
    if (period.hasStart) {
        sql += std::string(" AND ") + table->timeColumn + " >= ?";
        values.emplace_back(period.start);
    }
    if (period.hasEnd) {
        sql += std::string(" AND ") + table->timeColumn + " < ?";
        values.emplace_back(period.end);
    }
    if (table->directionColumn && page.param("Dr") != "all") {
        sql += std::string(" AND ") + table->directionColumn + " = ?";
        values.emplace_back(page.param("Dr"));
    }
    TableView(page, call, *table, interval).show(sql + table->order, values);
}

void registerStoredDataTokens(PageHandlers& handlers) {
    handlers.wholeTokens.insert({
        {"show_dataFromSchet",
         [](Replacement& p) { p.param("show") == "graph" ? show_graphFromSchet(p) : show_dataFromSchet(p); }},
    });
}
