// The four readers of the Mercury driver. Every walk stays inside the reply
// it reads, and a reply shorter than its values is a failed read.

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "mercury.h"
#include "mercuryreaders.h"
#include "powerfactor.h"
#include "utils.h"

namespace protocol {

namespace {

constexpr int kSlot = 16;          // bytes of one profile slot
constexpr int kRecord = 15;        // bytes of a profile record as read
constexpr int kInterval = 30;      // minutes
constexpr long kIntervalSeconds = kInterval * 60L;
constexpr unsigned char kNewestRecordBytes = 9;  // address, status, stamp and length of the newest record
// Records read at a time: a read of 255 bytes, the most one count byte asks,
// leaves the last byte of the sixteenth slot, which no record uses.
constexpr long kRecordsPerRead = 16;
constexpr int kEnergyValues = 20;  // five groups of A+, A-, R+, R-
// The status of a command or parameter the meter does not know.
constexpr unsigned char kInvalidParameter = 0x01;
constexpr int kNetworkValues = 26;
// The day-begin reading is the billing read's one part not read by date.
constexpr int kDayBeginPart = 1;

// a / b rounded down, for a before the date as well as after it.
long floorDivision(long a, long b) { return a / b - (a % b < 0 ? 1 : 0); }

}  // namespace

long bcdLocalTime(unsigned char second, unsigned char minute, unsigned char hour, unsigned char day,
                  unsigned char month, unsigned char year, const tools::ClockTimeEvidence& evidence) {
    std::tm fields{};
    fields.tm_sec = mercury::BCDtoInt(second);
    fields.tm_min = mercury::BCDtoInt(minute);
    fields.tm_hour = mercury::BCDtoInt(hour);
    fields.tm_mday = mercury::BCDtoInt(day);
    fields.tm_mon = mercury::BCDtoInt(month) - 1;
    fields.tm_year = 100 + mercury::BCDtoInt(year);
    return tools::localMomentOf(fields, evidence);
}

long getDatefromBuf(const unsigned char* buf, int p, const tools::ClockTimeEvidence& evidence) {
    return bcdLocalTime(0, buf[p + 2], buf[p + 1], buf[p + 3], buf[p + 4], buf[p + 5], evidence);
}

int BCDtoInt2(int start, int count, const unsigned char* buf) {
    std::string text;
    char digits[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", buf[start + i]);
        text += digits;
    }
    return tools::Converter::GetInt32s(text);
}

bool checkData_Au(const unsigned char* buf, int i) {
    return !(buf[4 * i + 1] == 0xFF && buf[4 * i + 2] == 0xFF && buf[4 * i + 3] == 0xFF && buf[4 * i + 4] == 0xFF);
}

float getVal(const unsigned char* buf, int i) {
    const unsigned char* b = buf + 4 * i;  // b[1]..b[4] in reply order
    std::uint32_t count = (static_cast<std::uint32_t>(b[2]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
                          (static_cast<std::uint32_t>(b[4]) << 8) | b[3];
    return static_cast<float>(count / 1000.0);
}

long getMeasVal(int o, const unsigned char* buf) {
    if (buf[o] == 0xFF && buf[o + 1] == 0xFF && buf[o + 2] == 0xFF) return 0;
    return ((buf[o] & 0x3F) << 16) + (buf[o + 2] << 8) + buf[o + 1];
}

int Mercury::ConvertJournalCodeToUniversalCode(int code) {
    static const int kCommon[] = {2, 1, 19, 20, 112, 109, 113, 110, 114, 111, 117, 117};
    return code >= 1 && code <= 12 ? kCommon[code - 1] : 255;
}

// ---- load profile ---------------------------------------------------------------

std::list<DGR>* Mercury::getDGr(long from) {
    refusedDay.startRead(from);
    long now = meterClock_.meterNow();
    if (!ensureSession()) return nullptr;
    toLog("Begin requesting profile data (LastDate=" + tools::Converter::getDateTimeShortStr(from) + ") ...",
          tools::MSG_INFO);
    try {
        auto list = std::make_unique<std::list<DGR>>();
        // From the first date the read wants: the depth's edge handed as the
        // moment before it is not the date before.
        long dayCount = tools::localDaysBetween(firstDateAfter(from), now);
        Bytes r;
        int result = sendCommand(0x06, {0x02, 0x00, 0xA2, kNewestRecordBytes}, r,
                                 mercury::memoryReplyBytes(kNewestRecordBytes), readTimeout);
        // Address, status, stamp and length of the newest record: twelve bytes with the CRC.
        if (result < 12) {
            toLog("Ошибка чтения данных последней получасовки", tools::MSG_ERROR);
            return nullptr;
        }
        // The newest record is not after the meter's clock.
        const long newest = getDatefromBuf(r.data(), 3, tools::ClockTimeEvidence::notAfter(meterClock_.meterNow()));
        const long lastEnd = newest + kIntervalSeconds;
        auto lastAddr = static_cast<std::uint16_t>(r[2] * 256 + r[1]);
        if (dayCount > 0) {
            toLog("Запрос графика нагрузки за " + std::to_string(dayCount) + " дней", tools::MSG_INFO);
        }
        // Each day is kept whole; a day that fails or that the meter refuses
        // ends the read with the days before it.
        bool anyDay = false;
        for (long d = dayCount; d >= 0; --d) {
            const long date = tools::localMidnightAfter(now, -d);
            // A record each half hour, stamped with its end: a date's records
            // are those stamped from its first moment on, the first of them
            // as many slots before the newest as half hours lie between, and
            // a date holds as many as its half hours (46 to 50).
            const long slotsBack = floorDivision(newest - date, kIntervalSeconds);
            const auto dayAddr = static_cast<std::uint16_t>(lastAddr - kSlot * slotsBack);
            std::list<DGR> day;
            const DayOutcome read = readProfileDay(
                dayAddr, tools::localDateIntervals(date, kIntervalSeconds), date, from, lastEnd, day);
            if (!refusedDay.goesOn(read, date)) return anyDay ? list.release() : nullptr;
            if (read == DayOutcome::Kept) list->splice(list->end(), day);
            anyDay = true;
        }
        return list.release();
    } catch (const std::exception&) {
        toLog("Ошибка чтения графика нагрузки", tools::MSG_ERROR);
        return nullptr;
    }
}

DayOutcome Mercury::readProfileDay(std::uint16_t dayAddr, long records, long date, long from, long lastEnd,
                                   std::list<DGR>& out) {
    const std::string day = tools::Converter::getDateShortStr(date);
    toLog("Запрос графика нагрузки за " + day, tools::MSG_INFO);
    Bytes r;
    // Records come oldest first: a stamp that does not go on is an hour's second showing.
    std::optional<long> stampedBefore;
    for (long first = 0; first < records; first += kRecordsPerRead) {
        const auto partAddr = static_cast<std::uint16_t>(dayAddr + kSlot * first);
        const int bytes = static_cast<int>(kSlot * std::min(kRecordsPerRead, records - first) - 1);
        const int result = sendCommand(0x06, {0x03, static_cast<unsigned char>(partAddr >> 8),
                                              static_cast<unsigned char>(partAddr & 0xFF),
                                              static_cast<unsigned char>(bytes)},
                                       r, mercury::memoryReplyBytes(bytes), readTimeout);
        // The meter's status answer: it refuses the block.
        if (result == mercury::kStatusReplyBytes) {
            toLog("Получена ошибка " + std::to_string(r[1]) + " при чтении данных ГН со счетчика ", tools::MSG_ERROR);
            return DayOutcome::Refused;
        }
        // No answer, a damaged one, or one short of the bytes asked for: the
        // line's failure, whose day is asked again, not the meter's refusal.
        if (result != mercury::memoryReplyBytes(bytes)) {
            toLog("Ошибка чтения данных ГН за " + day, tools::MSG_ERROR);
            return DayOutcome::Failed;
        }
        const DayOutcome block = walkProfileBlock(r, result, from, lastEnd, day, stampedBefore, out);
        if (block != DayOutcome::Kept) return block;
    }
    return DayOutcome::Kept;
}

DayOutcome Mercury::walkProfileBlock(const Bytes& r, int result, long from, long lastEnd, const std::string& day,
                                     std::optional<long>& stampedBefore, std::list<DGR>& out) {
    // Records lie in 16-byte slots; only whole records before the CRC are read.
    for (int i = 1; i + kRecord <= result - 2; i += kSlot) {
        int rcode;
        if (r[i] == 1) {
            rcode = 100;
        } else if (r[i] == 3) {
            rcode = 201;
        } else {
            continue;
        }
        long t = getDatefromBuf(r.data(), i, tools::ClockTimeEvidence::after(stampedBefore));
        if (t > 0) stampedBefore = t;
        if (t < from || t > lastEnd) {
            // A record without a date: the meter holds nothing readable for the day.
            if (t <= 0) {
                toLog("Ошибка чтения данных ГН за " + day, tools::MSG_ERROR);
                return DayOutcome::Refused;
            }
            continue;
        }
        // Not the day's fault: every day of the meter is set so.
        if (r[i + 6] != kInterval) {
            toLog("Ошибка! Неверно настроен интервал счетчика, получено " + std::to_string(r[i + 6]),
                  tools::MSG_ERROR);
            return DayOutcome::Failed;
        }
        long start = t - kIntervalSeconds;
        std::time_t startTime = start;
        std::tm s{};
        localtime_r(&startTime, &s);
        int ind = (s.tm_hour * 60 + s.tm_min) / kInterval + 1;
        if (s.tm_min % kInterval != 0) {
            if (rcode == 201) ++ind;
            s.tm_hour = (ind - 1) / 2;
            s.tm_min = ((ind - 1) % 2) * kInterval;
            s.tm_sec = 0;
            start = tools::localMomentOf(s, tools::ClockTimeEvidence::nearest(start));
        }
        if (start <= from) continue;
        for (int c = 0; c < 4; ++c) {
            int at = i + 7 + 2 * c;
            if (r[at] == 0xFF && r[at + 1] == 0xFF) continue;
            DGR g;
            g.idFiders = idFiders_;
            g.DT = static_cast<int32_t>(start);
            g.Ind = ind;
            g.Dr = c + 1;
            g.VAL = static_cast<float>(BCDtoInt2(at, 2, r.data()) / 10000.0);
            g.rcode = rcode;
            out.push_back(g);
        }
    }
    return DayOutcome::Kept;
}

// ---- billing readings --------------------------------------------------------------

DayOutcome Mercury::readEnergy(unsigned char kind, Bytes& reply) {
    const int result = sendCommand(0x05, {kind, 0x06}, reply, 200, readTimeout);
    if (result == mercury::kStatusReplyBytes) return DayOutcome::Refused;
    // Twenty four-byte values, the address and the CRC.
    return result >= mercury::memoryReplyBytes(4 * kEnergyValues) ? DayOutcome::Kept : DayOutcome::Failed;
}

std::list<DAutoread>* Mercury::getDAutoread(long from) {
    refusedDay.startRead(from);
    toLog("Begin requesting archive data (LastDate=" + tools::Converter::getDateTimeShortStr(from) + ")...",
          tools::MSG_INFO);
    if (!ensureSession()) return nullptr;
    long now = meterClock_.meterNow();
    // Groups 1..3 are tariffs 1..3 (zones 1..3), group 5 the total (zone 0).
    static const int kGroupOfZone[4] = {4, 0, 1, 2};
    Bytes current;
    if (readEnergy(0x00, current) != DayOutcome::Kept) {
        toLog("Ошибка чтения текущих показаний", tools::MSG_ERROR);
        return nullptr;
    }
    auto list = std::make_unique<std::list<DAutoread>>();
    bool present[4] = {};
    auto record = [&](int c, long dt, int tp, const float cells[4]) {
        DAutoread a;
        a.idFiders = idFiders_;
        a.DT = static_cast<int32_t>(dt);
        a.Dr = c + 1;
        a.Zn1 = cells[0];
        a.Zn2 = cells[1];
        a.Zn3 = cells[2];
        a.Zn4 = cells[3];
        a.tp = tp;
        list->push_back(a);
    };
    for (int c = 0; c < 4; ++c) {
        float cells[4] = {};
        for (int z = 0; z < 4; ++z) {
            int i = 4 * kGroupOfZone[z] + c;
            if (!checkData_Au(current.data(), i)) continue;
            cells[z] = getVal(current.data(), i);
            present[c] = true;
        }
        if (present[c]) record(c, now, 1, cells);
    }
    // The meter's day energy counts from its own midnight; a day whose
    // day-begin readings are stored is not read again.
    const long dayStart = meterClock_.dayStart();
    if (from >= dayStart) return list.release();
    // The current readings are stored whatever the day-begin read gives; one
    // the line failed on is asked for again. The meter answers its today's
    // day-begin reading only, so a refused one would be another date's at
    // every midnight and never given up: it is held back by part, under the
    // date first refused, and passed over once the host gave that up.
    Bytes today;
    const DayOutcome dayBegin = readEnergy(0x40, today);
    if (dayBegin != DayOutcome::Kept) {
        toLog(dayBegin == DayOutcome::Refused
                  ? "Получена ошибка " + std::to_string(today[1]) + " при чтении показаний на начало дня"
                  : std::string("Ошибка чтения показаний на начало дня"),
              tools::MSG_ERROR);
        if (dayBegin == DayOutcome::Refused) {
            refusedDay.goesOnPastRefusedPart(dayStart, kDayBeginPart);
        } else {
            refusedDay.goesOn(dayBegin, dayStart);
        }
        return list.release();
    }
    for (int c = 0; c < 4; ++c) {
        if (!present[c]) continue;
        float cells[4] = {};
        for (int z = 0; z < 4; ++z) {
            int i = 4 * kGroupOfZone[z] + c;
            if (checkData_Au(current.data(), i) && checkData_Au(today.data(), i)) {
                cells[z] = getVal(current.data(), i) - getVal(today.data(), i);
            }
        }
        record(c, dayStart, 0, cells);
    }
    return list.release();
}

// ---- instantaneous values ------------------------------------------------------------

std::list<DMultim>* Mercury::getDMultim(long) {
    toLog("d_multim. Requesting data for current time", tools::MSG_INFO);
    if (!ensureSession()) return nullptr;
    Bytes r;
    if (sendCommand(0x08, {0x16, 0xA0}, r, 100, readTimeout) < 1 + 3 * kNetworkValues + 2) {
        toLog("Ошибка чтения параметров электросети", tools::MSG_ERROR);
        return nullptr;
    }
    double v[kNetworkValues];
    for (int k = 0; k < kNetworkValues; ++k) {
        double divisor = k <= 11 ? 100000.0 : (k >= 18 && k <= 24) ? 1000.0 : 100.0;
        v[k] = static_cast<double>(getMeasVal(3 * k + 1, r.data())) / divisor;
    }
    DMultim m;
    m.idFiders = idFiders_;
    m.dt = static_cast<int32_t>(meterClock_.meterNow());
    m.ELM = 0;
    m.WA = static_cast<float>(v[1]);
    m.WB = static_cast<float>(v[2]);
    m.WC = static_cast<float>(v[3]);
    m.VAA = static_cast<float>(v[12] * v[18] / 1000);
    m.VAB = static_cast<float>(v[13] * v[19] / 1000);
    m.VAC = static_cast<float>(v[14] * v[20] / 1000);
    m.FREQ = static_cast<float>(v[25]);
    m.IA = static_cast<float>(v[18]);
    m.IB = static_cast<float>(v[19]);
    m.IC = static_cast<float>(v[20]);
    m.UA = static_cast<float>(v[12]);
    m.UB = static_cast<float>(v[13]);
    m.UC = static_cast<float>(v[14]);
    // Both powers measured: a quotient past 1 is their rounding.
    m.PFANGA = tools::powerAngle(v[1], v[9], tools::BeyondUnity::HeldAtUnity);
    m.PFANGB = tools::powerAngle(v[2], v[10], tools::BeyondUnity::HeldAtUnity);
    m.PFANGC = tools::powerAngle(v[3], v[11], tools::BeyondUnity::HeldAtUnity);
    return new std::list<DMultim>{m};
}

// ---- events --------------------------------------------------------------------------

namespace {

// A journal stamp: seconds, minutes, hours, day, month, year; 0 for an empty one.
long journalStamp(const unsigned char* p) {
    if (std::all_of(p, p + 6, [](unsigned char b) { return b == 0; })) return 0;
    long t = bcdLocalTime(p[0], p[1], p[2], p[3], p[4], p[5]);
    return t < 0 ? 0 : t;
}

}  // namespace

std::list<DJournal>* Mercury::getDJournal(long from) {
    refusedDay.startRead(from);
    if (!ensureSession()) return nullptr;
    toLog("d_jurnal. Requesting data", tools::MSG_INFO);
    static const struct { unsigned char journal; int first, second; } kJournals[] = {
        {0x01, 1, 2}, {0x02, 3, 4}, {0x03, 5, 6}, {0x04, 7, 8}, {0x05, 9, 10}, {0x12, 11, 12}};
    auto list = std::make_unique<std::list<DJournal>>();
    Bytes r;
    int part = 0;
    for (const auto& j : kJournals) {
        ++part;
        int result = sendCommand(0x04, {j.journal, 0xFE}, r, 500, readTimeout);
        // A journal left unread would never be asked again once the newer
        // events of the others are stored: nothing is stored while one is
        // refused, until the host gives its day up, and a journal the line
        // failed on fails the read.
        if (result == mercury::kStatusReplyBytes) {
            // Status 1, an invalid parameter: the meter keeps no such journal.
            if (r[1] == kInvalidParameter) continue;
            toLog("Получена ошибка " + std::to_string(r[1]) + " при чтении журнала " + std::to_string(j.journal) +
                      " со счетчика",
                  tools::MSG_ERROR);
            if (!refusedDay.goesOnPastRefusedPart(from, part)) return nullptr;
            continue;
        }
        if (result < mercury::memoryReplyBytes(0) || (result - mercury::memoryReplyBytes(0)) % 12 != 0) {
            toLog("Ошибка при чтении журнала событий", tools::MSG_ERROR);
            return nullptr;
        }
        int records = (result - 3) / 12;
        for (int n = 0; n < records; ++n) {
            const unsigned char* record = r.data() + 1 + 12 * n;
            const int codes[2] = {j.first, j.second};
            for (int s = 0; s < 2; ++s) {
                long t = journalStamp(record + 6 * s);
                if (t == 0 || t <= from) continue;
                DJournal e;
                e.idFiders = idFiders_;
                e.dt = static_cast<int32_t>(t);
                e.IDSOB = ConvertJournalCodeToUniversalCode(codes[s]);
                list->push_back(e);
            }
        }
    }
    return list.release();
}

}  // namespace protocol
