#include <cstdint>
#include <ctime>

#include "sl.h"

namespace protocol {

namespace {

constexpr unsigned char kNotSpecified = 0xFF;

// A time field of a received date-time: not specified reads as 0, a value
// beyond max makes the date-time unreadable.
bool timeField(unsigned char byte, int max, int& field) {
    if (byte == kNotSpecified) {
        field = 0;
        return true;
    }
    field = byte;
    return byte <= max;
}

// mktime with the daylight-saving flag of the reference first, so an hour
// that occurs twice is read as the reference's; a date on the other side of
// a change does not exist with that flag and is composed as it falls.
long composeLocal(const std::tm& fields) {
    std::tm guess = fields;
    std::time_t t = std::mktime(&guess);
    if (guess.tm_hour == fields.tm_hour && guess.tm_min == fields.tm_min && guess.tm_mday == fields.tm_mday) {
        return t;
    }
    guess = fields;
    guess.tm_isdst = -1;
    return std::mktime(&guess);
}

// Year, month, day, day of week (Sunday 0), hour and minute of a local time,
// followed by the given five bytes.
DateTime12 localDate(long t, const std::array<unsigned char, 5>& tail) {
    std::time_t time = t;
    std::tm local{};
    localtime_r(&time, &local);
    int year = local.tm_year + 1900;
    DateTime12 bytes{static_cast<unsigned char>(year >> 8),    static_cast<unsigned char>(year),
                     static_cast<unsigned char>(local.tm_mon + 1), static_cast<unsigned char>(local.tm_mday),
                     static_cast<unsigned char>(local.tm_wday), static_cast<unsigned char>(local.tm_hour),
                     static_cast<unsigned char>(local.tm_min)};
    std::copy(tail.begin(), tail.end(), bytes.begin() + 7);
    return bytes;
}

}  // namespace

std::optional<long> SL::GetDT(long reference, const DlmsValue* dateTime) {
    if (!dateTime || dateTime->kind() != KIND_BYTES || dateTime->bytes().size() != 12) return std::nullopt;
    const ByteView b = dateTime->bytes();
    std::time_t ref = reference;
    std::tm fields{};
    localtime_r(&ref, &fields);
    unsigned year = b[0] << 8 | b[1];
    if (year != 0xFFFF) fields.tm_year = static_cast<int>(year) - 1900;
    if (b[2] != kNotSpecified) {
        if (b[2] < 1 || b[2] > 12) return std::nullopt;
        fields.tm_mon = b[2] - 1;
    }
    if (b[3] != kNotSpecified) {
        if (b[3] < 1 || b[3] > 31) return std::nullopt;
        fields.tm_mday = b[3];
    }
    if (!timeField(b[5], 23, fields.tm_hour) || !timeField(b[6], 59, fields.tm_min) ||
        !timeField(b[7], 59, fields.tm_sec)) {
        return std::nullopt;
    }
    long t = composeLocal(fields);
    // 31 November would roll over into December; the data base keeps 32-bit times.
    std::time_t composed = t;
    std::tm back{};
    if (!localtime_r(&composed, &back) || back.tm_year != fields.tm_year || back.tm_mon != fields.tm_mon ||
        back.tm_mday != fields.tm_mday || t < INT32_MIN || t > INT32_MAX) {
        return std::nullopt;
    }
    return t;
}

DateTime12 SL::TimeToByteArray12(long t) {
    std::time_t time = t;
    std::tm local{};
    localtime_r(&time, &local);
    DateTime12 bytes = localDate(t, {0x00, 0xFF, 0x80, 0x00, 0x00});
    bytes[4] = static_cast<unsigned char>(local.tm_wday == 0 ? 7 : local.tm_wday);
    bytes[7] = static_cast<unsigned char>(local.tm_sec);
    // The deviation stays unspecified, so the meter keeps its own zone; the
    // status tells which wall-clock hour is meant.
    bytes[11] = local.tm_isdst > 0 ? 0x80 : 0x00;
    return bytes;
}

UTC::UTC(long t) : bytes(localDate(t, {0xFF, 0xFF, 0x80, 0xFF, 0xFF})) {}

}  // namespace protocol
