// Time of the next pass and the meter clock: check before the data requests,
// correction after them.
#include "clock/clock.h"
#include "clock/periodboundary.h"
#include "porthandler.h"
#include "utils.h"


tools::TrustedDate::Meter PortHandler::meterWitness() const {
    return tools::meterWitness(currentMeter->idFiders, currentMeter->serial);
}

long PortHandler::countSleepTime(int period, int offset) { return tools::countSleepTime(period, tools::now()) + offset; }

bool PortHandler::syncTime(int minLimit, int maxLimit, long clockTime) {
    syncResult = driver->DoSyncroTry(minLimit, maxLimit, clockTime);
    if (syncResult == -1) {
        log(" Meter time and local time difference is too big. Meter time = " +
                tools::Converter::getDateTimeShortStr(clockTime),
            tools::MSG_ERROR);
        return false;
    }
    if (syncResult == -3) {
        log(" Error while receiving meter time.", tools::MSG_ERROR);
        return false;
    }
    return true;
}

void PortHandler::syncDevice() {
    if (syncResult == 0) {
        log("Begin synchronization procedure.", tools::MSG_INFO);
        driver->SetTime();
        // Set to the box's clock, the meter shows nothing of the date apart from it.
        date->setByTheBox(meterWitness());
    } else if (syncResult == -2) {
        log(" Synchronization imposable (interval limit overlap).", tools::MSG_INFO);
    }
}
