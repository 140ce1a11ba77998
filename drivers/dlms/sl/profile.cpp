#include "profile.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "readings.h"
#include "sl.h"
#include "utils.h"

namespace protocol {

namespace {

// A range read reaches this far past the meter's newest entry: a span of
// seconds, not a date.
constexpr long kPastNewestEntry = 24 * 3600;

// Reads a decoded buffer value by value; null past the end.
class Cursor {
public:
    explicit Cursor(const DlmsData& data) : data_(data) {}
    bool atEnd() const { return next_ >= data_.size(); }
    const DlmsValue* take() { return data_.at(next_++); }

private:
    const DlmsData& data_;
    std::size_t next_ = 0;
};

// A header field is absent when its first value is of kind 4 (null-data);
// present, it takes the value after it too.
bool takeSecond(Cursor& cursor) { return cursor.take() != nullptr; }

// The four header fields of a record; t1 is the record's date-time, 0 when
// it has none; impossible when its date cannot be (31 November).
bool readHeader(Cursor& cursor, long clock, const tools::ClockTimeEvidence& order, long& t1, bool& impossible) {
    const DlmsValue* first = cursor.take();
    if (!first) return false;
    t1 = 0;
    impossible = false;
    if (first->kind() != KIND_WORD) {
        std::optional<long> t = SL::GetDT(clock, first, order);
        impossible = !t && isDateTime(first);
        if ((!t && !impossible) || !takeSecond(cursor)) return false;
        t1 = t.value_or(0);
    }
    const DlmsValue* second = cursor.take();
    if (!second) return false;
    bool secondPresent = second->kind() != KIND_WORD && !second->bytes().empty() && second->bytes()[0] != 0;
    if (secondPresent && !takeSecond(cursor)) return false;
    for (int field = 0; field < 2; ++field) {
        const DlmsValue* v = cursor.take();
        if (!v || (v->kind() != KIND_WORD && !takeSecond(cursor))) return false;
    }
    return true;
}

// A dated record keeps its time when it falls on a period boundary of the
// local clock, else it moves on to the next boundary.
long recordTime(long clock, long t1, int period) {
    long step = 60L * period;
    if (t1 == 0) return clock + step;
    std::time_t t = t1;
    std::tm local{};
    localtime_r(&t, &local);
    if (local.tm_min % period == 0 && local.tm_sec == 0) return t1;
    return (t1 + step - 1) / step * step;
}

// raw times 10^exponent, rounded once: a power of ten below one is divided
// by, as its reciprocal has no exact double.
double scaled(double raw, int exponent) {
    return exponent >= 0 ? raw * SL::pow(10, exponent) : raw / SL::pow(10, -exponent);
}

std::string dateText(const char* label, long t) {
    const DateTime12& b = UTC(t).bytes;
    return label + std::to_string(b[2]) + "-" + std::to_string(b[3]) + " " + std::to_string(b[5]) + ":" +
           std::to_string(b[6]);
}

}  // namespace

std::optional<ProfileParameters> ProfileParameters::from(const DlmsData& data, long now) {
    ProfileParameters p;
    p.channels = data.size() < 2 ? 0 : static_cast<int>((data.size() - 2) / 3);
    if (p.channels < 1) return std::nullopt;
    Cursor cursor(data);
    for (int c = 0; c < p.channels; ++c) {
        std::optional<Bytes> name = logicalNameOf(cursor.take());
        std::optional<int> scaler = scalerOf(cursor.take());
        std::optional<long long> unit = cursor.take()->integer();
        if (!name || !scaler || !unit) return std::nullopt;
        p.names.push_back(SL::BytesToLogName(*name));
        p.scalers.push_back(*scaler);
        p.units.push_back(static_cast<int>(*unit));
    }
    std::optional<long> first = SL::GetDT(now, cursor.take());
    std::optional<long> last = SL::GetDT(now, cursor.take());
    if (!first || !last) return std::nullopt;
    p.first = *first;
    p.last = *last;
    return p;
}

std::optional<sLoadProfile> sLoadProfile::walk(const DlmsData& data, int period, int channels, long now) {
    sLoadProfile profile;
    // The running clock: the time of the last record, dated or following one.
    std::optional<long> clock;
    // Records come oldest first, each stamped after the one before it: where
    // the clock status is silent, a stamp that does not go on is an hour's
    // second showing. The last stamp read, or just before the interval an
    // undated record took.
    std::optional<long> stampedBefore;
    Cursor cursor(data);
    while (!cursor.atEnd()) {
        long t1 = 0;
        bool impossible = false;
        const tools::ClockTimeEvidence order = tools::ClockTimeEvidence::after(stampedBefore);
        if (!readHeader(cursor, clock.value_or(now), order, t1, impossible)) return std::nullopt;
        interval record;
        record.values.reserve(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            const DlmsValue* v = cursor.take();
            if (!v) return std::nullopt;
            std::optional<double> value = numberOf(v);
            if (!value && !v->isNull()) return std::nullopt;
            record.values.push_back(value);
        }
        if (impossible) {
            // It still took its interval: the undated records after it follow on.
            if (clock) *clock += 60L * period;
            ++profile.skippedDates;
            continue;
        }
        if (t1 == 0 && !clock) {
            ++profile.skippedUntimed;
            continue;
        }
        clock = recordTime(clock.value_or(0), t1, period);
        stampedBefore = t1 != 0 ? t1 : *clock - 1;
        record.time = *clock;
        profile.intervals.push_back(std::move(record));
    }
    return profile;
}

std::list<DGR> profileRecords(const sLoadProfile& profile, const ProfileParameters& parameters,
                              int configuredInterval, int feeder, int* notNumbers) {
    std::list<DGR> records;
    for (const interval& i : profile.intervals) {
        std::time_t t = i.time;
        std::tm local{};
        localtime_r(&t, &local);
        int ind = (local.tm_hour * 60 + local.tm_min) / configuredInterval + 1;
        for (std::size_t c = 0; c < i.values.size() && c < parameters.scalers.size(); ++c) {
            if (!i.values[c]) continue;
            DGR r;
            r.idFiders = feeder;
            r.DT = static_cast<int32_t>(i.time);
            r.Ind = ind;
            r.Dr = static_cast<int32_t>(c + 1);
            r.VAL = static_cast<float>(scaled(*i.values[c], parameters.scalers[c] - 3));
            if (!std::isfinite(r.VAL)) {
                if (notNumbers) ++*notNumbers;
                continue;
            }
            r.rcode = i.status;
            r.VAL_POKAZ = 0.0f;
            records.push_back(r);
        }
    }
    return records;
}

Bytes rangeRequest(long begin, long end, const MeterZone& zone) {
    Bytes info{0xE6, 0xE6, 0x00, 0xC0, 0x01, 0x81, 0x00, 0x07, 0x00, 0x00, 0x63, 0x01, 0x00,
               0xFF, 0x02, 0x01, 0x01, 0x02, 0x04, 0x06, 0x00, 0x00, 0x00, 0x00};
    for (long t : {begin, end}) {
        info.insert(info.end(), {0x09, 0x0C});
        const DateTime12& b = UTC(t, zone).bytes;
        info.insert(info.end(), b.begin(), b.end());
    }
    info.insert(info.end(), {0x06, 0x00, 0x00, 0x00, 0x00});
    return info;
}

std::optional<DlmsData> SL::readParameters(unsigned char classId, const std::string& logicalName) {
    Bytes reply = request(classId, 2, logicalName);
    if (reply.empty()) return std::nullopt;
    if (reply.size() < 3) {
        writeLog(*this, "Reading data: no data!", tools::MSG_TRACE);
        return std::nullopt;
    }
    return decodeReply(*this, reply, false);
}

// The reply and its decoded values are let go as soon as the next form is
// made: a 60-day profile would otherwise hold all three at once.
std::optional<sLoadProfile> SL::walkProfile(Bytes reply, int minutes, int channels) {
    std::optional<DlmsData> data = decodeReply(*this, reply, true);
    Bytes().swap(reply);
    if (!data) return std::nullopt;
    return sLoadProfile::walk(*data, minutes, channels, meterClock_.meterNow());
}

// A range holds the dates from its begin to its end; a date alone ends a
// minute before the next midnight, so that it holds no record of the next
// date, stamped at that midnight.
DatesRead SL::readProfileRange(const ProfileRange& range, long day, bool alone, std::list<DGR>& rows) {
    const long begin = alone ? std::max(range.begin, day) : day == range.firstDay ? range.begin : day;
    const long end = alone ? tools::localMidnightAfter(day, 1) - 60 : range.end;
    toLog(dateText("Beg date: ", begin), tools::MSG_DEBUG);
    toLog(dateText("End date: ", end), tools::MSG_DEBUG);
    link_.sendInformation(rangeRequest(begin, end, zone_));
    Bytes buffer = link_.GetBuffer();
    if (buffer.empty()) return {DayOutcome::Failed};
    if (std::optional<unsigned char> refused = link_.refusal()) {
        // Only a date the meter refused alone is held back, or passed over
        // once the host gave it up.
        logRefusedDay(alone ? "Profile data of" : "Profile data from", day, *refused, alone);
        return {DayOutcome::Refused};
    }
    if (shortReplyCut(*this, buffer)) return {DayOutcome::Failed};
    if (buffer.size() < 3) {
        // An empty buffer is an empty array, two bytes.
        writeLog(*this, "Reading data: no data!", tools::MSG_DEBUG);
        return {DayOutcome::Kept};
    }
    std::optional<sLoadProfile> profile = walkProfile(std::move(buffer), range.minutes, range.parameters.channels);
    if (!profile) {
        toLog("Profile data. Error while processing the data", tools::MSG_ERROR);
        return {DayOutcome::Failed};
    }
    int notNumbers = 0;
    rows.splice(rows.end(), profileRecords(*profile, range.parameters, interval, idFiders_, &notNumbers));
    logRejected("Profile data", "records with an impossible date", profile->skippedDates);
    logRejected("Profile data", "undated records with no dated one before them", profile->skippedUntimed);
    logRejected("Profile data", "values that are not a number", notNumbers);
    return {DayOutcome::Kept};
}

std::list<DGR>* SL::getDGr(long from) {
    refusedDay.startRead(from);
    return guarded<DGR>([&]() -> std::unique_ptr<std::list<DGR>> {
        toLog("Get profile data, LastCon = " + tools::Converter::getDateTimeShortStr(from), tools::MSG_INFO);
        long now = meterClock_.meterNow();
        long start = from == 0 ? now : from;
        const char* failed = "Profile data. Error while processing the data";

        std::optional<DlmsData> config = readParameters(1, "0.0.136.0.1.255");
        std::optional<long long> period = config && config->size() >= 3 ? config->at(0)->integer() : std::nullopt;
        std::optional<DlmsData> reply = period ? readParameters(7, "0.0.99.128.1.255") : std::nullopt;
        std::optional<ProfileParameters> parameters =
            reply ? ProfileParameters::from(*reply, now) : std::nullopt;
        // A period of 0 would put every record at one time; the meter keeps it
        // in 16 bits, and anything wider would overflow the record times.
        if (!parameters || *period < 1 || *period > 0xFFFF) {
            toLog(failed, tools::MSG_ERROR);
            return nullptr;
        }
        for (std::size_t c = 0; c < parameters->names.size(); ++c) {
            toLog("Profile channel " + parameters->names[c] + " scaler " + std::to_string(parameters->scalers[c]),
                  tools::MSG_DEBUG);
        }
        auto list = std::make_unique<std::list<DGR>>();
        int minutes = static_cast<int>(*period);
        // No interval has closed since start.
        if (start + 60L * minutes > now) return list;
        if (start > parameters->last + kPastNewestEntry) return list;
        const long begin = start < parameters->first ? parameters->first : start;
        const long end = parameters->last + kPastNewestEntry;
        // The first date the read wants: that of the interval after start,
        // or of the oldest entry.
        const long firstDay = tools::localMidnightAfter(begin == start ? start + 60L * minutes : begin, 0);
        ProfileRange range{*parameters, minutes, firstDay, begin, end};
        if (!refusedDay.readsDates(firstDay, tools::localMidnightAfter(end, 0), [&](long day, bool alone) {
                return readProfileRange(range, day, alone, *list);
            }) &&
            list->empty()) {
            return nullptr;
        }
        return list;
    });
}

}  // namespace protocol
