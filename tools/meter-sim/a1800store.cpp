/*
 * Turns an A1800Data record into the byte images of a meter's C12.19 tables, low byte first
 * throughout. The put helpers append fields to a growing buffer, each table function lays out one
 * table with them, and tableOf picks the function by table number. addC1219Tables and
 * addDemoC1219Tables register closures that build a table anew for the meter time they are given.
 * The tables depend on each other: the general configuration and the limits tables announce
 * formats and counts that the data tables must follow exactly.
 */
#include "a1800store.h"

#include <cmath>
#include <cstring>
#include <ctime>

namespace metersim {

namespace {

constexpr int kChannels = 4;
// A block's mask of filled intervals is one byte, so eight is the most it can describe. The block
// size 94 also rests on this and on kChannels.
constexpr int kBlockIntervals = 8;
constexpr int kSummations = 4;
constexpr int kTiers = 3;

void put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

// The width must not exceed 8, the bytes of the value; higher bytes beyond the width are dropped.
// 0x1234 in width 4 gives 34 12 00 00.
void putUnsigned(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A non-integer value in format 0 (IEEE double), 9 or 10 (unsigned, four decimals).
void putNi(Bytes& out, unsigned char format, double value) {
    if (format == 0) {
        std::uint64_t bits = 0;
        static_assert(sizeof bits == sizeof value, "double is 64 bits");
        std::memcpy(&bits, &value, sizeof bits);
        putUnsigned(out, bits, 8);
        return;
    }
    // 2.5 in format 9 becomes 25000 and is sent as A8 61 00 00 00. Five bytes reach about 109.9
    // million. Any format other than 0 and 9 takes six bytes, and a negative value would wrap.
    putUnsigned(out, static_cast<std::uint64_t>(std::llround(value * 10000)), format == 9 ? 5 : 6);
}

// Writes local time in five bytes, or six with seconds. The year counts from 2000: tm_year 125 is
// sent as 25.
void putTime(Bytes& out, long t, bool seconds) {
    std::time_t s = t;
    std::tm p{};
    localtime_r(&s, &p);
    for (int field : {p.tm_year - 100, p.tm_mon + 1, p.tm_mday, p.tm_hour, p.tm_min}) {
        out.push_back(static_cast<unsigned char>(field));
    }
    if (seconds) out.push_back(static_cast<unsigned char>(p.tm_sec));
}

// Bit n sits in byte n / 8, lowest bit first, so 76 sets bit 4 of byte 9. Each n must be below 8 *
// bytes, since nothing checks it.
void putBits(Bytes& out, std::size_t bytes, const std::vector<int>& set) {
    Bytes bits(bytes);
    for (int n : set) bits[static_cast<std::size_t>(n) / 8] |= static_cast<unsigned char>(1 << (n % 8));
    out.insert(out.end(), bits.begin(), bits.end());
}

}  // namespace

Bytes c1219GeneralConfig(const A1800Data& data) {
    // FORMAT_CONTROL_1: MODEL_SELECT 1; _2: none; _3: the two NI formats.
    Bytes t{0x10, 0x00, static_cast<unsigned char>(data.niFormat1 | (data.niFormat2 << 4)), 'E', 'E', '0', '1'};
    // Nameplate electricity, default set 0, max parameters 0, max response 0,
    // standard 1.0, then the set dimensions.
    const unsigned char stdTables = 10, mfgTables = 1, stdProcs = 3, mfgProcs = 1;
    // The four set sizes are the byte lengths of the bit sets below, which must follow in this
    // order. A number added to kTableNumbers must also be in the first set to be announced.
    Bytes counts{2, 0, 0, 0, 1, 0, stdTables, mfgTables, stdProcs, mfgProcs, 0, 0};
    t.insert(t.end(), counts.begin(), counts.end());
    putBits(t, stdTables, {0, 1, 2, 3, 5, 21, 22, 23, 26, 27, 28, 52, 61, 62, 63, 64, 76});
    putBits(t, mfgTables, {});
    putBits(t, stdProcs, {});
    putBits(t, mfgProcs, {});
    putBits(t, stdTables, {52});
    putBits(t, mfgTables, {});
    return t;
}

Bytes c1219Nameplate() {
    Bytes t;
    // The zeros are spelled out so that each literal really holds the six bytes copied from it.
    for (const char* text : {"1.8\0\0\0", "1.0\0\0\0"}) t.insert(t.end(), text, text + 6);
    t.push_back(1);
    const char config[5] = {'3', 'P', '4', 'W', 0};
    t.insert(t.end(), config, config + 5);
    // The sum is 1 + 24 + 128 + 5120 = 5273, or 0x1499, sent as 99 14.
    put16(t, 1 | (3 << 3) | (2 << 6) | (5 << 10));  // 50 Hz, 3 elements, base 2, class 5
    t.push_back(0x13);
    for (const char* text : {"100\0\0\0", "5\0\0\0\0\0"}) t.insert(t.end(), text, text + 6);
    return t;
}

Bytes c1219RegisterLimits(const A1800Data& data) {
    // REG_FUNC1: date-time fields and the demand-reset counter; REG_FUNC2:
    // self-read sequence numbers, daily self-reads.
    return {0x02 | 0x04, 0x02 | 0x04, data.selfReadsKept, kSummations, 1, 0, data.occurrences, kTiers, 1,
            static_cast<unsigned char>(data.presentValues.size())};
}

// The length depends on the formats, the occurrences and the number of blocks, never on the
// values. With format 0 twice and one occurrence, a block takes 32 + 5 + 8 = 45 bytes.
Bytes c1219RegisterData(const A1800Data& data, const RegisterBlocks& registers) {
    Bytes t{3};  // demand resets
    for (const std::array<double, 4>& block : registers) {
        for (double summation : block) putNi(t, data.niFormat1, summation);
        for (int i = 0; i < data.occurrences; ++i) putTime(t, data.profileFrom, false);  // the demand's times
        for (int i = 0; i < data.occurrences; ++i) putNi(t, data.niFormat2, 1.5);
    }
    return t;
}

// The table has selfReadsKept slots whatever the number of reads. The reads must be ordered oldest
// first, as the header takes the last sequence number from the back, and must not outnumber the
// slots, as the header counts them all.
Bytes c1219SelfReads(const A1800Data& data) {
    Bytes t{0x04, static_cast<unsigned char>(data.selfReads.size()),
            static_cast<unsigned char>(data.selfReads.empty() ? 0 : data.selfReads.size() - 1)};
    put16(t, data.selfReads.empty() ? 0 : data.selfReads.back().sequence);
    t.push_back(0);
    for (std::size_t i = 0; i < data.selfReadsKept; ++i) {
        A1800Data::SelfRead entry = i < data.selfReads.size() ? data.selfReads[i] : A1800Data::SelfRead{0, 0xFFFF, {}};
        put16(t, entry.sequence);
        // An end of 0 marks an unused slot. Five zero bytes keep the slot's width where putTime
        // would write a date in 1970.
        if (entry.end == 0) {
            t.insert(t.end(), 5, 0);
        } else {
            putTime(t, entry.end, false);
        }
        Bytes registers = c1219RegisterData(data, entry.registers);
        t.insert(t.end(), registers.begin(), registers.end());
    }
    return t;
}

Bytes c1219PresentSelect(const A1800Data& data) {
    Bytes t{0x01};  // the one present demand
    for (const auto& value : data.presentValues) t.push_back(value.first);
    return t;
}

// After the one demand, the values follow in the order in which c1219PresentSelect lists their
// codes; position alone pairs them.
Bytes c1219PresentData(const A1800Data& data) {
    Bytes t;
    putNi(t, data.niFormat2, 2.5);
    for (const auto& value : data.presentValues) putNi(t, data.niFormat1, value.second);
    return t;
}

Bytes c1219ProfileLimits(const A1800Data& data) {
    Bytes t;
    // A block is 5 bytes of time, 1 of mask and 8 intervals of 3 status bytes and 4 two-byte
    // values: 6 + 8 * 11 = 94.
    putUnsigned(t, static_cast<std::uint64_t>(data.profileBlocks) * 94, 4);
    // Extended and simple interval status, and set 1's scalars and divisors when it has them.
    put16(t, (1 << 10) | (1 << 11) | (data.scalars.empty() ? 0 : 1 << 6));
    t.push_back(0);
    put16(t, data.profileBlocks);
    put16(t, kBlockIntervals);
    t.push_back(kChannels);
    t.push_back(static_cast<unsigned char>(data.interval));
    return t;
}

Bytes c1219ProfileSelection(const A1800Data& data) {
    Bytes t;
    for (unsigned char c = 0; c < kChannels; ++c) {
        t.push_back(0x00);  // channel flags: no end reading
        t.push_back(static_cast<unsigned char>(c + 1));
        t.push_back(0);
    }
    t.push_back(2);  // UINT16
    // All scalars come before all divisors, and empty lists add nothing. The flag in
    // c1219ProfileLimits looks at the scalars alone, so both lists must be filled or both empty.
    for (const std::vector<std::uint16_t>* list : {&data.scalars, &data.divisors}) {
        for (std::uint16_t v : *list) put16(t, v);
    }
    return t;
}

Bytes c1219ProfileData(const A1800Data& data, long meterTime) {
    const long step = data.interval * 60L;
    const long blockLength = step * kBlockIntervals;
    Bytes t;
    for (unsigned short b = 0; b < data.profileBlocks; ++b) {
        // Only intervals that have ended by meterTime count as filled. With 30-minute intervals
        // and a meter time 5000 seconds after the start, two are filled: 3600 has passed, 5400 has
        // not.
        long start = data.profileFrom + b * blockLength;
        int filled = 0;
        while (filled < kBlockIntervals && start + (filled + 1) * step <= meterTime) ++filled;
        if (filled == 0) {
            // A block not yet begun keeps its full size, so that later offsets hold.
            t.insert(t.end(), 94, 0);
            continue;
        }
        // The block's time is the end of its last filled interval, not its start. Two filled
        // intervals give the mask 3.
        putTime(t, start + filled * step, false);
        t.push_back(static_cast<unsigned char>((1 << filled) - 1));
        for (int j = 0; j < kBlockIntervals; ++j) {
            t.insert(t.end(), 3, 0);  // extended status: nothing to tell
            for (int c = 0; c < kChannels; ++c) {
                std::optional<std::uint16_t> v;
                if (j < filled && data.profileValue) v = data.profileValue(start + j * step, c);
                // 0xFFFF stands for no value, both after the last filled interval and where
                // profileValue returns none.
                put16(t, v.value_or(0xFFFF));
            }
        }
    }
    return t;
}

Bytes c1219EventLog(const A1800Data& data) {
    Bytes t{0x00};
    put16(t, static_cast<unsigned>(data.events.size()));
    put16(t, static_cast<unsigned>(data.events.empty() ? 0 : data.events.size() - 1));
    putUnsigned(t, data.events.size(), 4);
    put16(t, static_cast<unsigned>(data.events.size()));
    std::uint16_t sequence = 0;
    for (const A1800Data::Event& e : data.events) {
        putTime(t, e.time, true);
        put16(t, sequence++);
        put16(t, 0);  // user id
        put16(t, e.code);
    }
    return t;
}

A1800Data demoA1800(long now) {
    A1800Data data;
    std::time_t s = now - 2 * 86400;
    std::tm midnight{};
    localtime_r(&s, &midnight);
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    // Lets mktime work out whether summer time held at that midnight; the flag copied from another
    // hour of the day could shift the result by an hour.
    midnight.tm_isdst = -1;
    data.profileFrom = static_cast<long>(std::mktime(&midnight));
    data.profileValue = [](long start, int channel) -> std::optional<std::uint16_t> {
        // The value follows from the slot alone, so repeated reads agree. It peaks at 999 * 40 + 3
        // = 39963, which fits 16 bits and cannot be mistaken for 0xFFFF.
        return static_cast<std::uint16_t>(((start / 1800) % 1000) * 40 + channel);
    };
    // The first block is the total of the three tier blocks after it: 600.5 + 400 + 234 = 1234.5.
    data.current = {{{1234.5, 20.25, 300.0, 4.75}, {600.5, 10.0, 150.0, 2.0}, {400.0, 6.25, 100.0, 1.5},
                     {234.0, 4.0, 50.0, 1.25}}};
    // Counts down so that the oldest read goes in first, with sequences 97, 98 and 99 and
    // registers at 97, 98 and 99 percent of the current ones.
    for (int d = 3; d >= 1; --d) {
        std::time_t day = now - d * 86400L;
        std::tm p{};
        localtime_r(&day, &p);
        p.tm_hour = 0;
        p.tm_min = 5;
        p.tm_sec = 0;
        p.tm_isdst = -1;
        RegisterBlocks registers = data.current;
        for (auto& block : registers) {
            for (double& v : block) v *= 1 - 0.01 * d;
        }
        data.selfReads.push_back({static_cast<long>(std::mktime(&p)), static_cast<std::uint16_t>(100 - d), registers});
    }
    data.presentValues = {{50, 50.0}, {51, 5.0}, {52, 4.0}, {53, 3.0}, {54, 230.0}, {55, 231.0},
                          {56, 229.0}, {171, 0.0}, {172, 60.0}, {173, 30.0}, {64, 120.0}, {65, 240.0}};
    data.events = {{now - 5000, 3}, {now - 4000, 4}, {now - 3000, 24}, {now - 2000, 7}};
    return data;
}

namespace {

const unsigned short kTableNumbers[] = {0, 2, 21, 23, 26, 27, 28, 61, 62, 64, 76};

Bytes tableOf(const A1800Data& data, unsigned short number, long meterTime) {
    switch (number) {
        case 0: return c1219GeneralConfig(data);
        case 2: return c1219Nameplate();
        case 21: return c1219RegisterLimits(data);
        case 23: return c1219RegisterData(data, data.current);
        case 26: return c1219SelfReads(data);
        case 27: return c1219PresentSelect(data);
        case 28: return c1219PresentData(data);
        case 61: return c1219ProfileLimits(data);
        case 62: return c1219ProfileSelection(data);
        case 64: return c1219ProfileData(data, meterTime);
        // Table 76 is served here, so a number added to kTableNumbers without its own case would
        // also get the event log.
        default: return c1219EventLog(data);
    }
}

}  // namespace

void addC1219Tables(C1218Description& meter, const A1800Data& data) {
    for (unsigned short n : kTableNumbers) {
        // The closure owns a copy of the data; later changes to the caller's record do not reach
        // the meter.
        meter.tables[n] = [data, n](long meterTime) { return tableOf(data, n, meterTime); };
    }
}

void addDemoC1219Tables(C1218Description& meter) {
    for (unsigned short n : kTableNumbers) {
        // The demo data is rebuilt around the meter time on each call, so its events stay 2000 to
        // 5000 seconds old and its profile begins at the midnight two days back.
        meter.tables[n] = [n](long meterTime) { return tableOf(demoA1800(meterTime), n, meterTime); };
    }
}

}  // namespace metersim
