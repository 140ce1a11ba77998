#include <algorithm>
#include <ctime>

#include "calendardays.h"
#include "clock.h"
#include "elvin.h"
#include "profiledays.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr std::size_t kDataReply = 16000;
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

bool parseElvinProfile(const ElvinFields& reply, ElvinKind kind, int feeder, std::list<DGR>& rows) {
    const int channels = kind == ElvinKind::MP14T ? 1 : 4;
    if (!reply.holds(2, 16)) return false;
    long t = reply.BufToDateTime(2);
    if (t == 0) return true;  // the meter holds nothing for that day
    const int count = reply.BufHexToInt(10);
    const int minutes = reply.BufHexToInt(14);
    // The energy of an interval is its pulses times the hours' share; no
    // whole share exists for no length or one above an hour.
    if (minutes < 1 || minutes > 60 || !reply.holds(18, 4 * count * channels)) return false;
    const int perHour = 60 / minutes;
    for (int k = 0; k < count; ++k, t += minutes * 60L) {
        for (int c = 0; c < channels; ++c) {
            const unsigned v = reply.BufHexToInt(18 + 4 * (k * channels + c)) & kValueBits;
            rows.push_back(profileRow(feeder, t, minutes, c + 1, v * pulseFactor(kind) * perHour / 1000, 100));
        }
    }
    return true;
}

bool Elvin::readProfileDay(long dayStart, std::list<DGR>& rows) {
    toLog("Запрос данных за " + tools::Converter::getDateShortStr(dayStart), tools::MSG_INFO);
    if (!link_.sendCommand("R2", "0200(" + DateTimeToHexStr(dayStart) + "3000)", kDataReply)) return false;
    std::list<DGR> day;
    if (!parseElvinProfile(ElvinFields(link_.reply().data(), link_.reply().size()), kind_, idFiders_, day)) {
        return false;
    }
    rows.splice(rows.end(), day);
    return true;
}

// Day by day from from up to now, in one session. A day the read fails on
// ends the read with the days before it, so nothing after a gap is stored
// and the gap is asked again next pass.
std::list<DGR>* Elvin::getDGr(long from) {
    const long now = tools::now();
    if (!signOn()) return nullptr;
    // Nothing stored yet: no further back than the depth, not from 1970.
    from = earliestRead(from, now, depth);
    const std::tm f = localFields(from);
    if (f.tm_hour == 23 && f.tm_min == 30) from += 1800;
    toLog("Begin requesting profile data (LastDate=" + tools::Converter::getDateTimeShortStr(from) + ") ...",
          tools::MSG_INFO);
    auto rows = std::make_unique<std::list<DGR>>();
    bool anyDay = false;
    for (long dayStart = from; dayStart <= now; dayStart = tools::localMidnightAfter(dayStart, 1)) {
        if (!readProfileDay(dayStart, *rows)) {
            toLog("Error|, Ошибка чтения коммерческих данных", tools::MSG_ERROR);
            break;
        }
        anyDay = true;
    }
    link_.signedOn = false;
    return anyDay ? rows.release() : nullptr;
}

}  // namespace protocol
