#include <algorithm>
#include <ctime>

#include "clock/calendardays.h"
#include "nik.h"

namespace protocol {

namespace {

// A record's six time bytes (year - 2000, month, day, hour, minute, second)
// as local time with the daylight-saving flag clear, as the meter keeps it;
// nothing for an empty record (a zero date byte) or an impossible time.
std::optional<long> recordTime(const Bytes& log, std::size_t at) {
    const unsigned char* r = log.data() + at;
    if (r[0] == 0 || r[1] == 0 || r[2] == 0) return std::nullopt;
    if (r[1] > 12 || r[2] > 31 || r[3] > 23 || r[4] > 59 || r[5] > 59) return std::nullopt;
    std::tm fields{};
    fields.tm_year = r[0] + 100;
    fields.tm_mon = r[1] - 1;
    fields.tm_mday = r[2];
    fields.tm_hour = r[3];
    fields.tm_min = r[4];
    fields.tm_sec = r[5];
    return tools::momentUnderSeason(fields, false);
}

constexpr std::size_t kSimpleEnd = 96;
constexpr std::size_t kSevenByteEnd = 98;

}  // namespace

std::vector<long> NIK::ParseLogIvent(const Bytes& log, bool sevenByteRecords) {
    std::size_t size = sevenByteRecords ? 7 : 6;
    std::size_t end = std::min(log.size(), sevenByteRecords ? kSevenByteEnd : kSimpleEnd);
    std::vector<long> times;
    for (std::size_t at = 0; at + size <= end; at += size) {
        if (std::optional<long> t = recordTime(log, at)) times.push_back(*t);
    }
    return times;
}

std::vector<EventStruct> NIK::ParseLogIventExt(const Bytes& log, int code) {
    std::vector<EventStruct> events;
    std::size_t end = std::min(log.size(), kSevenByteEnd);
    for (std::size_t at = 0; at + 7 <= end; at += 7) {
        std::optional<long> t = recordTime(log, at);
        if (!t) continue;
        unsigned char flags = log[at + 6];
        if (flags & 0x02) events.push_back({*t, code});
        if (flags & 0x08) events.push_back({*t, code + 1});
        if (flags & 0x20) events.push_back({*t, code + 2});
    }
    return events;
}

std::optional<long> NIK::dayStart(const Bytes& record, bool currentDst) {
    if (record.size() < 3 || record[0] == 0 || record[1] == 0 || record[2] == 0) return std::nullopt;
    if (record[1] > 12 || record[2] > 31) return std::nullopt;
    std::tm fields{};
    fields.tm_year = record[0] + 100;
    fields.tm_mon = record[1] - 1;
    fields.tm_mday = record[2];
    // 31 April rolls over into May: no such day.
    std::tm rolled = fields;
    timegm(&rolled);
    if (rolled.tm_mon != fields.tm_mon || rolled.tm_mday != fields.tm_mday) return std::nullopt;
    return tools::momentUnderSeason(fields, currentDst);
}

}  // namespace protocol
