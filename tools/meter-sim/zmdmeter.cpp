/*
 * Describes simulated meters that answer range reads with computed records. zmdData picks a
 * variant by name and fills in its layout, and zmdMeter turns that data into a description keyed
 * by short name. Each of the three buffers gets a handler that decodes the range from the read's
 * parameters and builds the records, plus a refusal rule and a damage rule that decode the same
 * range again. Profile and archive values are pure functions of channel, tariff and time, so
 * repeated reads agree and a test can compute what to expect; events come from the stored journal.
 */
#include "zmdmeter.h"

#include <utility>

#include "simcalendar.h"

namespace metersim {

namespace {

using namespace encode;

// Negative, so it cannot collide with a real code, which runs from 0 to 15. Test for it before
// splitting a code into channel and tariff.
constexpr int kOther = -1;

// The standard's A-XDR element sizes, for walking over a parameter we do not
// need. 0 for an element that does not fit or is not known.
std::size_t elementSize(const Bytes& p, std::size_t at) {
    if (at >= p.size()) return 0;
    unsigned char tag = p[at];
    // Sizes include the tag byte, and an element that would run past the end counts as 0. A
    // 12-byte octet string measures 2 + 12 = 14.
    auto fixed = [&](std::size_t n) { return at + n <= p.size() ? n : 0; };
    switch (tag) {
        case 0x00: return 1;
        case 0x03: case 0x0F: case 0x11: case 0x16: return fixed(2);
        case 0x10: case 0x12: return fixed(3);
        case 0x05: case 0x06: case 0x07: return fixed(5);
        case 0x14: case 0x15: return fixed(9);
        case 0x09: case 0x0A: return at + 1 < p.size() ? fixed(2u + p[at + 1]) : 0;
        case 0x01: case 0x02: {
            if (at + 1 >= p.size()) return 0;
            std::size_t size = 2;
            for (unsigned i = 0; i < p[at + 1]; ++i) {
                std::size_t member = elementSize(p, at + size);
                // Without this check a member of unknown size would leave the walk stuck at the
                // same offset, and the next one would be misread. One unreadable member therefore
                // makes the whole structure unreadable.
                if (member == 0) return 0;
                size += member;
            }
            return size;
        }
        default: return 0;
    }
}

// A range descriptor (selector 1): structure { restricting object, from,
// to, selected values }, from and to as 12-byte octet strings.
std::optional<TimeRange> rangeOf(const Bytes& p, const ClockZone& own) {
    if (p.size() < 4 || p[0] != 0x01 || p[1] != 0x02 || p[2] != 0x04) return std::nullopt;
    // The restricting object is skipped, not checked. An element size of 0 leaves at on 3, which
    // is why the next test rejects that value. The 28 bytes needed after it are two strings of 14:
    // tag, length and 12 data bytes each, so the data start at at + 2 and at + 16. The selected
    // values that follow are not looked at.
    std::size_t at = 3 + elementSize(p, 3);
    if (at == 3 || at + 28 > p.size() || p[at] != 0x09 || p[at + 1] != 0x0C || p[at + 14] != 0x09 ||
        p[at + 15] != 0x0C) {
        return std::nullopt;
    }
    std::optional<long> from = parseDateTime(p.data() + at + 2, 12, own);
    std::optional<long> to = parseDateTime(p.data() + at + 16, 12, own);
    if (!from || !to) return std::nullopt;
    return TimeRange{*from, *to};
}

// The archive's captured objects after date-time and status: code
// channel * 4 + tariff, or kOther for a register the driver does not use.
std::vector<int> captures(int values) {
    std::vector<int> list;
    auto add = [&](int channel, int fromTariff, int toTariff) {
        for (int t = fromTariff; t <= toTariff; ++t) list.push_back(channel * 4 + t);
    };
    auto others = [&](int n) { list.insert(list.end(), static_cast<std::size_t>(n), kOther); };
    switch (values) {
        case 6:
            for (int c = 0; c < 4; ++c) add(c, 0, 0);
            break;
        case 15:
            add(0, 0, 3);
            add(1, 0, 0);
            add(2, 0, 3);
            add(3, 0, 3);
            break;
        default: {
            // Tariffs 1 to 3 of every channel, other registers, then the totals.
            for (int c = 0; c < 4; ++c) add(c, 1, 3);
            // values counts the date-time and status (2), the tariffs (12) and the totals (4), so
            // it must be at least 18 here; a negative rest would become a huge count in others. 18
            // leaves none, 34 leaves 16 and 42 leaves 24.
            int rest = values - 2 - 12 - 4;
            others(rest);
            for (int c = 0; c < 4; ++c) add(c, 0, 0);
        }
    }
    return list;
}

Bytes profileBuffer(const ZmdData& d, const TimeRange& range) {
    std::vector<Bytes> records;
    long step = d.capturePeriod;
    // Rounds the start up to a multiple of the period, which must not be zero: with 1800, a start
    // of 1801 gives 3600, while 3600 stays as it is. Both ends of the range are included.
    for (long t = (range.from + step - 1) / step * step; t <= range.to; t += step) {
        std::vector<Bytes> members{octets(dateTime(t, d.clockZone)), u32(0)};
        if (d.extraProfileColumns) {
            for (int i = 0; i < 4; ++i) members.push_back(u32(7));
        }
        for (int c = 0; c < 4; ++c) members.push_back(u32(zmdProfileValue(c, t)));
        records.push_back(structure(members));
    }
    return array(records);
}

Bytes archiveBuffer(const ZmdData& d, const TimeRange& range) {
    std::vector<Bytes> records;
    std::vector<int> columns = captures(d.archiveValues);
    // Walks from midnight to midnight instead of adding a fixed day length, so stamps stay on
    // local midnights. The first one may lie before the range and is then skipped.
    for (long t = localMidnight(range.from); t <= range.to; t = nextMidnight(t)) {
        if (t < range.from) continue;
        std::vector<Bytes> members{octets(dateTime(t, d.clockZone)), u32(0)};
        // Undoes channel * 4 + tariff: code 7 is channel 1, tariff 3. Unused registers send a
        // constant 1.
        for (int code : columns) members.push_back(u32(code == kOther ? 1 : zmdArchiveValue(code / 4, code % 4, t)));
        records.push_back(structure(members));
    }
    return array(records);
}

Bytes eventBuffer(const ZmdData& d, const TimeRange& range) {
    std::vector<Bytes> records;
    for (const ZmdData::Event& e : d.journal) {
        if (e.time < range.from || e.time > range.to) continue;
        Bytes time = octets(dateTime(e.time, d.clockZone));
        switch (d.events) {
            case ZmdData::Events::Plain: records.push_back(structure({time, u8(e.code), u16(0)})); break;
            case ZmdData::Events::CodeSecond:
                // The code sits in the low byte under a fixed high byte: 23 is sent as 0x0117.
                records.push_back(structure({time, u16(0), u16(static_cast<std::uint16_t>(0x0100 | e.code)), u16(0)}));
                break;
            case ZmdData::Events::TwoAfterCode:
                records.push_back(structure({time, u8(e.code), u16(0), u16(0)}));
                break;
        }
    }
    return array(records);
}

using RangeBuffer = Bytes (*)(const ZmdData&, const TimeRange&);

ReadHandler byRange(const ZmdData& d, RangeBuffer buffer) {
    // The handler holds its own copy of the data, so it may outlive d, and later changes to d do
    // not reach it.
    return [d, buffer](const Bytes& parameters) -> std::optional<Bytes> {
        std::optional<TimeRange> range = rangeOf(parameters, d.clockZone);
        if (!range) return std::nullopt;
        return buffer(d, *range);
    };
}

// Refuses a range read that begins on one of days.
ReadRefusal refusedWindows(const ZmdData& d, const std::set<long>& days) {
    return [zone = d.clockZone, days, refusal = d.refusal](const Bytes& parameters) -> std::optional<unsigned char> {
        std::optional<TimeRange> range = rangeOf(parameters, zone);
        // Only the start counts: a range that begins the day before and runs into a listed day is
        // not refused. The lookup is exact, so days must hold true local midnights.
        if (!range || days.count(localMidnight(range->from)) == 0) return std::nullopt;
        return refusal;
    };
}

// Refuses an archive read that would send a day-begin reading of one of days.
ReadRefusal refusedReadings(const ZmdData& d, const std::set<long>& days) {
    return [zone = d.clockZone, days, refusal = d.refusal](const Bytes& parameters) -> std::optional<unsigned char> {
        std::optional<TimeRange> range = rangeOf(parameters, zone);
        if (!range) return std::nullopt;
        for (long t = localMidnight(range->from); t <= range->to; t = nextMidnight(t)) {
            // Walks and filters the same way as archiveBuffer, so a refusal matches a record that
            // would really be sent. A range starting at noon on a listed day does not send that
            // day's midnight and is not refused for it. Change both loops together.
            if (t >= range->from && days.count(t) != 0) return refusal;
        }
        return std::nullopt;
    };
}

// Spoils the reply to a range read that takes in any moment of one of days,
// unless the meter refuses it (refused): a refusal carries none of their data.
ReadDamage damagedWindows(const ZmdData& d, const std::set<long>& days, ReadRefusal refused) {
    return [zone = d.clockZone, days, damage = d.damage, refused = std::move(refused)](
               const Bytes& parameters) -> std::optional<ReplyDamage> {
        std::optional<TimeRange> range = rangeOf(parameters, zone);
        if (!range || refused(parameters)) return std::nullopt;
        for (long day : days) {
            // An overlap test: a range that starts at the next midnight or ends exactly at this
            // one does not count.
            if (range->from < nextMidnight(day) && range->to > day) return damage;
        }
        return std::nullopt;
    };
}

using Names = std::array<std::array<std::uint16_t, 4>, 4>;
using InstantNames = std::array<std::uint16_t, 12>;

// The meter's object lists: energies and instantaneous values by firmware.
const Names kEnergyP06{{{0x3B40, 0x16E0, 0x1778, 0x1810}, {0x20F8, 0x18A8, 0x1940, 0x19D8},
                        {0x2190, 0x1A70, 0x1B08, 0x1BA0}, {0x2228, 0x1CD0, 0x2060, 0x0BD8}}};
const Names kEnergyP04{{{0x1098, 0x0550, 0x05E8, 0x0680}, {0x1130, 0x0718, 0x07B0, 0x0848},
                        {0x11C8, 0x08E0, 0x0978, 0x0A10}, {0x1260, 0x0AA8, 0x0B40, 0x0BD8}}};
const Names kEnergyOther{{{0x1778, 0x03F0, 0x04B8, 0x0580}, {0x1840, 0x0648, 0x0710, 0x07D8},
                          {0x1908, 0x08A0, 0x0968, 0x0A30}, {0x19D0, 0x0AF8, 0x0BC0, 0x0C88}}};
const InstantNames kInstantP06{0x6F10, 0x6D48, 0x6DE0, 0x6E78, 0x6AE8, 0x6B80,
                               0x6C18, 0x7170, 0x7040, 0x70D8, 0x7208, 0x72A0};
const InstantNames kInstantP04{0x35C0, 0x3410, 0x34A0, 0x3530, 0x31D0, 0x3260,
                               0x32F0, 0x3910, 0x36E0, 0x3880, 0x3A10, 0x3AA0};
const InstantNames kInstantOther{0x9DD8, 0x9AB8, 0x9B80, 0x9C48, 0x9860, 0x9928,
                                 0x99F0, 0xA288, 0xA0F8, 0xA1C0, 0xA350, 0x9798};

ZmdData base(const std::string& id, long now) {
    ZmdData d;
    d.softwareId = id;
    // 50.00 Hz, 5 / 5.5 / 6 A, 230.0 / 231.0 / 232.0 V, angles in degrees.
    d.instantValues = {5000, 50, 55, 60, 2300, 2310, 2320, 0, 120, 240, 100, 200};
    // Index by index with the values above and the short names: 5000 with scaler -2 reads as
    // 50.00, 2300 with -1 as 230.0.
    d.instantScalers = {-2, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0};
    for (int c = 0; c < 4; ++c) {
        // Channel 1, tariff 2 gets 2020000, so a value tells which register it came from.
        for (int t = 0; t < 4; ++t) d.energies[c][t] = static_cast<std::uint32_t>(1000000 * (c + 1) + 10000 * t);
    }
    d.journal = {{now - 2 * kDay, 23}, {now - 900, 24}, {now - 600, 10}};
    return d;
}

}  // namespace

std::uint32_t zmdProfileValue(int channel, long t) {
    // The slot is always half an hour, whatever the capture period: at 900 seconds, the records at
    // 3600 and 4500 both give 10200 for channel 0. The slot adds at most 4700, so channels never
    // overlap.
    return static_cast<std::uint32_t>(10000 * (channel + 1) + (t / 1800) % 48 * 100);
}

std::uint32_t zmdArchiveValue(int channel, int tariff, long t) {
    // The day part stays below 1000 and so cannot spill into the tariff step of 10000. With t /
    // kDay = 20123, channel 2 and tariff 1 give 3010123.
    return static_cast<std::uint32_t>(1000000 * (channel + 1) + 10000 * tariff + (t / kDay) % 1000);
}

// Keep in step with the names zmdData accepts.
std::vector<std::string> zmdMeterNames() { return {"zmd-p06", "zmd-p04", "zmd-p03", "zmd-b23", "zmd-default"}; }

std::optional<ZmdData> zmdData(const std::string& name, long now) {
    if (name == "zmd-p06") {
        ZmdData d = base("P06", now);
        d.extraProfileColumns = true;
        d.archiveValues = 18;
        d.energyNames = kEnergyP06;
        d.instantNames = kInstantP06;
        return d;
    }
    if (name == "zmd-p04" || name == "zmd-p03") {
        ZmdData d = base(name == "zmd-p04" ? "P04" : "P03", now);
        // These counts reach the default branch of captures, which fills the surplus with unused
        // registers.
        d.archiveValues = name == "zmd-p04" ? 34 : 42;
        d.events = ZmdData::Events::TwoAfterCode;
        d.energyNames = kEnergyP04;
        d.instantNames = kInstantP04;
        return d;
    }
    if (name == "zmd-b23" || name == "zmd-default") {
        ZmdData d = base(name == "zmd-b23" ? "B23" : "ZMD405CT44", now);
        d.capturePeriod = name == "zmd-b23" ? 900 : 1800;
        d.archiveValues = name == "zmd-b23" ? 15 : 6;
        if (name == "zmd-b23") d.events = ZmdData::Events::CodeSecond;
        d.energyNames = kEnergyOther;
        d.instantNames = kInstantOther;
        return d;
    }
    return std::nullopt;
}

MeterDescription zmdMeter(const ZmdData& d) {
    MeterDescription meter;
    meter.address = {0x01, d.address, 0x21};
    meter.setShortName(0xFF08, visible(d.softwareId));
    meter.clockShortName = 0x2BC8;
    meter.clockZone = d.clockZone;
    meter.setShortName(0x6288, u32(d.capturePeriod));
    meter.shortNames[0x6278] = byRange(d, profileBuffer);
    meter.shortNames[0x6408] = byRange(d, archiveBuffer);
    meter.shortNames[0x60E8] = byRange(d, eventBuffer);
    meter.readRefusals[0x6278] = refusedWindows(d, d.refusedProfileDays);
    meter.readRefusals[0x6408] = refusedReadings(d, d.refusedArchiveDays);
    meter.readRefusals[0x60E8] = refusedWindows(d, d.refusedEventDays);
    // The damage rules take copies of the refusals just stored, so the refusals must be assigned
    // first. All three tables use the same short name for one buffer.
    meter.damagedReads[0x6278] = damagedWindows(d, d.damagedProfileDays, meter.readRefusals[0x6278]);
    meter.damagedReads[0x6408] = damagedWindows(d, d.damagedArchiveDays, meter.readRefusals[0x6408]);
    meter.damagedReads[0x60E8] = damagedWindows(d, d.damagedEventDays, meter.readRefusals[0x60E8]);
    for (int c = 0; c < 4; ++c) {
        for (int t = 0; t < 4; ++t) meter.setShortName(d.energyNames[c][t], u32(d.energies[c][t]));
    }
    for (std::size_t i = 0; i < d.instantNames.size(); ++i) {
        meter.setShortName(d.instantNames[i], i32(d.instantValues[i]));
        // A value at 0x6F10 has its scaler at 0x6F18, so a new name list must keep name + 8 free
        // of other registers.
        meter.setShortName(static_cast<std::uint16_t>(d.instantNames[i] + 8),
                           structure({i8(d.instantScalers[i]), enumeration(0)}));
    }
    return meter;
}

}  // namespace metersim
