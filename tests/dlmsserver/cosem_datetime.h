#pragma once

// A COSEM date-time (IEC 62056-62, the 12-byte date-time of the Data types)
// read as a standard client reads it, written from the standard for the
// tests: the fields are local time and the deviation places them in UTC
// (minutes, UTC = local + deviation, the offset in force with the summer hour
// included); the daylight-saving bit of the clock status only says that
// summer time is in force.
//
//   bytes 0-1 year, 2 month, 3 day of month, 4 day of week (1 Monday .. 7),
//   5 hour, 6 minute, 7 second, 8 hundredths, 9-10 deviation, 11 status;
//   FF (FFFF, 8000) for a field not specified.

#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

namespace emulation_test {

struct CosemTimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int deviation = 0;      // minutes
    bool daylightSaving = false;
};

// The time of day, deviation and status; nothing when one of them is not
// specified or out of range.
inline std::optional<CosemTimeOfDay> cosemTimeOfDay(const std::vector<unsigned char>& b) {
    if (b.size() != 12) return std::nullopt;
    if (b[5] > 23 || b[6] > 59 || b[7] > 59 || (b[8] != 0xFF && b[8] > 99)) return std::nullopt;
    const auto deviation = static_cast<std::int16_t>(b[9] << 8 | b[10]);
    if (deviation < -720 || deviation > 720 || b[11] == 0xFF) return std::nullopt;
    return CosemTimeOfDay{b[5], b[6], b[7], deviation, (b[11] & 0x80) != 0};
}

// The instant of a fully specified date-time; nothing when a field is not
// specified or out of range, or the day of week is not the date's.
inline std::optional<long> cosemInstant(const std::vector<unsigned char>& b) {
    std::optional<CosemTimeOfDay> time = cosemTimeOfDay(b);
    const int year = b.size() == 12 ? b[0] << 8 | b[1] : 0xFFFF;
    if (!time || year == 0xFFFF || b[2] < 1 || b[2] > 12 || b[3] < 1 || b[3] > 31) return std::nullopt;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = b[2] - 1;
    fields.tm_mday = b[3];
    fields.tm_hour = time->hour;
    fields.tm_min = time->minute;
    fields.tm_sec = time->second;
    const long asUtc = static_cast<long>(timegm(&fields));
    if (fields.tm_mday != b[3]) return std::nullopt;  // 31 November
    const int weekday = fields.tm_wday == 0 ? 7 : fields.tm_wday;
    if (b[4] != 0xFF && b[4] != weekday) return std::nullopt;
    return asUtc + time->deviation * 60L;
}

}  // namespace emulation_test
