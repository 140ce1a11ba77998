#include <ctime>

#include "clock/clock.h"
#include "protocol.h"
#include "utils.h"

namespace protocol {
namespace {

// The profile interval that holds t, counted in wall-clock time from local
// midnight, so that slots follow the meter's own intervals in any zone.
struct Slot {
    int year;
    int dayOfYear;
    long index;
};

Slot slotOf(long t, long intervalSeconds) {
    const time_t value = static_cast<time_t>(t);
    std::tm parts{};
    localtime_r(&value, &parts);
    const long sinceMidnight = parts.tm_hour * 3600L + parts.tm_min * 60L + parts.tm_sec;
    return {parts.tm_year, parts.tm_yday, sinceMidnight / intervalSeconds};
}

}  // namespace

int Protocol::DoSyncroTry(int minLimit, int maxLimit, long meterTime) {
    if (meterTime == 0) return -3;
    const long current = tools::now();
    const int limits = tools::Converter::compareTime(meterTime, current, maxLimit, minLimit);
    if (limits != 0) return limits;
    const long intervalSeconds = interval * 60L;
    const long difference = meterTime > current ? meterTime - current : current - meterTime;
    if (intervalSeconds <= 0 || difference > intervalSeconds) return -2;
    const Slot meterSlot = slotOf(meterTime, intervalSeconds);
    const Slot ownSlot = slotOf(current, intervalSeconds);
    const bool sameSlot = meterSlot.year == ownSlot.year && meterSlot.dayOfYear == ownSlot.dayOfYear &&
                          meterSlot.index == ownSlot.index;
    return sameSlot ? 0 : -2;
}

}  // namespace protocol
