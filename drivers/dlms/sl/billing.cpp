#include <algorithm>
#include <cmath>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "readings.h"
#include "sl.h"
#include "utils.h"

namespace protocol {

namespace {

// The logical name 1.0.98.134.1.255 that opens each stored billing period.
const Bytes kPeriodMark{0x01, 0x00, 0x62, 0x86, 0x01, 0xFF};
// From the mark: the period's date-time, then its first register entry.
constexpr std::size_t kPeriodDateAt = 6;
constexpr std::size_t kPeriodEntriesAt = 7;
// A total register entry has 4 values (name, value, scaler, unit); from the
// first tariff register on they have 6.
constexpr std::size_t kTotalEntry = 4;
constexpr std::size_t kTariffEntry = 6;
// The object name ends with these two digits.
constexpr long kMostPeriods = 99;
// The stored periods are the billing read's one part not read by date.
constexpr int kStoredPeriodsPart = 1;

float& zone(DAutoread& record, int e) {
    switch (e) {
        case 0: return record.Zn1;
        case 1: return record.Zn2;
        case 2: return record.Zn3;
        default: return record.Zn4;
    }
}

// The reading of the register entry at p: 10^scaler * value / 1000.
std::optional<float> registerReading(const DlmsData& data, std::size_t p) {
    std::optional<double> value = numberOf(data.at(p + 1));
    std::optional<int> scaler = scalerOf(data.at(p + 2));
    if (!value || !scaler) return std::nullopt;
    return static_cast<float>(SL::pow(10, *scaler) * *value / 1000.0);
}

// One stored period from its mark at h; its entries end before bound.
bool walkPeriod(const DlmsData& data, std::size_t h, std::size_t bound, ReadingSet& set) {
    std::size_t step = kTotalEntry;
    for (std::size_t p = h + kPeriodEntriesAt; p < bound; p += step) {
        std::optional<Bytes> name = logicalNameOf(data.at(p));
        if (!name) return false;
        const Bytes& n = *name;
        if (n[0] == 0 && n[1] == 0 && n[2] == 98) break;
        if (n[2] < 1 || n[2] > 4 || n[4] > 3) continue;
        if (n[4] != 0) step = kTariffEntry;
        std::optional<float> reading = registerReading(data, p);
        if (!reading) return false;
        if (n[0] == 1 && n[1] == 1 && n[3] == 8) zone(set[n[2] - 1], n[4]) = *reading;
    }
    return true;
}

}  // namespace

ReadingSet newReadingSet(int feeder, long dt, int tp) {
    ReadingSet set;
    for (int i = 0; i < 4; ++i) {
        set[i].idFiders = feeder;
        set[i].DT = static_cast<int32_t>(dt);
        set[i].Dr = i + 1;
        set[i].tp = tp;
    }
    return set;
}

std::optional<std::list<DAutoread>> walkBillingPeriods(const DlmsData& data, int periods, long now, int feeder,
                                                       int* skippedDates) {
    std::vector<std::size_t> marks;
    for (std::size_t i = 0; i < data.size() && marks.size() < static_cast<std::size_t>(periods); ++i) {
        const DlmsValue& v = data.values[i];
        if (v.kind() == KIND_BYTES && v.bytes() == kPeriodMark) marks.push_back(i);
    }
    std::list<DAutoread> records;
    std::size_t share = data.size() / static_cast<std::size_t>(periods);
    for (std::size_t k = 0; k < marks.size(); ++k) {
        const DlmsValue* dateTime = data.at(marks[k] + kPeriodDateAt);
        std::optional<long> date = SL::GetDT(now, dateTime);
        if (!date && isDateTime(dateTime)) {
            if (skippedDates) ++*skippedDates;
            continue;
        }
        if (!date) return std::nullopt;
        ReadingSet set = newReadingSet(feeder, *date, *date == now ? 1 : 0);
        if (!walkPeriod(data, marks[k], share * (k + 1), set)) return std::nullopt;
        records.insert(records.end(), set.begin(), set.end());
    }
    return records;
}

int dropNonFinite(std::list<DAutoread>& records) {
    std::size_t before = records.size();
    records.remove_if([](const DAutoread& r) {
        return !std::isfinite(r.Zn1) || !std::isfinite(r.Zn2) || !std::isfinite(r.Zn3) || !std::isfinite(r.Zn4);
    });
    return static_cast<int>(before - records.size());
}

bool applyCurrentEntries(const DlmsData& data, std::size_t entrySize, bool backward, ReadingSet& set) {
    if (data.size() % entrySize != 0) return false;
    std::size_t entries = data.size() / entrySize;
    for (std::size_t i = 0; i < entries; ++i) {
        std::size_t p = (backward ? entries - 1 - i : i) * entrySize;
        std::optional<Bytes> name = logicalNameOf(data.at(p));
        if (!name) return false;
        int c = (*name)[2];
        int e = (*name)[4];
        if (c < 1 || c > 4 || e > 3) continue;
        std::optional<float> reading = registerReading(data, p);
        if (!reading) return false;
        zone(set[c - 1], e) = *reading;
    }
    return true;
}

void SL::logReading(const DAutoread& r) {
    using tools::Converter;
    toLog("d_Autoread. Inserting. IDFiders : " + Converter::ToString(r.idFiders) + " tp : " +
              Converter::ToString(r.tp) + " Dr : " + Converter::ToString(r.Dr) + " Zn1 : " +
              Converter::ToString(r.Zn1) + " Zn2 : " + Converter::ToString(r.Zn2) + " Zn3 : " +
              Converter::ToString(r.Zn3) + " Zn4 : " + Converter::ToString(r.Zn4) +
              " DT: " + Converter::getDateTimeShortStr(r.DT),
          tools::MSG_INFO);
}

std::optional<std::string> SL::getNumArhiveSet(long from) {
    toLog("requesting num arch set", tools::MSG_DEBUG);
    long days = std::clamp(tools::localDaysBetween(from, meterClock_.meterNow()), 0L, kMostPeriods);
    Bytes reply = request(3, 2, "0.0.0.1.1.255");
    if (reply.empty()) return std::nullopt;
    // A refusal is the one byte of its data-access-result.
    if (!link_.refusal() && shortReplyCut(*this, reply)) return std::nullopt;
    // The number of stored periods is an unsigned, two bytes with its tag.
    if (reply.size() >= 2 && reply[0] == 0x11) {
        days = std::min<long>(days, reply[1]);
    } else {
        if (reply.size() < 3) writeLog(*this, "Reading data: no data!", tools::MSG_DEBUG);
        days = 0;
    }
    std::string text = std::to_string(days);
    return text.size() == 1 ? "0" + text : text;
}

bool SL::getDCurrent(std::list<DAutoread>* list) {
    ReadingSet set = newReadingSet(idFiders_, meterClock_.meterNow(), 1);
    // Totals first, walked backward; then the tariff registers, which win.
    for (const auto& [name, entrySize, backward] :
         {std::tuple{"255.255.98.133.2.255", kTotalEntry, true},
          std::tuple{"255.255.98.133.1.255", kTariffEntry, false}}) {
        std::optional<DlmsData> data = readByOBIS(7, 2, name);
        if (!data || !applyCurrentEntries(*data, entrySize, backward, set)) {
            toLog("Current mesurment. Error while processing the data", tools::MSG_ERROR);
            return false;
        }
    }
    for (const DAutoread& r : set) logReading(r);
    list->insert(list->end(), set.begin(), set.end());
    return true;
}

std::list<DAutoread>* SL::getDAutoread(long from) {
    refusedDay.startRead(from);
    return guarded<DAutoread>([&]() -> std::unique_ptr<std::list<DAutoread>> {
        toLog("Get billing data, LastCon = " + tools::Converter::getDateTimeShortStr(from), tools::MSG_INFO);
        openIfClosed();
        auto list = std::make_unique<std::list<DAutoread>>();
        // The first day-begin reading wanted: the date after the last stored.
        const long firstDay = tools::localMidnightAfter(from == 0 ? meterClock_.meterNow() : from, from == 0 ? 0 : 1);
        std::optional<std::string> periods = getNumArhiveSet(from);
        if (!periods) return nullptr;
        std::optional<unsigned char> refused = link_.refusal();
        int count = refused ? 0 : std::stoi(*periods);
        if (count > 0) {
            Bytes reply = request(7, 2, "0.1.98.1.0.1" + *periods);
            if (reply.empty()) return nullptr;
            refused = link_.refusal();
            if (!refused) {
                if (reply.size() < 3) {
                    toLog("getDAutoread Reading data: no data!", tools::MSG_INFO);
                    return nullptr;
                }
                std::optional<DlmsData> data = decodeReply(*this, reply, true);
                int skippedDates = 0;
                std::optional<std::list<DAutoread>> stored =
                    data ? walkBillingPeriods(*data, count, meterClock_.meterNow(), idFiders_, &skippedDates) : std::nullopt;
                if (!stored) {
                    toLog("Billing data. Error while processing the data", tools::MSG_ERROR);
                    return nullptr;
                }
                logRejected("Billing data", "periods with an impossible date", skippedDates);
                for (const DAutoread& r : *stored) logReading(r);
                list->splice(list->end(), *stored);
            }
        }
        // The periods (or their count) refused: which period the meter
        // cannot serve it does not say, and the first date wanted moves on
        // with the depth. They are held back by part, or passed over once the
        // host gave the part up; the current readings are read either way.
        if (refused) {
            logRefusedDay("Billing periods from", firstDay, *refused);
            refusedDay.goesOnPastRefusedPart(firstDay, kStoredPeriodsPart);
        }
        if (!getDCurrent(list.get())) return nullptr;
        logRejected("Billing data", "readings that are not a number", dropNonFinite(*list));
        return list;
    });
}

}  // namespace protocol
