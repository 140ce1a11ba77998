/*
 * Converts the two deviation bytes of a date-time to minutes and back, and reads the season from
 * the clock status. Deviation runs opposite to the offset from UTC, so wallClockShift and
 * deviationInForce both flip the sign: -120 minutes gives 7200 seconds, and 7200 seconds gives
 * -120, which deviationBytes writes as FF 88.
 */
#include "cosemdeviation.h"

#include <cstdint>

namespace protocol::cosem {

namespace {

constexpr int kFurthestDeviation = 720;  // minutes
constexpr unsigned kAllUnspecified = 0xFFFF;
constexpr unsigned char kInvalidClockStatus = 0x08;

bool carried(long deviation) { return deviation >= -kFurthestDeviation && deviation <= kFurthestDeviation; }

}  // namespace

std::optional<int> statedDeviation(unsigned char high, unsigned char low) {
    const unsigned raw = static_cast<unsigned>(high) << 8 | low;
    // FF FF needs its own test ahead of the range test: as a signed number it is -1, which carried
    // would accept.
    if (raw == kAllUnspecified) return std::nullopt;
    const int deviation = static_cast<std::int16_t>(raw);
    if (!carried(deviation)) return std::nullopt;  // 80 00 among them
    return deviation;
}

long wallClockShift(int deviation) { return -60L * deviation; }

std::optional<int> deviationInForce(long utcOffset) {
    if (utcOffset % 60 != 0 || !carried(-utcOffset / 60)) return std::nullopt;
    return static_cast<int>(-utcOffset / 60);
}

DeviationBytes deviationBytes(std::optional<int> deviation) {
    if (!deviation) return kDeviationNotSpecified;
    const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(*deviation));
    return {static_cast<unsigned char>(raw >> 8), static_cast<unsigned char>(raw & 0xFF)};
}

bool daylightSavingStated(unsigned char status) {
    return status != kStatusNotSpecified && (status & kDaylightSaving) != 0;
}

std::optional<bool> seasonStated(unsigned char status) {
    if (status == kStatusNotSpecified || (status & kInvalidClockStatus) != 0) return std::nullopt;
    return (status & kDaylightSaving) != 0;
}

}  // namespace protocol::cosem
