/*
 * Fills a selection list with a meter's stored measurements between two dates, each option
 * carrying five angles as its value. The handler checks the dates, finds the meter's feeder, then
 * reads its rows and lets option turn each into HTML. A check that fails ends the work there.
 */
#include "data/vectordiagram.h"

#include <cstdlib>

#include "logger.h"
#include "templates/datetext.h"
#include "templates/dbcall.h"
#include "templates/formperiod.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"
#include "utils.h"

namespace {

const char kAnglesQuery[] =
    "SELECT dt, PFANGA, PFANGB, PFANGC, PHANGB, PHANGC, UB, UC FROM d_multim "
    "WHERE idFiders = ? AND dt >= ? AND dt < ? ORDER BY dt";

// The places of the columns in kAnglesQuery; both must be changed together, as rows are read by
// number.
enum Column { kDt, kPfangA, kPfangB, kPfangC, kPhangB, kPhangC, kUb, kUc };

// A phase with voltage but no stored angle is drawn at its nominal place.
std::string phaseAngle(const std::string& angle, const std::string& voltage, const char* nominal) {
    // Angle 0 with voltage 230 gives the nominal, such as 120; with voltage 0 the stored angle
    // stays.
    bool noAngle = tools::Converter::StrToFloat(angle) == 0.0f;
    bool voltagePresent = tools::Converter::StrToFloat(voltage) != 0.0f;
    return noAngle && voltagePresent ? nominal : angle;
}

std::string option(const tools::Statement& row) {
    auto text = [&](int column) { return row.getText(column); };
    // Five angles parted by single spaces, such as 10 12 11 120 240 when both PHANG angles are 0
    // and UB and UC are not.
    std::string value = text(kPfangA) + " " + text(kPfangB) + " " + text(kPfangC) + " " +
                        phaseAngle(text(kPhangB), text(kUb), "120") + " " +
                        phaseAngle(text(kPhangC), text(kUc), "240");
    return "<option value=\"" + htmlEscape(value) + "\">" + dateIntToStr(std::atol(text(kDt).c_str()), true) +
           "</option>\n";
}

}  // namespace

void show_optionForVectorDiagr(Replacement& page) {
    // Without both dates the result is left alone and the data base is not opened.
    if (!page.hasParams() || page.param("start_date").empty() || page.param("end_date").empty()) return;
    DbCall call(page.dbPath());
    if (!call.open()) {
        page.result() = cERROR_OPEN_DB;
        return;
    }
    std::string start = convertDate(page.param("start_date"), true);
    std::string end = convertDate(page.param("end_date"), true);
    // A date of another length converts to nothing and has no bounds: refused as wrong too.
    if (!testDate(start, false) || !testDate(end, false)) {
        page.result() = "<option disabled>Неправильно введены даты!</option>";
        return;
    }
    std::string feeder = feederOfMeter(call, page.param("idSchet"));
    // Tested before the empty feeder, so that a failed read is not shown as a meter without one.
    if (reportFailedRead(page, call, cERROR_READ_DB, "Error reading table t_Schet.")) return;
    if (feeder.empty()) {
        page.result() = "<option disabled>Нет фидера!</option>";
        return;
    }
    std::string options;
    // Both bounds are midnight and the upper one is exclusive: values taken during the day in end
    // are left out.
    const tools::RowsRead read = call.readRows(
        kAnglesQuery,
        {tools::SqlValue(feeder), tools::SqlValue(dateStrToInt(start + " 00:00:00", true)),
         tools::SqlValue(dateStrToInt(end + " 00:00:00", true))},
        [&options](const tools::Statement& row) { options += option(row); });
    if (read == tools::RowsRead::Done) {
        page.result() = options;
        return;
    }
    page.result() = failedReadText(read, "Ошибка чтения таблицы счетчиков. Возможно таблица повреждена.");
    logFailedRead(page, read, "Error reading table t_Schet.");
}

void registerVectorDiagramTokens(PageHandlers& handlers) {
    handlers.wholeTokens.emplace("show_optionForVectorDiagr", show_optionForVectorDiagr);
}
