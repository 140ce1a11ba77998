// The named Alpha class meters: "ea" and "alpha", with data around a time.

#include <cmath>
#include <ctime>

#include "alphameter.h"
#include "simbytes.h"
#include "simcalendar.h"

namespace metersim {

namespace {

// value · 10^decimals as 2·bytes BCD digits, most significant first.
void putRegister(AlphaData& c, std::size_t at, double value, int decimals, int bytes) {
    // The digit pairs fill the field from its end, and digits that do not fit on the left are
    // dropped. 1234.56 with 2 decimals in 3 bytes becomes 12 34 56. The value must not be
    // negative.
    long long raw = std::llround(value * std::pow(10.0, decimals));
    for (int i = bytes - 1; i >= 0; --i) {
        c[at + i] = bcd(static_cast<int>(raw % 100));
        raw /= 100;
    }
}

void putDate(AlphaData& c, std::size_t at, long t, int fields) {
    std::time_t raw = t;
    std::tm tm{};
    localtime_r(&raw, &tm);
    int values[] = {tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    // Unlike putTime, this does not grow the buffer: at + fields must fit. 3 fields stop at the
    // day, 5 at the minute.
    for (int i = 0; i < fields; ++i) c[at + i] = bcd(values[i]);
}

AlphaData class0() {
    AlphaData c(16, 0);
    putRegister(c, 4, 0.5, 6, 5);  // one profile count is 0.5
    c[11] = 2;                     // energy registers with 2 decimals
    c[12] = 3;
    return c;
}

// Builds a whole reply of 20 bytes: 5 of header, two values of 6, the sign flag and the CRC. The
// values are magnitudes, since the cast to unsigned cannot carry a sign.
AlphaData instrument(double value, bool negative, double second = 0) {
    AlphaData r{0x02, 0, 0, 0, 0};
    auto put = [&r](double v) {
        unsigned whole = static_cast<unsigned>(v);
        // The fraction is in 65535ths: 5.25 gives 5 and 16384 (0x4000).
        unsigned fraction = static_cast<unsigned>(std::lround((v - whole) * 65535.0));
        for (int s = 24; s >= 0; s -= 8) r.push_back(static_cast<unsigned char>(whole >> s));
        r.push_back(static_cast<unsigned char>(fraction >> 8));
        r.push_back(static_cast<unsigned char>(fraction));
    };
    put(value);
    put(second);
    r.push_back(negative ? 1 : 0);
    unsigned short c = AlphaEngine::crc(r.data(), r.size());
    r.push_back(static_cast<unsigned char>(c >> 8));
    r.push_back(static_cast<unsigned char>(c));
    return r;
}

}  // namespace

// Class 14 describes the layout of class 17, so both are built from the same channel count and
// record size and have to change together.
AlphaMeterData eaMeterData(long now) {
    AlphaMeterData m;
    m.node = 23;
    m.eaLayout = true;
    m.classes[0] = class0();

    AlphaData c2(100, 0);
    c2[53] = 128;  // block 1: A+
    c2[54] = 64;   // block 2: A-
    m.classes[2] = c2;

    AlphaData c9(40, 0);
    // Bytes 27 to 32 stay zero here; classData writes the clock there at each read.
    putDate(c9, 35, now - 86400, 3);
    m.classes[9] = c9;

    // Two channels (A+, R+), 30-minute intervals, three days up to today.
    const int channels = 2, perDay = 48;
    m.eaDayRecordSize = 6 + perDay * channels * 2;
    AlphaData c14(20, 0);
    c14[4] = 30;
    c14[5] = static_cast<unsigned char>(m.eaDayRecordSize >> 8);
    c14[6] = static_cast<unsigned char>(m.eaDayRecordSize);
    c14[8] = channels;
    c14[9] = 1;
    c14[10] = 3;
    m.classes[14] = c14;

    AlphaData c17;
    long today = localMidnight(now);
    // Oldest day first: classData cuts the wanted days off the end.
    for (int d = 2; d >= 0; --d) {
        AlphaData rec(m.eaDayRecordSize, 0);
        // The extra hour keeps the date right when a clock change makes a day 23 hours long and
        // the step back lands at 23:00 of the day before.
        putDate(rec, 0, today - d * 86400L + 3600, 3);
        for (int i = 0; i < perDay; ++i) {
            long end = today - d * 86400L + (i + 1) * 1800L;
            for (int j = 0; j < channels; ++j) {
                // Intervals not yet over hold 0x3FFF. Otherwise channel and position show in the
                // count: channel 1, interval 5 gives 25.
                int count = end > now ? 0x3FFF : 10 * (j + 1) + i;
                rec[6 + (i * channels + j) * 2] = static_cast<unsigned char>(count >> 8);
                rec[7 + (i * channels + j) * 2] = static_cast<unsigned char>(count);
            }
        }
        c17.insert(c17.end(), rec.begin(), rec.end());
    }
    m.classes[17] = c17;

    AlphaData c11(366, 0);
    putRegister(c11, 0, 1234.5, 8, 7);
    putRegister(c11, 21, 100.25, 8, 7);
    putRegister(c11, 42, 10, 8, 7);
    putRegister(c11, 84, 7.5, 8, 7);
    m.classes[11] = c11;

    AlphaData c12(2 + 366 * 15, 0);
    c12[0] = 0x30;  // ring position 3
    c12[1] = 0xF0;  // fifteen records valid
    // Each record holds its own position, so the value read tells which one was picked: with
    // position 3 next, as eaDailyRing counts, the newest is position 2 with 1002.
    for (int k = 0; k < 15; ++k) putRegister(c12, 2 + 366 * k, 1000 + k, 8, 7);
    m.classes[12] = c12;

    AlphaData c16(7 * 4, 0);
    c16[0] = 0;
    putDate(c16, 1, now - 2 * 86400, 6);
    c16[7] = 1;
    putDate(c16, 8, now - 86400, 6);
    c16[14] = 9;
    putDate(c16, 15, now - 3600, 6);
    c16[21] = 2;  // a slot never filled: no time
    m.classes[16] = c16;

    m.instruments[1 * 256 + 0] = instrument(50.0, false);
    m.instruments[5 * 256 + 0] = instrument(5.25, false);
    m.instruments[6 * 256 + 0] = instrument(230.5, false);
    m.instruments[4 * 256 + 0] = instrument(1200.0, false, 1100.0);
    m.instruments[8 * 256 + 0] = instrument(0.5, false);
    m.instruments[8 * 256 + 2] = instrument(1.5, false);  // no power factor
    m.instruments[11 * 256 + 2] = instrument(120.0, false);
    return m;
}

AlphaData eaDailyRing(long meterTime) {
    constexpr int kRecords = 15;
    std::time_t raw = localMidnight(meterTime);
    std::tm day{};
    localtime_r(&raw, &day);
    // The ring moves on one position a day; next is where tomorrow's record goes.
    const int next = (day.tm_year * 366 + day.tm_yday) % kRecords;
    AlphaData c(2 + 366 * kRecords, 0);
    c[0] = static_cast<unsigned char>(next << 4);
    c[1] = kRecords << 4;
    for (int age = 0; age < kRecords; ++age) {
        // Going through midday keeps each step on its own date when a clock change shifts it by an
        // hour; localMidnight then brings it back to midnight.
        std::time_t taken = localMidnight(static_cast<long>(raw) - age * 86400L + 43200);
        std::tm when{};
        localtime_r(&taken, &when);
        // The added 30 keeps the remainder from going negative: next 0 and age 0 give 29 % 15 =
        // 14.
        const int position = (next - 1 - age + 2 * kRecords) % kRecords;
        for (int b = 0; b < 4; ++b) putRegister(c, 2 + 366 * position + 84 * b, 1000 + when.tm_mday, 8, 7);
    }
    return c;
}

AlphaMeterData alphaMeterData(long now) {
    AlphaMeterData m;
    m.node = 45;
    m.eaLayout = false;
    m.classes[0] = class0();
    m.classes[9] = AlphaData(40, 0);

    AlphaData c14(24, 0);
    c14[0] = 128;
    c14[1] = 64;
    c14[18] = 30;
    c14[19] = 1;  // channel 0: A+
    c14[21] = 3;  // counted, but channel 1 reads its type from byte 20
    m.classes[14] = c14;

    AlphaData c16(36, 0);
    putDate(c16, 0, now - 2 * 86400, 6);
    putDate(c16, 6, now - 2 * 86400 + 600, 6);
    c16[34] = 0x04;  // word limit 1024
    m.classes[16] = c16;

    AlphaData c15(56, 0);
    putDate(c15, 0, now - 86400, 6);
    putDate(c15, 6, now - 86400 + 60, 6);
    m.classes[15] = c15;

    AlphaData billing(6 * 62, 0);
    putRegister(billing, 3, 1234.56, 2, 3);
    putRegister(billing, 17, 10.5, 2, 3);
    putRegister(billing, 31, 1, 2, 3);
    putRegister(billing, 62 + 3, 42, 2, 3);
    m.classes[11] = billing;
    // Class 11 holds its own copy, so only class 12 gets 1000 in the first register.
    putRegister(billing, 3, 1000, 2, 3);
    m.classes[12] = billing;

    // Two days of 30-minute intervals, two channels; the last interval ends
    // at the half hour before now, stamped seven minutes after it.
    const int channels = 2, count = 96;
    // 96 * 2 * 2 = 384 profile bytes and 8 more, which classData sends after the profile whatever
    // the offset.
    AlphaData c17(count * channels * 2 + 8, 0);
    for (int r = 0; r < count; ++r) {
        // Only low bytes are set: channel 0 counts from 0 to 95 and channel 1 stays at 7.
        c17[(r * channels) * 2 + 1] = static_cast<unsigned char>(r);
        c17[(r * channels + 1) * 2 + 1] = 7;
    }
    // This is the high byte of channel 1, so its value becomes 0x4007.
    c17[((count - 1) * channels + 1) * 2] = 0x40;  // the last interval is flagged
    long last = now - now % 1800;
    // At 10:47 the last interval ended at 10:30 and the stamp reads 10:37.
    putDate(c17, c17.size() - 6, last + 7 * 60, 5);
    m.classes[17] = c17;
    return m;
}

std::optional<AlphaMeterData> namedAlphaMeter(const std::string& name, long now) {
    if (name == "ea") return eaMeterData(now);
    if (name == "alpha") return alphaMeterData(now);
    return std::nullopt;
}

// These have to match the names that namedAlphaMeter accepts.
std::vector<std::string> alphaMeterNames() { return {"ea", "alpha"}; }

}  // namespace metersim
