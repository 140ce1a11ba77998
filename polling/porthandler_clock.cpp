// Time of the next pass and the meter clock: check before the data requests,
// correction after them.
#include <ctime>

#include "clock.h"
#include "porthandler.h"
#include "utils.h"

namespace {

// The instant at which the local clock shows wall and which comes first after
// base. Where the hour repeats at the autumn change both instants are
// candidates; where it does not exist (spring change) mktime moves it on.
long firstLocalTimeAfter(const std::tm& wall, long base) {
    long best = 0;
    for (int isdst : {0, 1}) {
        std::tm attempt = wall;
        attempt.tm_isdst = isdst;
        const time_t candidate = std::mktime(&attempt);
        std::tm shown{};
        localtime_r(&candidate, &shown);
        const bool exact = shown.tm_isdst == isdst && shown.tm_hour == attempt.tm_hour &&
                           shown.tm_min == attempt.tm_min && shown.tm_mday == attempt.tm_mday;
        if (exact && candidate > base && (best == 0 || candidate < best)) best = candidate;
    }
    if (best != 0) return best;
    std::tm normalised = wall;
    normalised.tm_isdst = -1;
    return static_cast<long>(std::mktime(&normalised));
}

long boundaryAfter(int period, long base) {
    if (period < 1) period = 60;
    const time_t value = static_cast<time_t>(base);
    std::tm wall{};
    localtime_r(&value, &wall);
    const int slots = 60 / period;
    int i = 1;
    while (i < slots && period * i <= wall.tm_min) ++i;
    wall.tm_sec = 0;
    wall.tm_min = 0;
    if (i == slots) wall.tm_hour += 1;
    else wall.tm_min = period * i;
    // Let mktime carry an overflowing minute or hour into the next hour or day.
    std::tm normalised = wall;
    normalised.tm_isdst = -1;
    std::mktime(&normalised);
    return firstLocalTimeAfter(normalised, base);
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
