#include <cstdint>

#include "clock/clock.h"
#include "readings.h"
#include "sl.h"
#include "utils.h"

namespace protocol {

namespace {

// An event record: code, sub-code, a value not read, date-time.
constexpr std::size_t kRecord = 4;
constexpr std::size_t kDateAt = 3;

// The event 23 carries its cause in the sub-code.
constexpr int kTaggedEvent = 23;

bool skipped(long long code) { return code == 29 || code == 46 || code == 21023 || code == 21024; }

// Codes are bytes on this meter; a wider value has no counterpart and must
// not wrap onto one that has.
int universalCode(long long event) {
    if (event < 0 || event > INT32_MAX) return 0;
    return SL::ConvertJournalCodeToUniversalCode(static_cast<int>(event));
}

// The newest record with a year (its first byte not 0xFF) gives the date the
// others complete theirs from; without one, now does.
std::optional<long> referenceDate(const DlmsData& data, std::size_t records, long now) {
    for (std::size_t i = records; i-- > 0;) {
        const DlmsValue* dateTime = data.at(i * kRecord + kDateAt);
        if (!dateTime || dateTime->bytes().empty()) return std::nullopt;
        if (dateTime->bytes()[0] == 0xFF) continue;
        std::optional<long> t = SL::GetDT(now, dateTime, tools::ClockTimeEvidence::notAfter(now));
        // A date that cannot be gives no reference; its record is passed over.
        if (t || !isDateTime(dateTime)) return t;
    }
    return now;
}

}  // namespace

std::optional<std::list<DJournal>> walkJournal(const DlmsData& data, long start, long now, int feeder,
                                               int* skippedDates) {
    if (data.size() % kRecord != 0) return std::nullopt;
    std::size_t records = data.size() / kRecord;
    std::optional<long> reference = referenceDate(data, records, now);
    if (!reference) return std::nullopt;
    std::list<DJournal> events;
    for (std::size_t i = records; i-- > 0;) {
        std::size_t p = i * kRecord;
        // Newest first: a stamp that goes forward is an hour's first showing.
        std::optional<long> t =
            SL::GetDT(*reference, data.at(p + kDateAt), tools::ClockTimeEvidence::notAfter(*reference));
        std::optional<long long> code = data.at(p)->integer();
        std::optional<long long> subCode = data.at(p + 1)->integer();
        if (!t && isDateTime(data.at(p + kDateAt)) && code && subCode) {
            if (skippedDates) ++*skippedDates;
            continue;
        }
        if (!t || !code || !subCode) return std::nullopt;
        if (*t < start) continue;
        reference = *t;
        if (*code == 24) continue;
        long long event = *code == kTaggedEvent ? (*subCode + 1) * 1000 + kTaggedEvent : *code;
        if (skipped(event)) continue;
        DJournal record;
        record.idFiders = feeder;
        record.dt = static_cast<int32_t>(*t);
        record.IDSOB = universalCode(event);
        events.push_back(record);
    }
    return events;
}

std::list<DJournal>* SL::getDJournal(long from) {
    refusedDay.startRead(from);
    return guarded<DJournal>([&]() -> std::unique_ptr<std::list<DJournal>> {
        toLog("Event journal. Requesting data", tools::MSG_INFO);
        long now = meterClock_.meterNow();
        long start = from == 0 ? now - 1800 : from;
        link_.sendInformation(CreateQueryData(7, 2, "0.0.99.98.0.255"));
        tools::sleepSeconds(2);
        Bytes reply = link_.GetBuffer();
        if (reply.empty()) return nullptr;
        if (std::optional<unsigned char> refused = link_.refusal()) {
            // Not read by day: nothing of it is stored until its day is given
            // up. The meter keeps one log, the first part of the journal.
            writeLog(*this, "Event journal refused by meter with data-access-result " + dataAccessResultText(*refused) +
                                ": the journal is held back, or passed over once its day is given up",
                     tools::MSG_ERROR);
            if (!refusedDay.goesOnPastRefusedPart(start, 1)) return nullptr;
            return std::make_unique<std::list<DJournal>>();
        }
        if (shortReplyCut(*this, reply)) return nullptr;
        if (reply.size() < 3) {
            // An empty log is an empty array, two bytes.
            writeLog(*this, "Reading data: no data!", tools::MSG_DEBUG);
            return std::make_unique<std::list<DJournal>>();
        }
        std::optional<DlmsData> data = decodeReply(*this, reply, true);
        int skippedDates = 0;
        std::optional<std::list<DJournal>> events =
            data ? walkJournal(*data, start, meterClock_.meterNow(), idFiders_, &skippedDates) : std::nullopt;
        if (!events) {
            toLog("Event journal. Error while processing the data", tools::MSG_ERROR);
            return nullptr;
        }
        logRejected("Event journal", "events with an impossible date", skippedDates);
        for (const DJournal& e : *events) {
            toLog("d_Journal. Inserting. IDFiders : " + tools::Converter::ToString(e.idFiders) + " idSob : " +
                      tools::Converter::ToString(e.IDSOB) + " DT : " + tools::Converter::getDateTimeShortStr(e.dt),
                  tools::MSG_INFO);
        }
        return std::make_unique<std::list<DJournal>>(std::move(*events));
    });
}

}  // namespace protocol
