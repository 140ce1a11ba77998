/*
 * Turns a data set into the objects a simulated SL7000 answers with. Fixed objects are encoded
 * once, when the description is built. Profile and billing reads are encoded per request by
 * callbacks that share one constant copy of the data, because their content depends on the range
 * or the number of periods asked for. The callbacks for refusals and damage pick records with the
 * same helpers as the reads, so they agree on what a request covers. A separate generator makes
 * repeatable demo data up to a given time.
 */
#include "sl7000meter.h"

#include <algorithm>
#include <memory>

#include "simcalendar.h"

namespace metersim {

namespace {

using namespace encode;

// Units of the COSEM unit table.
constexpr std::uint8_t kWattHour = 30;
constexpr std::uint8_t kVarHour = 32;
constexpr std::uint8_t kWatt = 27;
constexpr std::uint8_t kVoltAmpere = 28;
constexpr std::uint8_t kAmpere = 33;
constexpr std::uint8_t kVolt = 35;
constexpr std::uint8_t kHertz = 44;
constexpr std::uint8_t kDegree = 8;

// The last two digits of the billing profile's name count the periods sent.
constexpr int kMostBillingPeriods = 99;

// Channels are numbered from 1 here: 1 and 2 are active energy, 3 and 4 reactive.
std::uint8_t energyUnit(int c) { return c <= 2 ? kWattHour : kVarHour; }

// Register e is 0 for the total and 1 to 3 for the tariffs: energyName(3, 1) gives
// "1.1.3.8.1.255".
std::string energyName(int c, int e) {
    return "1.1." + std::to_string(c) + ".8." + std::to_string(e) + ".255";
}

Bytes recordDate(long t, const ClockZone& zone, bool yearUnspecified = false) {
    Bytes date = dateTime(t, zone);
    // The first two bytes of a COSEM date-time are the year, and FFFF there means not specified.
    if (yearUnspecified) date[0] = date[1] = 0xFF;
    return octets(date);
}

// A register entry: name, value, scaler, unit; tariff registers carry two
// more members.
Bytes energyEntry(int c, int e, std::uint32_t value, int scaler, bool tariffForm) {
    std::vector<Bytes> members{octets(obis(energyName(c, e))), u32(value), i8(static_cast<std::int8_t>(scaler)),
                               enumeration(energyUnit(c))};
    if (tariffForm) {
        members.push_back(u32(0));
        members.push_back(u8(0));
    }
    return structure(members);
}

Bytes instantEntry(const std::string& name, const Scaled& v, std::uint8_t unit) {
    return structure({octets(obis(name)), i32(static_cast<std::int32_t>(v.value)),
                      i8(static_cast<std::int8_t>(v.scaler)), enumeration(unit)});
}

// phaseName(31) gives "1.1.31.7.0.255".
std::string phaseName(int c, int e = 0) { return "1.1." + std::to_string(c) + ".7." + std::to_string(e) + ".255"; }

// One billing period: its mark, five members the readers pass over, its date,
// the four totals and then the twelve tariff registers.
std::vector<Bytes> billingPeriod(const Sl7000Data::BillingPeriod& period, int number, int scaler,
                                 const ClockZone& zone) {
    // Readers find members by position, so the order is fixed: seven leading members, four totals
    // and twelve tariff registers make 23.
    std::vector<Bytes> members{octets(obis("1.0.98.134.1.255")), u32(static_cast<std::uint32_t>(number)),
                               u8(0), u8(0), u8(0), u8(0), recordDate(period.date, zone)};
    for (int c = 1; c <= 4; ++c) members.push_back(energyEntry(c, 0, period.registers[c - 1][0], scaler, false));
    // Tariffs run fastest: channel 1 with its tariffs 1 to 3, then channel 2, and so on.
    for (int c = 1; c <= 4; ++c) {
        for (int e = 1; e <= 3; ++e) members.push_back(energyEntry(c, e, period.registers[c - 1][e], scaler, true));
    }
    return members;
}

// The index of the first of the last count stored billing periods.
std::size_t firstSentPeriod(const Sl7000Data& data, int count) {
    // Periods are stored oldest first, so the last ones are the newest. With 12 stored, a count of
    // 5 starts at index 7. The minimum keeps a count of 20 from wrapping below zero and starts it
    // at 0.
    return data.billing.size() - std::min<std::size_t>(static_cast<std::size_t>(count), data.billing.size());
}

// The last count stored billing periods.
Bytes billingProfile(const Sl7000Data& data, int count) {
    std::vector<Bytes> periods;
    for (std::size_t i = firstSentPeriod(data, count); i < data.billing.size(); ++i) {
        // The number is the place in storage, not in the reply: the last 5 of 12 periods are
        // numbered 8 to 12 whatever the count asked.
        periods.push_back(structure(billingPeriod(data.billing[i], static_cast<int>(i + 1), data.registerScaler, data.clockZone)));
    }
    return array(periods);
}

Bytes currentRegisters(const Sl7000Data& data, bool tariffs) {
    std::vector<Bytes> entries;
    for (int c = 1; c <= 4; ++c) {
        // Without tariffs the loop runs once, for e = 0, and the reply has four entries; with them
        // it runs from 1 to 3 and has twelve.
        for (int e = tariffs ? 1 : 0; e <= (tariffs ? 3 : 0); ++e) {
            entries.push_back(energyEntry(c, e, data.current[c - 1][e], data.registerScaler, tariffs));
        }
    }
    return array(entries);
}

Bytes phaseValues(const Sl7000Data& d) {
    std::vector<Bytes> entries;
    for (int p = 0; p < 3; ++p) {
        // The codes of the three phases lie 20 apart: currents are 31, 51 and 71, voltages 32, 52
        // and 72.
        entries.push_back(instantEntry(phaseName(31 + 20 * p), d.current_[p], kAmpere));
        entries.push_back(instantEntry(phaseName(32 + 20 * p), d.voltage[p], kVolt));
    }
    return array(entries);
}

Bytes powers(const Sl7000Data& d) {
    std::vector<Bytes> entries;
    for (int p = 0; p < 3; ++p) {
        // The same spacing applies here, so the first phase uses 21, 22, 29 and 30 and the second
        // 41, 42, 49 and 50.
        entries.push_back(instantEntry(phaseName(21 + 20 * p), d.activeImport[p], kWatt));
        entries.push_back(instantEntry(phaseName(22 + 20 * p), d.activeExport[p], kWatt));
        entries.push_back(instantEntry(phaseName(29 + 20 * p), d.apparentImport[p], kVoltAmpere));
        entries.push_back(instantEntry(phaseName(30 + 20 * p), d.apparentExport[p], kVoltAmpere));
    }
    return array(entries);
}

Bytes angles(const Sl7000Data& d) {
    return array({instantEntry(phaseName(81, 40), d.currentAngle[0], kDegree),
                  instantEntry(phaseName(81, 51), d.currentAngle[1], kDegree),
                  instantEntry(phaseName(81, 62), d.currentAngle[2], kDegree),
                  instantEntry(phaseName(81, 10), d.angleB, kDegree),
                  instantEntry(phaseName(81, 20), d.angleC, kDegree)});
}

Bytes eventLog(const Sl7000Data& d) {
    std::vector<Bytes> records;
    for (const Sl7000Data::Event& e : d.events) {
        records.push_back(structure({u8(static_cast<std::uint8_t>(e.code)), u8(static_cast<std::uint8_t>(e.subCode)),
                                     u16(0), recordDate(e.time, d.clockZone, e.yearUnspecified)}));
    }
    return array(records);
}

// A profile record: date-time and status when dated, null-data otherwise,
// two more header members left null, then the channels.
Bytes profileRecord(const Sl7000Data::ProfileRecord& r, bool dated, const ClockZone& zone) {
    std::vector<Bytes> members;
    if (dated) {
        // A stamp replaces the date shown, while the record's time still decides which ranges
        // include it.
        members.push_back(recordDate(r.stamp.value_or(r.time), zone));
        members.push_back(u8(0x08));
    } else {
        members.push_back(nullData());
        members.push_back(nullData());
    }
    members.push_back(nullData());
    members.push_back(nullData());
    // A dated record has five members before its channels, an undated one four.
    if (dated) members.push_back(nullData());
    // A missing value is sent as null-data, so the channels after it keep their positions.
    for (const std::optional<std::uint32_t>& v : r.values) members.push_back(v ? u32(*v) : nullData());
    return structure(members);
}

// The records a profile read asks for: all of them without a range, those
// from..to with one; nothing when its range cannot be read.
std::optional<std::vector<const Sl7000Data::ProfileRecord*>> askedRecords(const Sl7000Data& d,
                                                                         const GetRequest& request) {
    // The range is empty both when none was sent and when one could not be parsed; the next line
    // tells the two apart.
    std::optional<TimeRange> range = request.access.empty() ? std::nullopt : parseRange(request.access, d.clockZone);
    if (!request.access.empty() && !range) return std::nullopt;
    std::vector<const Sl7000Data::ProfileRecord*> asked;
    for (const Sl7000Data::ProfileRecord& r : d.profile) {
        // Both ends of the range are included. The pointers lead into d.profile and hold only
        // while d lives unchanged.
        if (!range || (r.time >= range->from && r.time <= range->to)) asked.push_back(&r);
    }
    return asked;
}

// Whether a profile read would send a record stamped on one of days.
bool sendsRecordOf(const Sl7000Data& d, const GetRequest& request, const std::set<long>& days) {
    // An unreadable range counts as no records here, so the answer is false and profileBuffer does
    // the refusing.
    std::optional<std::vector<const Sl7000Data::ProfileRecord*>> asked = askedRecords(d, request);
    for (const Sl7000Data::ProfileRecord* record : asked.value_or(std::vector<const Sl7000Data::ProfileRecord*>{})) {
        // The days in the set must be local midnights as localMidnight gives them; another moment
        // of the same day would never match.
        if (days.count(localMidnight(record->time)) != 0) return true;
    }
    return false;
}

// The records asked for; the first one and those after a gap carry their date.
std::optional<Bytes> profileBuffer(const Sl7000Data& d, const GetRequest& request) {
    std::optional<std::vector<const Sl7000Data::ProfileRecord*>> asked = askedRecords(d, request);
    // A range whose date-times cannot be read is refused.
    if (!asked) return std::nullopt;
    std::vector<Bytes> records;
    long previous = 0;
    for (const Sl7000Data::ProfileRecord* record : *asked) {
        const Sl7000Data::ProfileRecord& r = *record;
        // An undated record means one period after the record before it. With a period of 15, a
        // record 900 seconds later goes without a date, and one 1800 seconds later gets its own,
        // as a stamped one does in any case.
        bool dated = records.empty() || r.stamp || r.time != previous + 60L * d.period;
        records.push_back(profileRecord(r, dated, d.clockZone));
        // Gaps are measured between the times of the records, not between their stamps.
        previous = r.time;
    }
    return array(records);
}

Bytes profileParameters(const Sl7000Data& d) {
    static const char* const names[] = {"1.0.1.29.0.255", "1.0.2.29.0.255", "1.0.3.29.0.255", "1.0.4.29.0.255"};
    std::vector<Bytes> members;
    // Each channel adds three members, its name, scaler and unit; c counts from 0 here, while
    // energyUnit counts from 1.
    for (int c = 0; c < 4; ++c) {
        members.push_back(octets(obis(names[c])));
        members.push_back(i8(static_cast<std::int8_t>(d.channelScalers[c])));
        members.push_back(enumeration(energyUnit(c + 1)));
    }
    // An empty profile reports time 0 for both its first and its last record.
    long first = d.profile.empty() ? 0 : d.profile.front().time;
    long last = d.profile.empty() ? 0 : d.profile.back().time;
    members.push_back(recordDate(first, d.clockZone));
    members.push_back(recordDate(last, d.clockZone));
    return structure(members);
}

}  // namespace

MeterDescription sl7000Meter(const Sl7000Data& data) {
    MeterDescription meter;
    meter.address = {0x11, data.lowerAddress, 0x03};
    meter.authentication.assign(data.password.begin(), data.password.end());
    // Brings the password to exactly eight bytes: a shorter one gets zeros at the end, a longer
    // one is cut.
    meter.authentication.resize(8, 0);
    meter.serial = data.serial;
    meter.clockZone = data.clockZone;
    // Long buffers come in blocks, as the meter sends its profile.
    meter.blockSize = 512;

    meter.set(1, "0.0.96.1.0.255", 2, octets(Bytes(data.serial.begin(), data.serial.end())));
    meter.set(1, "0.0.136.0.1.255", 2, structure({u16(static_cast<std::uint16_t>(data.period)), u8(1), u8(0)}));
    meter.set(7, "0.0.99.128.1.255", 2, profileParameters(data));
    // The callbacks outlive this call and the caller's data, so they share ownership of a copy.
    auto held = std::make_shared<const Sl7000Data>(data);
    meter.onGet(7, "0.0.99.1.0.255", 2, [held](const GetRequest& r) { return profileBuffer(*held, r); });
    meter.getRefusals[CosemAttribute::of(7, "0.0.99.1.0.255", 2)] =
        [held](const GetRequest& r) -> std::optional<unsigned char> {
        // Asks about the same records profileBuffer would send, so a range that misses the refused
        // days is answered normally.
        if (sendsRecordOf(*held, r, held->refusedProfileDays)) return held->refusal;
        return std::nullopt;
    };
    // A refusal carries none of the damaged dates' records.
    meter.getDamages[CosemAttribute::of(7, "0.0.99.1.0.255", 2)] =
        [held](const GetRequest& r) -> std::optional<ReplyDamage> {
        if (sendsRecordOf(*held, r, held->refusedProfileDays)) return std::nullopt;
        if (sendsRecordOf(*held, r, held->damagedProfileDays)) return held->damage;
        return std::nullopt;
    };

    // The count goes out in one byte and stops at 255.
    meter.set(3, "0.0.0.1.1.255", 2, u8(static_cast<std::uint8_t>(std::min<std::size_t>(data.billing.size(), 255))));
    for (int count = 1; count <= kMostBillingPeriods; ++count) {
        // The two digits complete the last part of the name: a count of 1 gives "0.1.98.1.0.101",
        // a count of 12 "0.1.98.1.0.112". All 99 names exist even when fewer periods are stored;
        // the larger counts then return everything there is.
        std::string digits = (count < 10 ? "0" : "") + std::to_string(count);
        meter.onGet(7, "0.1.98.1.0.1" + digits, 2,
                    [held, count](const GetRequest&) { return billingProfile(*held, count); });
        meter.getRefusals[CosemAttribute::of(7, "0.1.98.1.0.1" + digits, 2)] =
            [held, count](const GetRequest&) -> std::optional<unsigned char> {
            // Walks the periods billingProfile would send for this count, so one refused day among
            // them refuses the whole read, while a smaller count that stops short of it succeeds.
            for (std::size_t i = firstSentPeriod(*held, count); i < held->billing.size(); ++i) {
                if (held->refusedBillingDays.count(localMidnight(held->billing[i].date)) != 0) return held->refusal;
            }
            return std::nullopt;
        };
    }
    meter.set(7, "255.255.98.133.2.255", 2, currentRegisters(data, false));
    meter.set(7, "255.255.98.133.1.255", 2, currentRegisters(data, true));

    meter.set(3, "1.1.14.7.0.255", 0,
              structure({octets(obis("1.1.14.7.0.255")), u16(static_cast<std::uint16_t>(data.frequency.value)),
                         structure({i8(static_cast<std::int8_t>(data.frequency.scaler)), enumeration(kHertz)})}));
    meter.set(7, "1.1.98.128.4.255", 2, phaseValues(data));
    meter.set(7, "1.1.98.128.3.255", 2, powers(data));
    meter.set(7, "1.1.98.128.1.255", 2, angles(data));
    meter.set(7, "0.0.99.98.0.255", 2, eventLog(data));
    return meter;
}

Sl7000Data demoSl7000(long now, int days) {
    Sl7000Data d;
    const long step = 60L * d.period;
    // Rounds down to a whole period: with a period of 15, a time of 10000 becomes 9900.
    long last = now / step * step;
    std::uint32_t level = 0;
    // Starting one step late keeps the number of records to exactly the days asked for, 96 a day
    // with a period of 15.
    for (long t = last - days * 86400L + step; t <= last; t += step) {
        Sl7000Data::ProfileRecord r;
        r.time = t;
        // A small generator with a fixed start, so each run gives the same values; unsigned
        // overflow wraps by definition. The first level is 12345 / 2 = 6172, which makes the base
        // 400 + 172 = 572 and the channels 572, 28, 190 and 14.
        level = (level * 1103515245u + 12345u) >> 1;
        std::uint32_t base = 400 + level % 600;
        r.values = {base, base / 20, base / 3, base / 40};
        d.profile.push_back(r);
    }
    std::uint32_t total = 1000000;
    // Counts down so that the oldest period is stored first, as firstSentPeriod expects.
    for (int month = 12; month >= 1; --month) {
        Sl7000Data::BillingPeriod p;
        p.date = now - month * 30L * 86400;
        // Cuts the date back to midnight in UTC, which need not be local midnight.
        p.date -= p.date % 86400;
        for (int c = 0; c < 4; ++c) {
            std::uint32_t sum = total / (c + 1);
            // The third tariff takes what the divisions leave, so the tariffs add up to the total:
            // 1000000 splits into 500000, 333333 and 166667.
            p.registers[c] = {sum, sum / 2, sum / 3, sum - sum / 2 - sum / 3};
        }
        d.billing.push_back(p);
        total += 350000;
    }
    // The total has grown once more since the last period, to 5200000, so the current registers
    // stand above all billed ones.
    for (int c = 0; c < 4; ++c) {
        std::uint32_t sum = total / (c + 1);
        d.current[c] = {sum, sum / 2, sum / 3, sum - sum / 2 - sum / 3};
    }
    d.events = {{36, 0, now - 3 * 86400}, {37, 0, now - 3 * 86400 + 600}, {23, 10, now - 86400},
                {44, 0, now - 3600}, {45, 0, now - 1200}};
    return d;
}

}  // namespace metersim
