#include <algorithm>
#include <cstdio>
#include <iostream>

#include "calendardays.h"
#include "clock.h"
#include "elvin.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr std::size_t kDataReply = 16000;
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

// The current readings, then each day's begin, newest first: the running
// readings less that day's consumption. A day that fails fails the whole
// read, so that no older day is stored from readings a lost day would shift.
bool Elvin::readBilling(long now, int days, std::list<DAutoread>& rows) {
    toLog("Запрос потребления на текущее время", tools::MSG_INFO);
    std::vector<ElvinTariffs> running;
    if (!link_.sendCommand("R2", "0020()", kDataReply) ||
        !parseElvinTariffs(ElvinFields(link_.reply().data(), link_.reply().size()), channels(), running)) {
        return false;
    }
    for (int i = 0; i < channels(); ++i) rows.push_back(reading(idFiders_, now, i, running[i], 1));
    for (int j = 0; j <= days; ++j) {
        toLog("Запрос архивных данных за " + tools::Converter::getDateShortStr(tools::localMidnightAfter(now, -j)),
              tools::MSG_INFO);
        if (!link_.sendCommand("R2", "0040(" + dayNumber(j) + ")", kDataReply)) return false;
        const Bytes& reply = link_.reply();
        if (reply.size() != dayReplyLength(channels())) return false;
        const ElvinFields fields(reply.data(), reply.size());
        const long dayTime = fields.BufToDateTime(2);
        std::vector<ElvinTariffs> used;
        if (dayTime == 0 || !parseElvinTariffs(fields, channels(), used)) return false;
        for (int i = 0; i < channels(); ++i) {
            ElvinTariffs& r = running[i];
            for (int z = 0; z < 3; ++z) r.zone[z] = std::max(0.0, r.zone[z] - used[i].zone[z]);
            r.total = std::max(0.0, r.total - used[i].total);
            rows.push_back(reading(idFiders_, tools::Converter::EmptyTime(dayTime), i, r, 0));
        }
    }
    return true;
}

std::list<DAutoread>* Elvin::getDAutoread(long from) {
    toLog("Begin requesting archive data (LastDate=" + tools::Converter::getDateTimeShortStr(from) + ")...",
          tools::MSG_INFO);
    if (!signOn()) return nullptr;
    const long now = tools::now();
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
