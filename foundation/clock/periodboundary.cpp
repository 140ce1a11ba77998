#include "periodboundary.h"

#include <algorithm>
#include <ctime>

#include "calendardays.h"

namespace tools {

long countSleepTime(int period, long base) {
    if (period < 1) period = 60;
    const time_t value = static_cast<time_t>(base);
    std::tm wall{};
    localtime_r(&value, &wall);
    if (period > 60) {
        // A wall-clock time: the same hour of the next day stays that hour
        // across a daylight-saving change.
        wall.tm_min = period;
        wall.tm_sec = 0;
        return localMomentOf(wall, ClockTimeEvidence::notBefore(base));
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

long nearerBoundary(long wake, int period, long offset, long now) {
    return std::min(wake, countSleepTime(period, now) + offset);
}

}  // namespace tools
