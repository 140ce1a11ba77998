#include <cstdint>
#include <ctime>

#include "clock/calendardays.h"
#include "cosemdeviation.h"
#include "sl.h"

namespace protocol {

namespace {

constexpr unsigned char kNotSpecified = 0xFF;

// Seconds from UTC to the wall clock of a meter in a zone with a deviation.
long wallShift(const MeterZone& zone) { return cosem::wallClockShift(*zone.deviation); }

// The fields of t: the meter's wall clock for a zone with a deviation, else local time.
std::tm breakDown(long t, const MeterZone& zone) {
    std::tm fields{};
    if (zone.deviation) {
        std::time_t wall = t + wallShift(zone);
        gmtime_r(&wall, &fields);
    } else {
        std::time_t time = t;
        localtime_r(&time, &fields);
    }
    return fields;
}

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

// Without a deviation the fields are the concentrator's local clock time:
// of an hour the autumn change repeats, the moment the clock status's
// summer-time bit tells, else the one the order of the records tells.
long compose(const std::tm& fields, const MeterZone& zone, std::optional<bool> summer,
             const tools::ClockTimeEvidence& order) {
    if (!zone.deviation) return tools::localMomentOf(fields, order.withSeason(summer));
    std::tm wall = fields;
    return static_cast<long>(timegm(&wall)) - wallShift(zone);
}

// Year, month, day, day of week (Sunday 0), hour and minute of t in the
// zone, followed by the given five bytes.
DateTime12 dateOf(long t, const MeterZone& zone, const std::array<unsigned char, 5>& tail) {
    std::tm fields = breakDown(t, zone);
    int year = fields.tm_year + 1900;
    DateTime12 bytes{static_cast<unsigned char>(year >> 8),     static_cast<unsigned char>(year),
                     static_cast<unsigned char>(fields.tm_mon + 1), static_cast<unsigned char>(fields.tm_mday),
                     static_cast<unsigned char>(fields.tm_wday), static_cast<unsigned char>(fields.tm_hour),
                     static_cast<unsigned char>(fields.tm_min)};
    std::copy(tail.begin(), tail.end(), bytes.begin() + 7);
    return bytes;
}

// The deviation and status bytes a zone with a deviation is sent with.
std::array<unsigned char, 3> zoneBytes(const MeterZone& zone) {
    const cosem::DeviationBytes deviation = cosem::deviationBytes(zone.deviation);
    return {deviation[0], deviation[1], static_cast<unsigned char>(zone.daylightSaving ? cosem::kDaylightSaving : 0x00)};
}

}  // namespace

MeterZone MeterZone::of(const DlmsValue* dateTime) {
    MeterZone zone;
    if (!dateTime || dateTime->kind() != KIND_BYTES || dateTime->bytes().size() != 12) return zone;
    const ByteView b = dateTime->bytes();
    zone.deviation = cosem::statedDeviation(b[9], b[10]);
    zone.daylightSaving = zone.deviation && cosem::daylightSavingStated(b[11]);
    return zone;
}

std::optional<long> SL::GetDT(long reference, const DlmsValue* dateTime, const tools::ClockTimeEvidence& order) {
    if (!dateTime || dateTime->kind() != KIND_BYTES || dateTime->bytes().size() != 12) return std::nullopt;
    const ByteView b = dateTime->bytes();
    const MeterZone zone = MeterZone::of(dateTime);
    std::tm fields = breakDown(reference, zone);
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
    long t = compose(fields, zone, cosem::seasonStated(b[11]), order);
    // 31 November would roll over into December; the data base keeps 32-bit times.
    std::tm back = breakDown(t, zone);
    if (back.tm_year != fields.tm_year || back.tm_mon != fields.tm_mon || back.tm_mday != fields.tm_mday ||
        t < INT32_MIN || t > INT32_MAX) {
        return std::nullopt;
    }
    return t;
}

DateTime12 SL::TimeToByteArray12(long t, const MeterZone& zone) {
    std::tm fields = breakDown(t, zone);
    DateTime12 bytes = dateOf(t, zone, {0x00, 0xFF, 0x80, 0x00, 0x00});
    bytes[4] = static_cast<unsigned char>(fields.tm_wday == 0 ? 7 : fields.tm_wday);
    bytes[7] = static_cast<unsigned char>(fields.tm_sec);
    if (zone.deviation) {
        std::array<unsigned char, 3> stated = zoneBytes(zone);
        std::copy(stated.begin(), stated.end(), bytes.begin() + 9);
        return bytes;
    }
    // The deviation stays unspecified, so the meter keeps its own zone; the
    // status tells which wall-clock hour is meant.
    bytes[11] = tools::inSummerTime(t) ? cosem::kDaylightSaving : 0x00;
    return bytes;
}

UTC::UTC(long t, const MeterZone& zone) : bytes(dateOf(t, zone, {0xFF, 0xFF, 0x80, 0x00, 0xFF})) {
    if (zone.deviation) {
        std::array<unsigned char, 3> stated = zoneBytes(zone);
        std::copy(stated.begin(), stated.end(), bytes.begin() + 9);
    }
}

}  // namespace protocol
