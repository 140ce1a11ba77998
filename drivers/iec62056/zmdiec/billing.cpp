/*
 * Turns a meter's billing readout into DAutoread rows: a set for each billing period that
 * qualifies, from the highest period number down to 1, then a set for the current values.
 * getDAutoread signs on, selects the readout mode and hands the reply text to parseBilling, which
 * limits the periods to look at and lets appendPeriod find the registers by name. The period
 * numbers must be rewritten before any lookup, because periods are addressed as *01, *02 and so
 * on. The parsing functions accept a null log.
 */
#include <cstdlib>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "readout.h"
#include "utils.h"
#include "zmdiec.h"

namespace protocol {

namespace {

constexpr int kTariffRegisters = 4;  // Dr 1..4 have tariff registers
constexpr int kRegisters = 10;
const std::string kResetStamp = "0.1.0";

double number(const std::string& text) { return std::atof(text.c_str()); }

// Two digits, matching the numbers PrepareBufToAutoread writes: 3 gives "*03", 12 gives "*12".
std::string periodSuffix(int period) {
    return period <= 9 ? "*0" + std::to_string(period) : "*" + std::to_string(period);
}

// The billing period's rows for one suffix ("" for the current values).
void appendPeriod(const std::string& text, const std::string& suffix, long dt, int tp, double scale, int feeder,
                  Protocol* log, std::list<DAutoread>& rows) {
    const bool debug = log && log->logger && log->logger->getLogLevel() > tools::LEVEL_NORMAL;
    for (int dr = 1; dr <= kRegisters; ++dr) {
        const std::string prefix = std::to_string(dr) + ".8.";
        // GetValByNameS wants a '(' right after the name, so with an empty suffix "1.8.0" finds
        // the current value and not the line "1.8.0*01(".
        const std::string total = GetValByNameS(text, prefix + "0" + suffix);
        if (total.empty()) {
            // A missing total drops the whole row, even if tariff values exist; only registers 1
            // to 4 report it.
            if (dr <= kTariffRegisters && log) {
                log->toLog("Внимание: Значение общего тарифа " + prefix + "0" + suffix + " не найдено!",
                           tools::MSG_INFO);
            }
            continue;
        }
        // zones[0] is the total and zones[1] to zones[3] are tariffs 1 to 3; a tariff that is not
        // found stays 0.
        double zones[4] = {number(total) * scale, 0, 0, 0};
        if (dr <= kTariffRegisters) {
            for (int k = 1; k <= 3; ++k) {
                const std::string tariff = GetValByNameS(text, prefix + std::to_string(k) + suffix);
                // Only a missing third tariff is derived, and only when the total and both other
                // tariffs are nonzero: total 100 with 60 and 30 gives 10.
                if (!tariff.empty()) zones[k] = number(tariff) * scale;
                else if (k == 3 && zones[0] != 0 && zones[1] != 0 && zones[2] != 0) zones[3] = zones[0] - (zones[1] + zones[2]);
            }
        }
        DAutoread row;
        row.idFiders = feeder;
        row.DT = static_cast<int32_t>(dt);
        row.Dr = dr;
        row.Zn1 = static_cast<float>(zones[0]);
        row.Zn2 = static_cast<float>(zones[1]);
        row.Zn3 = static_cast<float>(zones[2]);
        row.Zn4 = static_cast<float>(zones[3]);
        row.tp = tp;
        rows.push_back(row);
        if (debug) {
            using tools::Converter;
            log->toLog("d_Autoread. Inserting. IDFiders : " + Converter::ToString(feeder) + " tp : " +
                           Converter::ToString(tp) + " Dr : " + Converter::ToString(dr) + " Zn1 : " +
                           Converter::ToString(row.Zn1) + " Zn2 : " + Converter::ToString(row.Zn2) + " Zn3 : " +
                           Converter::ToString(row.Zn3) + " Zn4 : " + Converter::ToString(row.Zn4) +
                           " DT: " + Converter::getDateTimeShortStr(row.DT),
                       tools::MSG_DEBUG);
        }
    }
}

// The number of billing periods to look at: the dates since from's, at most
// the reset stamps the readout holds.
int periodsToRead(const std::string& text, long from, long now) {
    long days = tools::localDaysBetween(from, now);
    if (days < 0) days = -1;
    // Split gives one piece more than there are stamps, and one further stamp is left out of the
    // count: three occurrences make four pieces and so two periods. With no stamp the result is -1
    // and the caller's loop does not run.
    long stamps = static_cast<long>(Split(text, kResetStamp).size()) - 2;
    return static_cast<int>(days > stamps ? stamps : days);
}

}  // namespace

std::list<DAutoread> parseBilling(const std::string& readout, long from, long now, int feeder, Protocol* log) {
    const std::string text = PrepareBufToAutoread(readout);
    // One MWh unit anywhere in the readout sets the factor for all registers and periods, so 1.5
    // becomes 1500.
    const double scale = text.find("*MWh)", 1) != std::string::npos ? 1000 : 1;
    std::list<DAutoread> rows;
    for (int period = periodsToRead(text, from, now); period >= 1; --period) {
        const std::string suffix = periodSuffix(period);
        const std::string stamp = GetValByNameS(text, kResetStamp + suffix);
        // An absent stamp or one of thirteen zeros marks a period without a date.
        if (stamp.empty() || stamp == std::string(13, '0')) continue;
        const long t = BufToDateTimeAR(stamp, 0);
        if (log) {
            log->toLog("BufToDateTimeAR str=" + stamp, tools::MSG_INFO);
            log->toLog("BufToDateTimeAR dt=" + tools::Converter::getDateTimeShortStr(t), tools::MSG_INFO);
        }
        // A stamp that is no date gives no period rather than one in 1970.
        if (t <= 0 || t < from) continue;
        const long dt = tools::Converter::EmptyTime(t);
        if (log) log->toLog("Получение архивных данных за " + tools::Converter::getDateTimeShortStr(dt), tools::MSG_INFO);
        appendPeriod(text, suffix, dt, 0, scale, feeder, log, rows);
    }
    if (log) log->toLog("Получение показаний на текущее время", tools::MSG_INFO);
    // Current values carry tp 1 and the meter's present time, period values tp 0 and the date of
    // their stamp. They are added even when no period qualified.
    appendPeriod(text, "", now, 1, scale, feeder, log, rows);
    return rows;
}

// Returns a list the caller must delete, or nullptr when sign-on, mode selection or parsing fails.
std::list<DAutoread>* ZMD_IEC::getDAutoread(long from) {
    toLog("Begin requesting archive data...", tools::MSG_INFO);
    const long now = meterClock_.meterNow();
    const long days = tools::localDaysBetween(from, now);
    if (days > 0) toLog("Запрос архивных данных за " + tools::Converter::ToString(days) + " дней", tools::MSG_INFO);
    if (!HandShakeRemoute(repeats)) return nullptr;
    toLog("Запрос архивных и текущих показаний ...", tools::MSG_INFO);
    try {
        if (!selectMode(false)) {
            sendCloseSession();
            return nullptr;
        }
        // Selecting the readout mode already brought the data, so the reply is used without a
        // further command. The unique_ptr keeps the list owned until the session is closed.
        auto rows = std::make_unique<std::list<DAutoread>>(parseBilling(messageText(link_.reply()), from, now, idFiders_, this));
        sendCloseSession();
        return rows.release();
    } catch (const std::exception&) {
        toLog("Ошибка чтения архивных данных", tools::MSG_ERROR);
        sendCloseSession();
        return nullptr;
    }
}

}  // namespace protocol
