/*
 * Turns a meter's text readout into DAutoread rows for past billing periods and for the present
 * moment. getDAutoread obtains the text, from a new session or from the profile reply already
 * held, and parseBilling does the rest without touching the line. Values are looked up by name
 * through GetValByName, where an archived period differs from the current values by a suffix such
 * as "*07". Archived rows carry tp 0 and the midnight of their reset, current rows tp 1 and the
 * time of reading.
 */
#include <cstdlib>
#include <ctime>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "lzqj.h"
#include "readout.h"
#include "utils.h"

namespace protocol {

namespace lzqj {

namespace {

constexpr int kLzqjRows = 12;
constexpr int kTariffRows = 4;

// A value ends at its unit or its bracket: "0012.5*kWh)" gives "0012.5". With neither in sight the
// text was cut short, and the value counts as missing.
std::string valueAt(const std::string& text, std::size_t start) {
    const std::size_t end = text.find_first_of(")*", start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

// Empty text gives 0, so a first or second tariff absent from the readout is stored as 0 and also
// enters the subtraction for the third.
double number(const std::string& text) { return std::atof(text.c_str()); }

// Two digits are needed for the name to match: 7 gives "*07", 12 gives "*12".
std::string periodSuffix(int period) { return period <= 9 ? "*0" + std::to_string(period) : "*" + std::to_string(period); }

DAutoread row(int feeder, long dt, int dr, double total, double z1, double z2, double z3, int tp) {
    DAutoread r;
    r.idFiders = feeder;
    r.DT = static_cast<int32_t>(dt);
    r.Dr = dr;
    r.Zn1 = static_cast<float>(total);
    r.Zn2 = static_cast<float>(z1);
    r.Zn3 = static_cast<float>(z2);
    r.Zn4 = static_cast<float>(z3);
    r.tp = tp;
    return r;
}

void missingTotal(Protocol* log, const std::string& name) {
    if (log) log->toLog("Внимание: Значение общего тарифа " + name + " не найдено!", tools::MSG_INFO);
}

// The twelve rows of one billing period (suffix "" for the current values).
void appendLzqjPeriod(const std::string& text, const std::string& suffix, long dt, int tp, int feeder, Protocol* log,
                      std::list<DAutoread>& rows) {
    for (int j = 1; j <= kLzqjRows; ++j) {
        // Rows 5 to 12 hold just a total, taken from "2:1.8.0" up to "9:1.8.0". One that is absent
        // is skipped without a message, unlike the totals of rows 1 to 4.
        if (j > kTariffRows) {
            const std::string v = GetValByName(text, std::to_string(j - 3) + ":1.8.0" + suffix);
            if (!v.empty()) rows.push_back(row(feeder, dt, j, number(v), 0, 0, 0, tp));
            continue;
        }
        const std::string code = std::to_string(j) + ".8.";
        const std::string total = GetValByName(text, "1:" + code + "0" + suffix);
        // Without its total a row is left out, as the tariffs alone cannot stand for it.
        if (total.empty()) {
            missingTotal(log, code + "0" + suffix);
            continue;
        }
        const double t = number(total);
        const double z1 = number(GetValByName(text, code + "1" + suffix));
        const double z2 = number(GetValByName(text, code + "2" + suffix));
        const std::string third = GetValByName(text, code + "3" + suffix);
        // A third tariff that is not listed is what the other two leave of the total: 100 with 60
        // and 25 gives 15.
        const double z3 = third.empty() ? t - (z1 + z2) : number(third);
        rows.push_back(row(feeder, dt, j, t, z1, z2, z3, tp));
    }
}

// The midnight of billing reset p, 0 when the period is unused, no midnight
// or before from.
long resetMidnight(const std::string& text, const std::string& suffix, long from) {
    const std::string stamp = GetValByName(text, "0.1.2" + suffix);
    // Thirteen zeros, the full width of a stamp, mark a period that was never closed.
    if (stamp.empty() || stamp == std::string(13, '0')) return 0;
    const long t = BufToDateTime(stamp, 1);
    if (t <= 0 || t < from) return 0;
    std::time_t when = t;
    std::tm f{};
    localtime_r(&when, &f);
    // A reset at another time of day is no daily reading and is rejected here; parseBilling then
    // passes over the period.
    return f.tm_hour == 0 && f.tm_min == 0 ? tools::Converter::EmptyTime(t) : 0;
}

}  // namespace

// The name must start a line, or follow the STX; "1.8.0" therefore does not match inside
// "11.8.0(". The first match after a colon, as in "1:1.8.0(", is remembered and used only when no
// line starts with the bare name. An empty result means either no such name or an empty value.
std::string GetValByName(const std::string& text, const std::string& name) {
    if (name.empty()) return "";
    const std::string key = name + "(";
    std::size_t channelForm = std::string::npos;
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const char before = at == 0 ? '\n' : text[at - 1];
        if (before == '\n' || before == static_cast<char>(STX)) return valueAt(text, at + key.size());
        if (before == ':' && channelForm == std::string::npos) channelForm = at;
    }
    return channelForm == std::string::npos ? "" : valueAt(text, channelForm + key.size());
}

std::list<DAutoread> parseBilling(const std::string& readout, long from, long now, int dialect, int feeder,
                                  Protocol* log) {
    std::list<DAutoread> rows;
    // This dialect yields one current row and no archive; its total is also stored as the first
    // tariff.
    if (dialect == ED2500) {
        const std::string v = GetValByName(readout, "1.8.0");
        if (v.empty()) {
            missingTotal(log, "1.8.0");
        } else {
            rows.push_back(row(feeder, now, 1, number(v), number(v), 0, 0, 1));
        }
        return rows;
    }
    // A from later than now gives -1, so the archive loop does not run and only current values are
    // read.
    long days = now >= from ? tools::localDaysBetween(from, now) : -1;
    const int counter = std::atoi(GetValByName(readout, "0.1.0").c_str());
    // There are no more periods to visit than the reset counter has counted. With counter 5 and 8
    // days, the loop visits "*00" to "*05".
    if (days > counter) days = counter;
    // Each day back is taken as one reset back, oldest first: counter 12 and 3 days visit "*09",
    // "*10", "*11", "*12". The stamp of the period, not this count, decides the row's date.
    for (long k = days; k >= 0; --k) {
        int period = counter - static_cast<int>(k);
        if (period < 0) period += 100;
        const std::string suffix = periodSuffix(period);
        const long midnight = resetMidnight(readout, suffix, from);
        if (midnight <= 0) continue;
        if (log) {
            log->toLog("Получение архивных данных за " + tools::Converter::getDateTimeShortStr(midnight),
                       tools::MSG_INFO);
        }
        appendLzqjPeriod(readout, suffix, midnight, 0, feeder, log, rows);
    }
    if (log) log->toLog("Получение показаний на текущее время", tools::MSG_INFO);
    appendLzqjPeriod(readout, "", now, 1, feeder, log, rows);
    return rows;
}

}  // namespace lzqj

std::list<DAutoread>* Lzqj::getDAutoread(long from) {
    toLog("Begin requesting archive data...", tools::MSG_INFO);
    const long now = meterClock_.meterNow();
    std::string readout;
    if (vers_ == lzqj::ED2500 && use5hour_ && !profileReply_.empty()) {
        // The last-ten-values reply of this meter's profile read holds the total.
        readout = profileReply_;
    } else {
        if (!HandShakeRemoute(repeats)) return nullptr;
        const long days = tools::localDaysBetween(from, now);
        if (vers_ == lzqj::LZQJ && days > 0) {
            toLog("Запрос архивных данных за " + tools::Converter::ToString(static_cast<int>(days)) + " дней",
                  tools::MSG_INFO);
        }
        if (vers_ == lzqj::LZQJ) toLog("Запрос архивных и текущих показаний ...", tools::MSG_INFO);
        const bool answered = optionSelect(vers_ == lzqj::ED2500 ? '3' : '0');
        // The session is closed whether or not the readout came. The text is taken from the link
        // afterwards, so sendCloseSession must leave the stored reply untouched.
        sendCloseSession();
        // A readout that did not come is no reading: nothing is stored.
        if (!answered) return nullptr;
        readout = link_.replyText();
    }
    return new std::list<DAutoread>(lzqj::parseBilling(readout, from, now, vers_, idFiders_, this));
}

}  // namespace protocol
