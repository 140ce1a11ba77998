/*
 * Turns the raw bytes of the meter's classes into numbers, dates, profile intervals, billing
 * blocks and events. The record classes do their work in the constructor and leave plain vectors
 * behind. Billing is steered by a TouLayout: TOU_Block cuts out three registers, Class11 gathers
 * the blocks of one record, Class12 holds several such records, and billingRow makes a row of one
 * block. Local dates are built on localNow, whose fields are then overwritten with those the meter
 * sent.
 */
#include "alpharecords.h"

#include <cmath>
#include <ctime>

#include "bcd.h"
#include "clock/calendardays.h"
#include "clock/clock.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr int kDayRecordHead = 6;
constexpr int kAlphaTrailer = 8;
constexpr int kEventSize = 7;
constexpr int kEaBillingRecord = 366;
constexpr int kEaBillingHead = 2;

// Gives count bytes whatever data holds, with zeros past the end, so a register cut short still
// has its full number of digits.
AlphaBytes slice(const AlphaBytes& data, int offset, int count) {
    AlphaBytes out(static_cast<std::size_t>(count), 0);
    for (int i = 0; i < count; ++i) out[i] = byteAt(data, offset + i);
    return out;
}

std::tm localNow() {
    std::time_t now = tools::now();
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

}  // namespace

// Four blocks of 84 bytes take 336 of a record's 366 bytes; the other 30 are not cut out, but the
// step to the next record must include them.
const TouLayout kEaTouLayout{4, 84, {0, 21, 42}, 7, kEaBillingRecord};
const TouLayout kAlphaTouLayout{6, 62, {3, 17, 31}, 3, 6 * 62};

int BCDtoInt(unsigned char value) { return tools::bcdByteArithmetic(value); }

int ByteToBCD(int value) { return tools::toBcdByte(value); }

unsigned char byteAt(const AlphaBytes& data, int offset) {
    return offset >= 0 && static_cast<std::size_t>(offset) < data.size() ? data[offset] : 0;
}

unsigned long BinaryToInt(const AlphaBytes& data, int offset, int n) {
    if (n < 1 || n > 4) return 0;
    return static_cast<unsigned long>(tools::Converter::GetUIntBigEndianChecked(data.data(), data.size(), offset, n));
}

double BCDtoFloat(int decimals, int offset, int count, const AlphaBytes& data) {
    AlphaBytes digits = slice(data, offset, count);
    double value = static_cast<double>(
        tools::bcdDigitPairsToNumber(digits.data(), count, tools::BcdOrder::MostSignificantFirst));
    // Seven bytes with decimals 8 are 14 digits, six of them before the point.
    return value / pow(10, decimals);
}

// For example, 00 00 00 E6 80 00 is 230 + 32768 / 65535, about 230.5.
double arByteToNumber(const unsigned char* six) {
    return tools::Converter::GetUInt32BigEndianChecked(six, 6, 0) +
           tools::Converter::GetUShortBigEndianChecked(six, 6, 4) / 65535.0;
}

long DCBToDateTime(const AlphaBytes& data, int offset, int length) {
    if (length != 3 && length != 5 && length != 6) return 0;
    if (offset < 0 || data.size() < static_cast<std::size_t>(offset + length)) return 0;
    const unsigned char* b = data.data() + offset;
    int sum = 0;
    for (int i = 0; i < length; ++i) sum += b[i];
    // A zero date counts as no date even when a time follows it, since month 0 and day 0 name no
    // day.
    if (sum == 0 || (b[0] | b[1] | b[2]) == 0) return 0;
    std::tm tm = localNow();
    tm.tm_year = 100 + BCDtoInt(b[0]);
    tm.tm_mon = BCDtoInt(b[1]) - 1;
    tm.tm_mday = BCDtoInt(b[2]);
    tm.tm_hour = length >= 5 ? BCDtoInt(b[3]) : 0;
    tm.tm_min = length >= 5 ? BCDtoInt(b[4]) : 0;
    tm.tm_sec = length == 6 ? BCDtoInt(b[5]) : 0;
    // The date's own season decides daylight saving, not today's.
    return tools::localMomentOf(tm);
}

long AddMonths(long t, int months) { return tools::localTimeMonthsAfter(t, months); }

// Plain repeated multiplication; a negative exponent divides instead, so 10 and -2 give 0.01.
// Unqualified calls with whole numbers inside this namespace reach this function, not the
// library's.
double pow(int base, int exponent) {
    double result = 1.0;
    for (int i = 0; i < exponent; ++i) result *= base;
    for (int i = 0; i > exponent; --i) result /= base;
    return result;
}

int Get_C_Parameter(int type) {
    // Types 1 to 4 keep their number and 5 to 8 run backwards: 5 gives 8, 6 gives 7.
    static const int map[] = {0, 1, 2, 3, 4, 8, 7, 6, 5};
    return type >= 1 && type <= 8 ? map[type] : 0;
}

int Get_C_ParameterTOU(int code) {
    switch (code) {
        case 128: return 1;
        case 64: return 2;
        case 3: case 32: return 3;
        case 12: case 16: return 4;
        case 1: return 5;
        case 2: return 6;
        case 4: return 7;
        case 8: return 8;
        default: return 0;
    }
}

std::vector<interval> Class17::DayRec(const unsigned char* record, int minutes, int size, int channels) {
    std::vector<interval> out;
    if (channels <= 0 || size <= kDayRecordHead) return out;
    // With size 198 and two channels, (198 - 6) / 4 = 48 intervals, a whole day at 30 minutes.
    int n = (size - kDayRecordHead) / (2 * channels);
    std::tm tm = localNow();
    tm.tm_year = 100 + BCDtoInt(record[0]);
    tm.tm_mon = BCDtoInt(record[1]) - 1;
    tm.tm_mday = BCDtoInt(record[2]);
    // The meter's day begins at 00:00 standard time: 01:00 summer time when
    // the record's flag says summer time is in force.
    const bool summer = (record[3] & 1) != 0;
    tm.tm_hour = summer ? 1 : 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    long dayStart = tools::momentUnderSeason(tm, summer);
    for (int i = 0; i < n; ++i) {
        interval iv;
        // The first interval ends one step after dayStart, hence i + 1. The steps are elapsed
        // seconds, so they stay even across a change of season within the day.
        iv.time = dayStart + static_cast<long>(minutes) * 60 * (i + 1);
        for (int j = 0; j < channels; ++j) {
            const unsigned char* v = record + kDayRecordHead + (i * channels + j) * 2;
            // The low 14 bits are the count: with one channel, 81 02 gives the value 258 and, for
            // its top bit, status 101.
            iv.values.push_back(static_cast<std::uint16_t>((v[0] & 0x3F) * 256 + v[1]));
            iv.status = (v[0] & 0x80) ? 101 : 100;
        }
        out.push_back(std::move(iv));
    }
    return out;
}

Class17::Class17(const AlphaBytes& data, int minutes, int size, int channels) {
    if (size <= kDayRecordHead || channels <= 0) return;
    // Only whole records are taken; DayRec reads size bytes without a check of its own, so a
    // cut-off last record must not reach it.
    for (std::size_t at = 0; at + static_cast<std::size_t>(size) <= data.size(); at += size) {
        std::vector<interval> day = DayRec(data.data() + at, minutes, size, channels);
        records.insert(records.end(), day.begin(), day.end());
    }
}

AlphaClass17::AlphaClass17(const AlphaBytes& data, int minutes, int channels) {
    int length = static_cast<int>(data.size());
    if (channels <= 0 || length < kAlphaTrailer) return;
    // The time lies in bytes 2 to 6 of the trailer. Without it no interval can be dated, and
    // records stays empty.
    long last = DCBToDateTime(data, length - 6, 5);
    if (last == 0) return;
    std::time_t raw = last;
    std::tm tm{};
    localtime_r(&raw, &tm);
    // Goes back to the last full half hour: 10:47 becomes 10:30.
    last = last - tm.tm_min * 60 + (tm.tm_min / 30) * 1800;
    int count = (length - kAlphaTrailer) / (2 * channels);
    for (int r = 0; r < count; ++r) {
        interval iv;
        // Only the last end time is known, so the others are counted back from it: three 30-minute
        // intervals up to 10:30 end at 9:30, 10:00 and 10:30.
        iv.time = last - static_cast<long>(count - 1 - r) * minutes * 60;
        for (int j = 0; j < channels; ++j) {
            const unsigned char* v = data.data() + (r * channels + j) * 2;
            iv.values.push_back(static_cast<std::uint16_t>((v[0] & 0x3F) * 256 + v[1]));
            iv.status = (v[0] & 0x40) ? 101 : 100;
        }
        records.push_back(std::move(iv));
    }
}

TOU_Block::TOU_Block(const AlphaBytes& data, int offset, const TouLayout& layout) {
    for (int rate = 0; rate < 3; ++rate) {
        energy[rate] = slice(data, offset + layout.rateOffsets[rate], layout.registerSize);
    }
}

Class11::Class11(const AlphaBytes& data, int offset, const TouLayout& layout) {
    for (int b = 0; b < layout.blockCount; ++b) blocks.emplace_back(data, offset + b * layout.blockSize, layout);
}

DAutoread billingRow(int feeder, long dt, int dr, const TOU_Block& block, int decimals, double maxValue, int tp) {
    double rate[3];
    for (int i = 0; i < 3; ++i) {
        rate[i] = BCDtoFloat(decimals, 0, static_cast<int>(block.energy[i].size()), block.energy[i]);
    }
    double sum = rate[0] + rate[1] + rate[2];
    DAutoread row;
    row.idFiders = feeder;
    row.DT = static_cast<int32_t>(dt);
    row.Dr = dr;
    // The sum of three registers can pass the range of one: 999999 + 2 with maxValue 1000000 gives
    // 1. A maxValue of 0 or less leaves the sum whole.
    row.Zn1 = static_cast<float>(maxValue > 0 ? std::fmod(sum, maxValue) : sum);
    row.Zn2 = static_cast<float>(rate[0]);
    row.Zn3 = static_cast<float>(rate[1]);
    row.Zn4 = static_cast<float>(rate[2]);
    row.tp = tp;
    return row;
}

Class12::Class12(const AlphaBytes& data) {
    dayIdx = byteAt(data, 0) >> 4;
    recCount = byteAt(data, 1) >> 4;
    if (data.size() < static_cast<std::size_t>(kEaBillingHead)) return;
    std::size_t whole = (data.size() - kEaBillingHead) / kEaBillingRecord;
    for (std::size_t k = 0; k < whole; ++k) {
        records.emplace_back(data, kEaBillingHead + static_cast<int>(k) * kEaBillingRecord, kEaTouLayout);
    }
}

Class16::Class16(const AlphaBytes& data) {
    for (std::size_t at = 0; at + kEventSize <= data.size(); at += kEventSize) {
        eventrec e;
        e.code = data[at];
        // An event whose time cannot be read is kept with time 0; EA::getDJournal leaves it out.
        e.time = DCBToDateTime(data, static_cast<int>(at) + 1, 6);
        records.push_back(e);
    }
}

}  // namespace protocol
