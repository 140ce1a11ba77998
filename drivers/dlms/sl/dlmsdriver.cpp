#include "dlmsdriver.h"

#include "clock/clock.h"
#include "clock/dayoftries.h"
#include "sl.h"

namespace protocol {

DlmsDriver::DlmsDriver(LinkPolicy policy, const SessionDefaults& defaults)
    : link_(*this, policy), defaults_(defaults) {}

void DlmsDriver::init(connection::Connection* conn, std::string logDir, std::string serialText, int feeder,
                      int pause, int timeout, int secondTime, int days, int minutes, long start, int attempts) {
    setUpSession(conn, logDir, ownLogger_);
    storeSessionSettings(*this, std::move(serialText), start, pause, timeout, secondTime, days, minutes, attempts,
                         defaults_);
    idFiders_ = feeder;
    zone_ = {};
    meterClock_.reset();
    link_.reset();
    startVisit();
}

std::optional<long> DlmsDriver::takeClock(long reference, const DlmsValue* dateTime) {
    // A clock time the autumn change repeats, its status silent, is the one nearer the concentrator's clock.
    std::optional<long> t = SL::GetDT(reference, dateTime, tools::ClockTimeEvidence::nearest(reference));
    if (!t) return std::nullopt;
    zone_ = MeterZone::of(dateTime);
    // Taken once the reply is in: a slow reply makes the meter seem further
    // behind, never ahead of what it counts.
    meterClock_.read(*t, tools::now());
    return t;
}

void DlmsDriver::logRejected(const std::string& getter, const std::string& what, int count) {
    if (count > 0) writeLog(*this, getter + ". Skipped " + std::to_string(count) + " " + what, tools::MSG_ERROR);
}

void DlmsDriver::logRefusedDay(const std::string& what, long day, unsigned char result, bool wholeDate) {
    writeLog(*this, what + " " + tools::dayText(day) + " refused by meter with data-access-result " +
                        dataAccessResultText(result) +
                        (wholeDate ? ": the day is held back, or passed over once given up"
                                   : ": the dates are read again one by one"),
             tools::MSG_ERROR);
}

}  // namespace protocol
