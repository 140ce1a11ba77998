#include "profiledays.h"

#include <ctime>
#include <memory>

#include "calendardays.h"
#include "clock.h"
#include "utils.h"

namespace protocol {

long earliestRead(long from, long now, int depth) {
    const long limit = tools::localMidnightAfter(now, -static_cast<long>(depth));
    return from < limit ? limit : from;
}

std::list<DGR>* readProfileDayByDay(Protocol& driver, long from, const ProfileDayReader& readDay) {
    const long now = tools::now();
    driver.toLog("Begin requesting profile data (LastDate=" + tools::Converter::getDateTimeShortStr(from) + ") ...",
                 tools::MSG_INFO);
    auto rows = std::make_unique<std::list<DGR>>();
    bool anyDay = false;
    for (long dayStart = earliestRead(from, now, driver.depth);;) {
        const DayRead read = readDay(dayStart, *rows);
        if (read == DayRead::Failed) break;
        anyDay = true;
        dayStart = tools::localMidnightAfter(dayStart, 1);
        if (read == DayRead::ReadUpToNow || dayStart > now) break;
    }
    return anyDay ? rows.release() : nullptr;
}

int minuteOfDay(long t) {
    std::time_t when = t;
    std::tm f{};
    localtime_r(&when, &f);
    return f.tm_hour * 60 + f.tm_min;
}

DGR profileRow(int feeder, long t, int minutes, int channel, double value, int rcode) {
    DGR row;
    row.idFiders = feeder;
    row.DT = static_cast<int32_t>(t);
    row.Ind = minuteOfDay(t) / minutes + 1;
    row.Dr = channel;
    row.VAL = static_cast<float>(value);
    row.rcode = rcode;
    row.VAL_POKAZ = 0;
    return row;
}

}  // namespace protocol
