#include "clock/clock.h"
#include "elvin.h"

namespace protocol {

namespace {

constexpr std::size_t kJournalReply = 8000;
constexpr int kRecords = 20;
// The "00E0" reply: STX "(", twenty date words, ")" ETX BCC.
constexpr std::size_t kDatesReplyLength = 85;
// The event the meter's "00E0" dates stand for.
constexpr int kDateEvent = 156;

}  // namespace

bool Elvin::readEvents(long from, std::list<DJournal>& events) {
    auto add = [&](long t, int code) {
        if (t <= from) return;
        DJournal event;
        event.idFiders = idFiders_;
        event.dt = static_cast<int32_t>(t);
        event.IDSOB = ConvertJournalCodeToUniversalCode(code);
        events.push_back(event);
    };
    if (!link_.sendCommand("R2", "00C0()", kJournalReply)) return false;
    const ElvinFields records(link_.reply().data(), link_.reply().size());
    if (!records.holds(2, 12 * kRecords)) return false;
    for (int i = 0; i < kRecords; ++i) add(records.BufToDateTime(12 * i + 2), records.BufHexToInt(12 * i + 10));
    if (!link_.sendCommand("R2", "00E0()", kJournalReply)) return false;
    if (link_.reply().size() != kDatesReplyLength) return true;
    const ElvinFields dates(link_.reply().data(), link_.reply().size());
    for (int i = 0; i < kRecords; ++i) add(dates.DecodeStrToDate(4 * i + 2), kDateEvent);
    return true;
}

// Either request failing fails the read: the events already decoded are
// dropped and asked again next pass.
std::list<DJournal>* Elvin::getDJournal(long from) {
    if (!signOn()) return nullptr;
    toLog("d_jurnal. Requesting data", tools::MSG_INFO);
    auto events = std::make_unique<std::list<DJournal>>();
    const bool read = readEvents(from, *events);
    link_.signedOn = false;
    if (!read) {
        toLog("Ошибка при чтении журнала событий", tools::MSG_ERROR);
        return nullptr;
    }
    return events.release();
}

}  // namespace protocol
