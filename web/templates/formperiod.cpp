/*
 * Reads the start and end of a form's period into Unix moments. Each date is turned from ISO to
 * dotted form and checked, and only then joined with its time and converted.
 */
#include "templates/formperiod.h"

#include "clock/clock.h"
#include "templates/datetext.h"
#include "templates/dbcall.h"
#include "templates/replacement.h"

namespace {

struct Bound {
    bool given = false;
    bool wrong = false;
    long moment = 0;
};

Bound formBound(const Replacement& page, const std::string& dateName, const std::string& timeName) {
    Bound bound;
    std::string date = convertDate(page.param(dateName), true);
    std::string time = page.param(timeName);
    if (!testTime(time)) time = "00:00:00";
    if (testDate(date, false)) {
        bound.given = true;
        bound.moment = dateStrToInt(date + " " + time, true);
    } else {
        // "2024-02-31" becomes "31.02.2024", fails the check and is wrong; a text convertDate
        // empties for its length counts as not given.
        bound.wrong = !date.empty();
    }
    return bound;
}

}  // namespace

FormPeriod formPeriod(const Replacement& page) {
    FormPeriod period;
    Bound start = formBound(page, "start_date", "start_time");
    Bound end = formBound(page, "end_date", "end_time");
    period.wrongDate = start.wrong || end.wrong;
    period.hasStart = start.given;
    period.hasEnd = end.given;
    period.start = start.moment;
    // A wrong end date also ends now, so wrongDate has to be looked at before the period is used.
    // The two bounds are not compared, so length() can be negative.
    period.end = end.given ? end.moment : tools::now();
    return period;
}

std::string feederOfMeter(DbCall& call, const std::string& idSchet) {
    return call.text("SELECT idFiders FROM t_Schet WHERE idSchet = ?", {tools::SqlValue(idSchet)});
}
