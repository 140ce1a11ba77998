/*
 * Reads the meter's event log for a time window and turns its lines into DJournal rows.
 * getDJournal signs on, enters programming mode, requests P.98 and passes the reply to
 * parseJournal, which converts each usable line's time and event code. A failed request gives
 * nullptr, while a reply without usable events gives an empty list.
 */
#include "clock/clock.h"
#include "readout.h"
#include "utils.h"
#include "zmdevents.h"
#include "zmdiec.h"

namespace protocol {

namespace {

constexpr std::size_t kShortestEvent = 18;  // "P.98(" + season + YYMMDDhhmmss

}  // namespace

std::list<DJournal> parseJournal(const std::string& reply, int feeder, Protocol* log) {
    const bool debug = log && log->logger && log->logger->getLogLevel() > tools::LEVEL_NORMAL;
    std::list<DJournal> events;
    ReadoutLines lines(reply);
    for (std::size_t n = 1; n <= lines.count(); ++n) {
        const std::string line = lines.line(n);
        // An empty line or "!" ends the data; a short or undated line is merely skipped.
        if (line.empty() || line == "!") break;
        if (line.size() < kShortestEvent) continue;
        const long t = SeasonedDateTime(line, 6);
        if (t <= 0) continue;
        // Bracket 11 is tried first. A 0 there, whether sent or due to a missing bracket, falls
        // back to bracket 9.
        int code = BufToInt(line, 11);
        if (code == 0) code = BufToInt(line, 9);
        DJournal event;
        event.idFiders = feeder;
        event.dt = static_cast<int32_t>(t);
        event.IDSOB = zmd::ConvertJournalCodeToUniversalCode(code);
        events.push_back(event);
        if (debug) {
            log->toLog("d_Journal. Inserting. IDFiders : " + tools::Converter::ToString(feeder) + " idSob : " +
                           tools::Converter::ToString(event.IDSOB) +
                           " DT : " + tools::Converter::getDateTimeShortStr(event.dt),
                       tools::MSG_INFO);
        }
    }
    return events;
}

std::list<DJournal>* ZMD_IEC::getDJournal(long from) {
    if (!HandShakeRemoute(repeats)) return nullptr;
    toLog("d_jurnal. Requesting data", tools::MSG_INFO);
    const long now = meterClock_.meterNow();
    // Both ends carry a time and start from season_, which getTime refreshes from the meter.
    const std::string window = DateTimeToHexStr(earliestRead(from, now, depth), true, season_) + ";" +
                               DateTimeToHexStr(now + kEventsAhead, true, season_);
    if (!selectMode(true) || !link_.sendCommand("R5", "P.98(" + window + ")")) {
        toLog("Ошибка при чтении журнала событий", tools::MSG_ERROR);
        sendCloseSession();
        return nullptr;
    }
    auto events = std::make_unique<std::list<DJournal>>(parseJournal(link_.replyText(), idFiders_, this));
    sendCloseSession();
    return events.release();
}

}  // namespace protocol
