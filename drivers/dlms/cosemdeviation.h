#pragma once

// The zone fields of a 12-byte COSEM date-time, as meters and clients write
// them: the deviation is the offset of the local time in force, in minutes
// from that local time to UTC (UTC = local + deviation), the summer hour
// included. A meter in Central Europe at 12:00 summer time sends deviation
// -120 with the daylight-saving bit of its clock status set, meaning 10:00
// UTC; the bit tells that summer time is in force and moves nothing.
//
// Usage:
//   std::optional<int> deviation = cosem::statedDeviation(bytes[9], bytes[10]);
//   if (deviation) wall = utc + cosem::wallClockShift(*deviation);
//   cosem::DeviationBytes sent = cosem::deviationBytes(cosem::deviationInForce(local.tm_gmtoff));

#include <array>
#include <optional>

namespace protocol::cosem {

constexpr unsigned char kDaylightSaving = 0x80;  // clock status bit
constexpr unsigned char kStatusNotSpecified = 0xFF;

using DeviationBytes = std::array<unsigned char, 2>;
// 80 00, the standard's "not specified".
constexpr DeviationBytes kDeviationNotSpecified{0x80, 0x00};

// The deviation two bytes state; none for not specified (80 00), for FF FF
// as older peers write "not specified" (no zone lies one minute behind UTC)
// and for one beyond the 12 hours a clock can have.
std::optional<int> statedDeviation(unsigned char high, unsigned char low);
// Seconds from UTC to the wall clock of a date-time at a deviation.
long wallClockShift(int deviation);
// The deviation of a local time whose offset in force is utcOffset seconds
// east of UTC (tm_gmtoff); none where the form cannot carry it (not whole
// minutes, or beyond 12 hours).
std::optional<int> deviationInForce(long utcOffset);
// The two bytes of a deviation, not specified for none.
DeviationBytes deviationBytes(std::optional<int> deviation);
// Whether a clock status states summer time.
bool daylightSavingStated(unsigned char status);
// What a clock status tells of the season: summer time or not; nothing when
// it is not specified or marks itself invalid (bit 3).
std::optional<bool> seasonStated(unsigned char status);

}  // namespace protocol::cosem
