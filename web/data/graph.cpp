/*
 * Answers a graph request with one meter's d_GR rows as JavaScript array elements.
 * show_graphFromSchet checks table, meter and period in turn, reads the rows and lets Graph format
 * them; refusals that carry a message go through graphFailure, which replaces the result and sets
 * page.graphError.
 */
#include "data/graph.h"

#include <memory>
#include <sstream>

#include "templates/dbcall.h"
#include "templates/formperiod.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"
#include "utils.h"

namespace {

// In seconds: 31 * 86400.
const long kThirtyOneDays = 2678400;
// Closes the script element the data would have stood in, so that the message after it shows as
// page text.
const char kGraphError[] = "</script><br>";

void graphFailure(Replacement& page, const std::string& text) {
    page.result() = kGraphError + text;
    page.graphError = true;
}

// A read that failed is said in place of the graph and logged, never drawn
// as a graph without data.
bool graphReadFailed(Replacement& page, const DbCall& call) {
    const std::optional<std::string> said =
        failedReadSaid(page, call, cERROR_READ_DB, "Read graph data attempt fault.");
    if (said) graphFailure(page, *said);
    return said.has_value();
}

}  // namespace

std::string Graph::getGraphArrayForZoom() const {
    return rows_ == nullptr || rows_->empty() ? "" : makeDataArrayForZoom();
}

std::string Graph::makeDataArrayForZoom() const {
    std::ostringstream out;
    const char* separator = "";
    for (const DGR& row : *rows_) {
        // DT is in seconds and is widened before the multiplication, which would overflow 32 bits.
        // Rows (1700000000, 5) and (1700001800, 7) give [1700000000000, 5],[1700001800000, 7].
        out << separator << "[" << static_cast<long long>(row.DT) * 1000 << ", " << row.VAL << "]";
        separator = ",";
    }
    return out.str();
}

void show_graphFromSchet(Replacement& page) {
    DbCall call(page.dbPath());
    if (!call.open()) {
        graphFailure(page, cERROR_OPEN_DB);
        return;
    }
    const std::string table = page.param("nameTable");
    if (table == "d_multim" || table == "d_AUTOREAD" || table == "d_Jurnal") {
        graphFailure(page, "Для данной таблицы не предусмотрено графического режима");
        return;
    }
    // Other tables end here without a message and with the result untouched.
    if (table != "d_GR") return;
    const std::string idSchet = page.param("idSchet");
    const std::string feeder = feederOfMeter(call, idSchet);
    // The failed read is tested first, as it has to be reported; an empty feeder after a good read
    // ends quietly.
    if (graphReadFailed(page, call) || feeder.empty()) return;
    FormPeriod period = formPeriod(page);
    if (period.wrongDate) {
        graphFailure(page, "Неправильно введены даты!");
        return;
    }
    if (!period.hasStart) {
        graphFailure(page, "Укажите период: дату начала и дату окончания, не более 31 дня.");
        return;
    }
    // Exactly 31 days pass. An end before the start gives a negative length and the same message.
    if (period.length() > kThirtyOneDays || period.length() < 0) {
        graphFailure(page, "Период времени для этих данных не может превышать 31 день!");
        return;
    }
    const tools::Read<std::list<DGR>> rows = call.lookUp(
        call.manager().getGr(tools::Converter::GetInt32s(idSchet), tools::Converter::GetInt32s(page.param("Dr")),
                             period.start, period.end, call.db()));
    if (graphReadFailed(page, call)) return;
    // Graph keeps only a pointer, so rows must outlive it, as it does here.
    page.result() = Graph(&*rows).getGraphArrayForZoom();
}
