#pragma once

// The Energo9 KS link: frames 7E, N, command, N data bytes, CRC-8/MAXIM over
// all but the start byte. Data may be run-length compressed (command bit 7)
// and, once a session is open, masked with the 4-byte session key.
//
// Failures are thrown as KsError with the text the driver logs; every reader
// of the driver catches them.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "clock/calendardays.h"

namespace protocol {
namespace ks {

using Bytes = std::vector<unsigned char>;
using SessionKey = std::array<unsigned char, 4>;

constexpr unsigned char kStart = 0x7E;
constexpr unsigned char kCompressed = 0x80;
// No start or length byte before the time-out.
constexpr int kNoFrame = 21;

struct KsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// CRC-8/MAXIM of the bytes.
unsigned char crc(const unsigned char* data, std::size_t count);

// The highest byte value absent from the data.
unsigned char unrepeatedByte(const Bytes& data);

// A plain frame (7E, N, command, data, no CRC) compressed when that makes it
// shorter; frames with fewer than 5 data bytes stay as they are.
Bytes compress(const Bytes& frame);
// The frame with its data expanded and bit 7 of the command cleared;
// unchanged without bit 7. Throws for an escape that runs past the data or
// data that would grow past 255 bytes.
Bytes decompress(const Bytes& frame);

// XORs data byte i (from offset 3, CRC excluded) with key byte i mod 4.
void mask(Bytes& frame, const std::optional<SessionKey>& key, std::size_t dataCount);

// The frame ready to send: compressed when useful, masked, CRC appended.
Bytes codeFrame(unsigned char command, const Bytes& data, const std::optional<SessionKey>& key);
// A received frame (CRC included, checked by the caller) unmasked and
// decompressed, without its CRC.
Bytes decodeFrame(const Bytes& received, const std::optional<SessionKey>& key);

// Whether the last byte of a whole received frame is its CRC.
bool crcMatches(const Bytes& frame);

// ---- field values ------------------------------------------------------------

enum TypeData {
    E9_UINT_BIT = 1,
    E9_UINT = 2,
    E9_UINT_36 = 3,
    E9_ULONG_BIT = 4,
    E9_LnDoubl_36 = 5,
    E9_BCD = 6,
    E9_SFloat = 7,
    E9_SFloat_36 = 8,
    E9_ULONGDt = 9,
    E9_ULONGDt_36 = 10,
};

// The value of the type at pos in data (a date as local Unix time). Throws
// KsError "EConv:" + type name when the value does not lie wholly inside data.
double decodeValue(const Bytes& data, TypeData type, int pos);

// A date type's value at pos in data as local Unix time, of an hour the
// autumn change repeats the moment the evidence tells (the order of the
// records the date stamps); throws as decodeValue.
long decodeDate(const Bytes& data, TypeData type, int pos, const tools::ClockTimeEvidence& evidence);


}  // namespace ks
}  // namespace protocol
