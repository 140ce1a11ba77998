// Time of the next pass and the meter clock: check before the data requests,
// correction after them.
#include <ctime>

#include "clock.h"
#include "porthandler.h"
#include "utils.h"

namespace {

// The first multiple of period minutes within the local hour after base's
// minute, or the top of the next hour when none is left; a period beyond the
// hour counts from the start of base's hour.
long boundaryAfter(int period, long base) {
    if (period < 1) period = 60;
    const time_t value = static_cast<time_t>(base);
    std::tm wall{};
    localtime_r(&value, &wall);
    if (period > 60) {
        // A wall-clock time: the same hour of the next day stays that hour
        // across a daylight-saving change.
        wall.tm_min = period;
        wall.tm_sec = 0;
        wall.tm_isdst = -1;
        return static_cast<long>(std::mktime(&wall));
    }
    const int slots = 60 / period;
    int i = 1;
    while (i < slots && period * i <= wall.tm_min) ++i;
    const int minute = i == slots ? 60 : period * i;
    // Changes of the zone's offset fall on the top of an hour, so within the
    // hour, up to the next top, minutes are plain seconds; that also keeps an
    // hour that repeats in autumn from being skipped.
    const long hourStart = base - wall.tm_min * 60L - wall.tm_sec;
    return hourStart + minute * 60L;
}

}  // namespace

long PortHandler::countSleepTime(int period, int offset) { return boundaryAfter(period, tools::now()) + offset; }

long PortHandler::countSleepTime(int period, long base) { return boundaryAfter(period, base); }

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
    } else if (syncResult == -2) {
        log(" Synchronization imposable (interval limit overlap).", tools::MSG_INFO);
    }
}
