/*
 * Reads a load profile day by day and builds its rows. The loop hands each day to the driver's
 * reader, and the driver's refusedDay decides from the outcome whether to go on. A day's rows join
 * the result only after that decision.
 */
#include "profiledays.h"

#include <ctime>
#include <memory>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "utils.h"

namespace protocol {

long earliestRead(long from, long now, int depth) {
    const long limit = tools::localMidnightAfter(now, -static_cast<long>(depth));
    return from < limit ? limit : from;
}

namespace {

DayOutcome outcomeOf(DayRead read) {
    switch (read) {
    case DayRead::Failed: return DayOutcome::Failed;
    case DayRead::Refused: return DayOutcome::Refused;
    default: return DayOutcome::Kept;
    }
}

}  // namespace

std::list<DGR>* readProfileDayByDay(Protocol& driver, long from, const ProfileDayReader& readDay) {
    const long now = tools::now();
    driver.toLog("Begin requesting profile data (LastDate=" + tools::Converter::getDateTimeShortStr(from) + ") ...",
                 tools::MSG_INFO);
    driver.refusedDay.startRead(from);
    auto rows = std::make_unique<std::list<DGR>>();
    bool anyDay = false;
    for (long dayStart = earliestRead(from, now, driver.depth);;) {
        std::list<DGR> day;
        const DayRead read = readDay(dayStart, day);
        // The first day may start in mid-day, so refusedDay is given its midnight, which names the
        // same day on each pass.
        if (!driver.refusedDay.goesOn(outcomeOf(read), tools::localMidnightAfter(dayStart, 0))) break;
        if (read != DayRead::Refused) rows->splice(rows->end(), day);
        anyDay = true;
        dayStart = tools::localMidnightAfter(dayStart, 1);
        if (read == DayRead::ReadUpToNow || dayStart > now) break;
    }
    // Null means that not one day was passed; an answered day without rows still gives a list.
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
    // At 10:15 with 30-minute intervals, 615 / 30 + 1 gives 21. minutes must not be 0.
    row.Ind = minuteOfDay(t) / minutes + 1;
    row.Dr = channel;
    row.VAL = static_cast<float>(value);
    row.rcode = rcode;
    row.VAL_POKAZ = 0;
    return row;
}

}  // namespace protocol
