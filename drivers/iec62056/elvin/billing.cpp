#include <algorithm>
#include <cstdio>
#include <iostream>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "clock/dayoftries.h"
#include "elvin.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr long kMostDays = 100;

// The length of a day reply: STX "(", the date-time, 32 digits a channel,
// ")" ETX BCC.
std::size_t dayReplyLength(int channels) { return 2 + 8 + 32 * static_cast<std::size_t>(channels) + 3; }

std::string dayNumber(long j) {
    char text[8];
    std::snprintf(text, sizeof text, "%04lX", static_cast<unsigned long>(j) & 0xFFFF);
    return text;
}

DAutoread reading(int feeder, long t, int channel, const ElvinTariffs& r, int tp) {
    DAutoread row;
    row.idFiders = feeder;
    row.DT = static_cast<int32_t>(t);
    row.Dr = channel + 1;
    row.Zn1 = static_cast<float>(r.total);
    row.Zn2 = static_cast<float>(r.zone[0]);
    row.Zn3 = static_cast<float>(r.zone[1]);
    row.Zn4 = static_cast<float>(r.zone[2]);
    row.tp = tp;
    return row;
}

}  // namespace

bool parseElvinTariffs(const ElvinFields& reply, int channels, std::vector<ElvinTariffs>& tariffs) {
    tariffs.assign(static_cast<std::size_t>(channels), ElvinTariffs{});
    for (int i = 0; i < channels; ++i) {
        if (!reply.holds(32 * i + 10, 24)) return false;
        ElvinTariffs& t = tariffs[static_cast<std::size_t>(i)];
        for (int z = 0; z < 3; ++z) t.zone[z] = reply.BufHexToInt32(32 * i + 10 + 8 * z) / 100.0;
        t.total = t.zone[0] + t.zone[1] + t.zone[2];
    }
    return true;
}

DayOutcome Elvin::readBillingDay(long j, std::vector<ElvinTariffs>& used, long& dayTime) {
    if (!link_.sendCommand("R2", "0040(" + dayNumber(j) + ")", kDataReply)) {
        return link_.refusedByMeter() ? DayOutcome::Refused : DayOutcome::Failed;
    }
    // An answer that holds no day, its block check right, is the meter's answer all the same.
    const Bytes& reply = link_.reply();
    if (reply.size() != dayReplyLength(channels())) return DayOutcome::Refused;
    const ElvinFields fields(reply.data(), reply.size());
    dayTime = fields.BufToDateTime(2);
    if (dayTime == 0 || !parseElvinTariffs(fields, channels(), used)) return DayOutcome::Refused;
    return DayOutcome::Kept;
}

// The current readings, then each day's begin, newest first: the running
// readings less that day's consumption. A day-begin reading is stored only
// when every newer day was read: stored past a day the meter refused, it
// would end the next pass's walk before that day for good. So a refused day
// holds every day-begin reading back until the host gives it up; then the
// newer ones are stored, and the older ones, which would be counted through
// the consumption of the day given up, are left out. A day that fails on the
// line fails the whole read.
bool Elvin::readBilling(long now, int days, std::list<DAutoread>& rows) {
    toLog("Запрос потребления на текущее время", tools::MSG_INFO);
    std::vector<ElvinTariffs> running;
    if (!link_.sendCommand("R2", "0020()", kDataReply) ||
        !parseElvinTariffs(ElvinFields(link_.reply().data(), link_.reply().size()), channels(), running)) {
        return false;
    }
    for (int i = 0; i < channels(); ++i) rows.push_back(reading(idFiders_, now, i, running[i], 1));
    std::list<DAutoread> dayBegins;
    for (int j = 0; j <= days; ++j) {
        const long date = tools::localMidnightAfter(now, -j);
        toLog("Запрос архивных данных за " + tools::Converter::getDateShortStr(date), tools::MSG_INFO);
        std::vector<ElvinTariffs> used;
        long dayTime = 0;
        const DayOutcome day = readBillingDay(j, used, dayTime);
        if (day == DayOutcome::Failed) return false;
        if (!refusedDay.goesOn(day, date)) return true;
        if (day == DayOutcome::Refused) {
            if (j < days) {
                toLog("The day-begin readings before " + tools::dayText(date) +
                          " are left out: they are counted through the consumption of that day",
                      tools::MSG_WARNING);
            }
            break;
        }
        for (int i = 0; i < channels(); ++i) {
            ElvinTariffs& r = running[i];
            for (int z = 0; z < 3; ++z) r.zone[z] = std::max(0.0, r.zone[z] - used[i].zone[z]);
            r.total = std::max(0.0, r.total - used[i].total);
            dayBegins.push_back(reading(idFiders_, tools::Converter::EmptyTime(dayTime), i, r, 0));
        }
    }
    rows.splice(rows.end(), dayBegins);
    return true;
}

std::list<DAutoread>* Elvin::getDAutoread(long from) {
    refusedDay.startRead(from);
    toLog("Begin requesting archive data (LastDate=" + tools::Converter::getDateTimeShortStr(from) + ")...",
          tools::MSG_INFO);
    if (!signOn()) return nullptr;
    const long now = meterClock_.meterNow();
    long days = tools::localDaysBetween(from, now);
    if (days >= 1) {
        days = std::min(days, kMostDays);
        toLog("Запрос архивных данных за " + std::to_string(days) + " дней", tools::MSG_INFO);
    } else {
        days = 0;
    }
    std::cout << "requestDepth=" << depth << std::endl;
    auto rows = std::make_unique<std::list<DAutoread>>();
    const bool read = readBilling(now, static_cast<int>(days), *rows);
    link_.signedOn = false;
    return read ? rows.release() : nullptr;
}

}  // namespace protocol
