/*
 * Replaces a meter by adding the new one's row and ending the old one, both in one transaction.
 * change_Schet checks rights and opens the data base; run then lets collect check the request and
 * fill row_, oldEnd_ and fault_ before anything is written. The insert and the update of dt_end
 * follow, and the commit comes last, so every earlier return leaves the replacement uncommitted.
 */
#include "writers/meterreplacement.h"

#include <memory>
#include <string>
#include <vector>

#include "clock/calendardays.h"
#include "http/weblogin.h"
#include "logger.h"
#include "templates/datetext.h"
#include "templates/dbcall.h"
#include "templates/formnumbers.h"
#include "templates/pagetexts.h"
#include "templates/querycells.h"
#include "templates/replacement.h"
#include "writers/columnvalues.h"
#include "writers/tablecolumns.h"
#include "writers/writerframe.h"
#include "writers/writtenstatement.h"

namespace {

const char kFailure[] = "Ошибка при замене!";

// A t_Schet column of the new row in the whitelist's spelling; the empty
// text for any other name. The feeder and the modification time, which an
// insert sets itself, may come with the form.
std::string newRowColumn(DbCall& call, const TableColumns& meters, const std::string& name) {
    // The columns an insert sets itself are matched first; every other name has to pass
    // acceptedColumn. The spelling returned is the table's own, which collect and carries rely on
    // when they compare names exactly.
    for (const std::string& own : meters.setByInsert)
        if (sameColumn(name, own.c_str())) return own;
    return acceptedColumn(call, meters, name);
}

// Serves one request: row_ only grows, so run is meant to be called once per object. The page and
// the call are held by reference and must outlive it.
class MeterReplacement {
public:
    MeterReplacement(Replacement& page, DbCall& call)
        : page_(page), call_(call), oldMeter_(page.param("idSchetOLD")) {}

    void run() {
        // Begun before collect reads, so the checks on the old meter and the two writes belong to
        // the same transaction.
        tools::DBMan::Transaction transaction(call_.manager(), call_.db(), tools::DBMan::Transaction::Mode::Immediate);
        if (!transaction.begun()) return refuse("The data base is busy.");
        const std::string why = collect();
        // A column not found by a read that failed is no fault of the form.
        if (unread()) return;
        if (!why.empty()) return refuse(why);
        // The statement and its values both come from row_, which keeps placeholders and values in
        // step; row_ must not change between here and execute.
        const std::string insert = insertSql("t_Schet", row_);
        if (!execute(call_, insert, row_)) {
            page_.log("Add meter when change attempt fault. With SQL: " + statementForLog(insert, row_),
                      tools::MSG_ERROR);
            page_.result() = kFailure;
            return;
        }
        const std::vector<BoundColumn> end = {{"dt_end", tools::SqlValue(std::to_string(oldEnd_))},
                                              {"idSchet", tools::SqlValue(oldMeter_)}};
        const char close[] = "UPDATE t_Schet SET dt_end = ? WHERE idSchet = ?";
        if (!execute(call_, close, end)) {
            page_.log("Change end date when change meter attempt fault. With SQL: " + statementForLog(close, end),
                      tools::MSG_ERROR);
            page_.result() = kFailure;
            return;
        }
        if (unread()) return;
        if (!transaction.commit()) return refuse("The replacement was not committed.");
        // Success is logged only after the commit, so the log does not report a replacement that
        // was not kept.
        page_.logChange("Add meter when change performed successfully. With SQL: " + statementForLog(insert, row_),
                        tools::MSG_INFO);
        page_.logChange("Change end date when change meter performed successfully. idSchet: " + oldMeter_ +
                            "dt_end: " + dateIntToStr(oldEnd_, false),
                        tools::MSG_INFO);
        page_.result() = "Замена выполненна успешно!";
    }

private:
    // The new row from the request; the reason when it may not be saved.
    std::string collect() {
        const std::string feeder =
            call_.text("SELECT idFiders FROM t_Schet WHERE idSchet = ?", {tools::SqlValue(oldMeter_)});
        // Until a row is found, the id is just text from the request and is logged through
        // loggableUserName; the later messages use it as it is.
        if (feeder.empty()) return "No meter " + loggableUserName(oldMeter_) + " to replace.";
        // A second meter in service on a feeder would mix their readings.
        if (!call_.text("SELECT dt_end FROM t_Schet WHERE idSchet = ?", {tools::SqlValue(oldMeter_)}).empty())
            return "Meter " + oldMeter_ + " is out of service already.";
        for (const auto& parameter : page_.params()) {
            const std::string& name = parameter.first;
            // These two belong to the form, not to the new row. Any other parameter must be a
            // column of t_Schet, or the whole request is refused.
            if (name == "ok" || name == "idSchetOLD") continue;
            const std::string column = newRowColumn(call_, *tableColumns("t_Schet"), name);
            if (column.empty()) {
                fault_ = notAFieldFault(name);
                return "Not a column of t_Schet: " + loggableUserName(name) + ".";
            }
            // Set anew for each parameter: empty after a good one, otherwise the text the page
            // will show.
            fault_ = columnValueFault("t_Schet", column, parameter.second);
            std::string stored;
            if (!fault_.empty() || !storedValue("t_Schet", column, parameter.second, stored)) return fault_;
            // The form may repeat the feeder but not change it. The texts are compared, so "07"
            // does not match feeder 7.
            if (column == "idFiders" && stored != feeder) return "The new meter stays on feeder " + feeder + ".";
            row_.push_back({column, boundValue("t_Schet", column, stored)});
        }
        // Without a start the old meter's end is unknown; a start that is not
        // after the old meter's own would end it before it began.
        std::string start;
        // storedValue accepts an empty dt_start as an unset setting, so emptiness needs its own
        // test here.
        if (!storedValue("t_Schet", "dt_start", page_.param("dt_start"), start) || start.empty()) {
            fault_ = "Не задана дата установки нового счетчика.";
            return "No start date of the new meter.";
        }
        const std::string oldStart =
            call_.text("SELECT dt_start FROM t_Schet WHERE idSchet = ?", {tools::SqlValue(oldMeter_)});
        long long oldStartTime = 0;
        // An old start that is not a whole number, such as the empty text, sets no lower bound. An
        // equal start is refused like an earlier one.
        if (integerValue(oldStart, oldStartTime) && std::stoll(start) <= oldStartTime) {
            fault_ = "Дата замены должна быть позже даты установки старого счетчика (" +
                     dateIntToStr(static_cast<long>(oldStartTime), false) + ").";
            return "The new start is not after the start of meter " + oldMeter_ + ".";
        }
        // The offset of -1 day ends the old meter on the day before the new one starts: a start of
        // 15.03.2024 gives 14.03.2024.
        oldEnd_ = tools::localMidnightAfter(std::stol(start), -1);
        // Added only when the form did not send them, so that the INSERT never names a column
        // twice.
        if (!carries("idFiders")) row_.push_back({"idFiders", tools::SqlValue(feeder)});
        if (!carries("modify_date")) row_.push_back({"modify_date", tools::SqlValue(getCurentIntTime())});
        return "";
    }

    bool carries(const char* column) const {
        for (const BoundColumn& b : row_)
            if (b.column == column) return true;
        return false;
    }

    // A read that failed decides nothing: the page says so, nothing is kept.
    bool unread() {
        return reportFailedRead(page_, call_, kFailure, "Change meter attempt fault. A read of the data base failed.");
    }

    // why goes to the log only, while the page shows fault_. When fault_ is empty, as for a busy
    // data base, the page gets just the general failure text.
    void refuse(const std::string& why) {
        page_.log("Change meter attempt fault. " + why, tools::MSG_ERROR);
        page_.result() = fault_.empty() ? kFailure : std::string(kFailure) + " " + fault_;
    }

    Replacement& page_;
    DbCall& call_;
    const std::string oldMeter_;
    // Columns and values of the new row, in the order they are inserted.
    std::vector<BoundColumn> row_;
    // Holds a real date only once collect has returned without a reason, which is the only case in
    // which run uses it.
    long oldEnd_ = 0;
    std::string fault_;  // why the page refuses the request
};

}  // namespace

// Rights come before everything else, and a request without parameters ends without opening the
// data base. When openForWriter gives null it has already answered, so nothing is added here.
void change_Schet(Replacement& page) {
    if (!page.writerRights("", "Нет прав!") || !page.hasParams()) return;
    std::unique_ptr<DbCall> call = openForWriter(page, "Change meter", cERROR_OPEN_DB);
    if (call) MeterReplacement(page, *call).run();
}

void registerMeterReplacementTokens(PageHandlers& handlers) {
    handlers.wholeTokens.emplace("change_Schet", change_Schet);
}
