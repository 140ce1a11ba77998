#include "walkers.h"

#include <ctime>

#include "readings.h"
#include "sl.h"
#include "zmdevents.h"

namespace protocol::zmd {

namespace {

constexpr std::uint32_t kStatusInvalid = 0x80000;  // bit 19

// The values per record when every structure is one whole record; 0 for
// an empty reply, nothing when the values do not divide into the records.
std::optional<std::size_t> valuesPerRecord(const DlmsData& data) {
    if (data.structures <= 0) return data.empty() ? std::optional<std::size_t>(0) : std::nullopt;
    auto records = static_cast<std::size_t>(data.structures);
    if (data.size() % records != 0) return std::nullopt;
    return data.size() / records;
}

// A value read as a 32-bit word: the null sentinel stays the sentinel.
std::optional<std::uint32_t> wordOf(const DlmsValue& value) {
    if (std::optional<std::uint32_t> w = value.word()) return w;
    if (std::optional<long long> n = value.integer()) return static_cast<std::uint32_t>(*n);
    return std::nullopt;
}

// The record time on the grid of the capture period (Unix time).
long onGrid(long t, long step) { return (t + step - 1) / step * step; }

struct Localtime {
    int hour;
    int minute;
    int second;
};

Localtime local(long t) {
    std::time_t time = t;
    std::tm fields{};
    localtime_r(&time, &fields);
    return {fields.tm_hour, fields.tm_min, fields.tm_sec};
}

}  // namespace

bool PeriodExist(const std::vector<interval>& records, long t) {
    for (const interval& record : records) {
        if (record.time == t) return true;
    }
    return false;
}

std::optional<std::vector<interval>> LoadProfile(const DlmsData& data, int periodMinutes, long now,
                                                 Skipped* skipped) {
    Skipped passedOver;
    std::optional<std::size_t> perRecord = valuesPerRecord(data);
    if (!perRecord || periodMinutes < 1) return std::nullopt;
    std::vector<interval> records;
    if (*perRecord == 0) return records;
    // A record is its time stamp and at least the status word.
    if (*perRecord < 2) return std::nullopt;
    const long step = 60L * periodMinutes;
    // The running clock: the time of the last record, dated or following one.
    std::optional<long> clock;
    // Records come oldest first, each stamped after the one before it: where
    // the clock status is silent, a stamp that does not go on is an hour's
    // second showing. The last stamp read, or just before the interval an
    // undated record took.
    std::optional<long> stampedBefore;
    for (std::size_t at = 0; at < data.size(); at += *perRecord) {
        const DlmsValue& stamp = *data.at(at);
        long t = 0;
        bool impossible = false;
        if (!stamp.isNull()) {
            if (!isDateTime(&stamp)) return std::nullopt;
            const tools::ClockTimeEvidence order = tools::ClockTimeEvidence::after(stampedBefore);
            std::optional<long> read = SL::GetDT(clock.value_or(now), &stamp, order);
            impossible = !read;
            t = read.value_or(0);
        }
        std::optional<std::uint32_t> status = wordOf(*data.at(at + 1));
        if (!status) return std::nullopt;
        interval record;
        for (std::size_t c = at + 1; c < at + *perRecord; ++c) {
            const DlmsValue& v = *data.at(c);
            std::optional<long long> n = v.integer();
            if (!n && !v.isNull()) return std::nullopt;
            record.values.push_back(n);
        }
        if (impossible) ++passedOver.impossibleDates;
        // A record without a date, or with one that cannot be, follows the one
        // before it; with none before it, nothing tells its time.
        if (t == 0 && !clock) {
            if (!impossible) ++passedOver.untimed;
            continue;
        }
        const long time = t == 0 ? *clock + step : onGrid(t, step);
        stampedBefore = t != 0 ? t : time - 1;
        if (PeriodExist(records, time)) continue;
        // A record passed over still takes its interval from the undated ones after it.
        clock = time;
        if (impossible) continue;
        if (*status & kStatusInvalid) {
            ++passedOver.invalid;
            continue;
        }
        record.time = time;
        records.push_back(std::move(record));
    }
    if (skipped) *skipped = passedOver;
    return records;
}

std::list<DGR> profileRows(const std::vector<interval>& records, long windowBegin, Variant variant,
                           int periodMinutes, int feeder) {
    std::list<DGR> rows;
    // Values are per interval; an interval longer than an hour counts as one.
    const int perHour = periodMinutes >= 60 ? 1 : 60 / periodMinutes;
    const int first = firstProfileChannel(variant);
    for (int c = first; c < first + 4; ++c) {
        for (const interval& record : records) {
            if (record.time <= windowBegin) continue;
            auto column = static_cast<std::size_t>(c);
            if (column >= record.values.size() || !record.values[column]) continue;
            DGR row;
            row.idFiders = feeder;
            row.DT = static_cast<int32_t>(record.time - 60L * periodMinutes);
            Localtime begin = local(row.DT);
            row.Ind = (begin.hour * 60 + begin.minute) / periodMinutes + 1;
            row.Dr = c;
            row.VAL = static_cast<float>(static_cast<double>(*record.values[column]) / 10000.0 / perHour);
            row.rcode = record.status;
            row.VAL_POKAZ = 0.0f;
            rows.push_back(row);
        }
    }
    return rows;
}

std::optional<Archive> walkArchive(const DlmsData& data, long base, int feeder) {
    std::optional<std::size_t> perRecord = valuesPerRecord(data);
    if (!perRecord) return std::nullopt;
    Archive archive;
    if (*perRecord == 0) return archive;
    const ArchiveLayout* layout = archiveLayout(static_cast<int>(*perRecord));
    if (!layout) {
        archive.unknownFormat = static_cast<int>(*perRecord);
        return archive;
    }
    for (std::size_t at = 0; at < data.size(); at += *perRecord) {
        const DlmsValue* stamp = data.at(at);
        if (!isDateTime(stamp)) return std::nullopt;
        std::optional<long> t = SL::GetDT(base, stamp);
        std::array<DAutoread, 4> set{};
        for (int dr = 0; dr < 4; ++dr) {
            set[dr].idFiders = feeder;
            set[dr].DT = static_cast<int32_t>(t.value_or(0));
            set[dr].Dr = dr + 1;
            set[dr].tp = 0;
            float* zones[] = {&set[dr].Zn1, &set[dr].Zn2, &set[dr].Zn3, &set[dr].Zn4};
            for (int zone = 0; zone < 4; ++zone) {
                int column = (*layout)[dr][zone];
                *zones[zone] = 0.0f;
                if (column == 0) continue;
                std::optional<long long> n = data.at(at + static_cast<std::size_t>(column))->integer();
                if (!n) return std::nullopt;
                *zones[zone] = static_cast<float>(static_cast<double>(*n) / 10000.0);
            }
        }
        if (!t) continue;
        archive.rows.insert(archive.rows.end(), set.begin(), set.end());
    }
    return archive;
}

std::optional<std::list<DJournal>> walkJournal(const DlmsData& data, long base, Variant variant, int feeder) {
    std::optional<std::size_t> perRecord = valuesPerRecord(data);
    if (!perRecord) return std::nullopt;
    std::list<DJournal> events;
    if (*perRecord == 0) return events;
    EventLayout layout = eventLayout(variant);
    if (*perRecord != static_cast<std::size_t>(layout.values)) return std::nullopt;
    // Events come oldest first, each not before the one before it.
    std::optional<long> previous;
    for (std::size_t at = 0; at < data.size(); at += *perRecord) {
        const DlmsValue* stamp = data.at(at);
        if (!isDateTime(stamp)) return std::nullopt;
        std::optional<long long> code = data.at(at + static_cast<std::size_t>(layout.code))->integer();
        if (!code) return std::nullopt;
        std::optional<long> t = SL::GetDT(
            base, stamp, previous ? tools::ClockTimeEvidence::notBefore(*previous) : tools::ClockTimeEvidence::none());
        if (!t) continue;
        previous = t;
        DJournal event;
        event.idFiders = feeder;
        event.dt = static_cast<int32_t>(*t);
        event.IDSOB = ConvertJournalCodeToUniversalCode(static_cast<int>(*code & 0xFF));
        events.push_back(event);
    }
    return events;
}

}  // namespace protocol::zmd
