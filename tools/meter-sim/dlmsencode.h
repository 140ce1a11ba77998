#pragma once

// Building blocks for the DLMS Data a simulated meter answers with.
//
// Usage:
//   using namespace metersim::encode;
//   Bytes data = array({structure({octets(obis("1.1.1.8.0.255")), u32(123456), i8(0), enumeration(30)})});
//   Bytes clock = octets(dateTime(t));          // 09 0C and 12 date-time bytes

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hdlcserverframe.h"

namespace metersim {

namespace encode {

// A length or an element count in its shortest A-XDR form: one byte below
// 128, else 0x81 to 0x84 followed by that many bytes.
Bytes length(std::size_t n);

Bytes nullData();
Bytes array(const std::vector<Bytes>& items);
// An array whose count is always written 82 hh ll, as a long profile buffer is.
Bytes longArray(const std::vector<Bytes>& items);
Bytes structure(const std::vector<Bytes>& members);
Bytes octets(const Bytes& content);
Bytes visible(const std::string& text);
Bytes bits(unsigned count, const Bytes& content);
Bytes i8(std::int8_t v);        // integer
Bytes i16(std::int16_t v);      // long
Bytes u8(std::uint8_t v);       // unsigned
Bytes u16(std::uint16_t v);     // long-unsigned
Bytes i32(std::int32_t v);      // double-long
Bytes u32(std::uint32_t v);     // double-long-unsigned
Bytes i64(std::int64_t v);      // long64
Bytes f32(float v);             // floating-point
Bytes enumeration(std::uint8_t v);

// The six bytes of a logical name written "A.B.C.D.E.F"; nothing for another text.
std::optional<Bytes> parseObis(const std::string& dotted);
// parseObis for names the caller writes itself; throws on a malformed one.
Bytes obis(const std::string& dotted);

// How a meter's clock states its zone in the date-times it writes. The
// deviation is the offset in force in minutes from the wall clock to UTC
// (UTC = local + deviation, the summer hour included); the daylight-saving
// bit of the clock status only says that summer time is in force.
struct ClockZone {
    // A clock on this fixed offset that says so (0: UTC), status 00.
    std::optional<int> deviation;
    // Without a fixed one: true is a clock on the host's local time that
    // states its offset in force, status 80 in summer, as a meter set to a
    // zone with summer time does; false leaves the deviation unspecified
    // (80 00), the status telling summer time.
    bool statesLocalOffset = false;
    // A clock whose status is not specified (FF): without a deviation nothing
    // tells which showing of an hour the autumn change repeats a time is.
    bool statusUnspecified = false;
};

// The 12-byte date-time of t on a clock in that zone, seconds included,
// day of week 1 (Monday) to 7, hundredths not specified.
Bytes dateTime(long t, const ClockZone& zone = {});
// A 12-byte date-time back to Unix time: a stated deviation places the
// fields in UTC, whatever the status; without one they are the wall clock of
// the meter's own zone (its fixed deviation, else local time, of an hour the
// autumn change repeats the showing the status's summer-time bit tells, the
// earlier when the status is not specified). Fields left
// unspecified (0xFF) count as 0, a year of 0xFFFF or a month or day of 0xFF
// as unreadable.
std::optional<long> parseDateTime(const unsigned char* bytes, std::size_t count, const ClockZone& own = {});

// Appends v as width bytes, most significant first.
void putBigEndian(Bytes& out, std::uint64_t v, int width);

}  // namespace encode
}  // namespace metersim
