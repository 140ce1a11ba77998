#include <algorithm>
#include <ctime>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "elvin.h"
#include "profiledays.h"
#include "utils.h"

namespace protocol {

namespace {

// The value's bit 15 is a flag of the meter, not part of the pulses.
constexpr unsigned kValueBits = 0x7FFF;

std::tm localFields(long t) {
    std::time_t when = t;
    std::tm f{};
    localtime_r(&when, &f);
    return f;
}

// The meter constant of a pulse, kWh.
double pulseFactor(ElvinKind kind) { return kind == ElvinKind::MT16U ? 0.0125 : 0.025; }

}  // namespace

bool parseElvinProfile(const ElvinFields& reply, ElvinKind kind, int feeder, long asked, long now,
                       std::list<DGR>& rows) {
    const int channels = kind == ElvinKind::MP14T ? 1 : 4;
    if (!reply.holds(2, 16)) return false;
    const std::vector<long> stamps = reply.BufToDateTimes(2);
    if (stamps.empty()) return true;  // the meter holds nothing for that day
    const int count = reply.BufHexToInt(10);
    const int minutes = reply.BufHexToInt(14);
    // The energy of an interval is its pulses times the hours' share; no
    // whole share exists for no length or one above an hour.
    if (minutes < 1 || minutes > 60 || !reply.holds(18, 4 * count * channels)) return false;
    // In the hour a clock change repeats the first stamp stands for two
    // moments: the later only when the day was asked from it or after, and
    // the intervals from it end within its date by now; else the earlier,
    // from which the meter's memory answers an hour it holds twice.
    long t = stamps.front();
    const long later = stamps.back();
    const long end = later + 60L * minutes * count;
    if (asked >= later && end <= std::min(tools::localMidnightAfter(later, 1), now)) t = later;
    const int perHour = 60 / minutes;
    for (int k = 0; k < count; ++k, t += minutes * 60L) {
        for (int c = 0; c < channels; ++c) {
            const unsigned v = reply.BufHexToInt(18 + 4 * (k * channels + c)) & kValueBits;
            rows.push_back(profileRow(feeder, t, minutes, c + 1, v * pulseFactor(kind) * perHour / 1000, 100));
        }
    }
    return true;
}

DayRead Elvin::readProfileDay(long dayStart, std::list<DGR>& rows) {
    toLog("Запрос данных за " + tools::Converter::getDateShortStr(dayStart), tools::MSG_INFO);
    const bool answered = link_.sendCommand("R2", "0200(" + DateTimeToHexStr(dayStart) + "3000)", kDataReply);
    // A reply that holds no day, its block check right, is the meter's answer all the same.
    const ElvinFields reply(link_.reply().data(), link_.reply().size());
    if (answered && parseElvinProfile(reply, kind_, idFiders_, dayStart, meterClock_.meterNow(), rows)) return DayRead::Read;
    toLog("Error|, Ошибка чтения коммерческих данных", tools::MSG_ERROR);
    return !answered && !link_.refusedByMeter() ? DayRead::Failed : DayRead::Refused;
}

// Day by day from from up to now, in one session.
std::list<DGR>* Elvin::getDGr(long from) {
    if (!signOn()) return nullptr;
    // After the last interval of a day the next day begins at its midnight.
    const std::tm f = localFields(from);
    if (f.tm_hour == 23 && f.tm_min == 30) from += 1800;
    std::list<DGR>* rows = readProfileDayByDay(
        *this, from, [this](long dayStart, std::list<DGR>& day) { return readProfileDay(dayStart, day); });
    link_.signedOn = false;
    return rows;
}

}  // namespace protocol
