#pragma once

// The shared pieces of the C12.19 table decoders: a cursor that reads a
// table's bytes strictly within what the meter delivered, the value decoders
// (non-integer formats, one-byte-per-unit date-times, texts) and the bit set.
//
// Integers are read least significant byte first and date-times one plain
// byte per unit whatever table 0 announces; non-integer values by the format
// codes of table 0.
//
// Usage:
//   TableCursor at(table);                       // table bytes without the checksum
//   double v = Utils::Get_NI_FMAT(at, 10);       // 0.0 for an unknown format
//   long t = Utils::GetDateTime(at.take(5).data(), 0, 5, 0);

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "clock/calendardays.h"

namespace protocol {

using Bytes = std::vector<unsigned char>;

// A table that cannot be decoded as its configuration announces: shorter
// than its layout, or in a value format no decoder knows (every later field
// would be read from a shifted position).
class BadTable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TableCursor {
public:
    explicit TableCursor(const Bytes& bytes, std::size_t position = 0) : bytes_(bytes), position_(position) {}

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return position_ < bytes_.size() ? bytes_.size() - position_ : 0; }
    unsigned char byte();
    std::uint16_t u16();
    std::uint32_t u32();
    // The next n bytes; the cursor moves past them.
    Bytes take(std::size_t n);

private:
    const unsigned char* next(std::size_t n);

    const Bytes& bytes_;
    std::size_t position_;
};

// A set of bits, one entry (0 or 1) per bit, least significant bit of each
// byte first.
class BitArray {
public:
    BitArray() = default;
    BitArray(const unsigned char* bytes, std::size_t count);

    std::size_t size() const { return bits_.size(); }
    // 0 for an entry beyond the set.
    unsigned char operator[](std::size_t i) const { return i < bits_.size() ? bits_[i] : 0; }
    const std::vector<unsigned char>& bits() const { return bits_; }

private:
    std::vector<unsigned char> bits_;
};

// count bits of a bit field from bit from on.
inline unsigned char bitsOf(unsigned field, int from, int count = 1) {
    return static_cast<unsigned char>((field >> from) & ((1u << count) - 1));
}

// A repeated element that takes no bytes would let a table's counts alone
// ask for millions of records: such a layout is refused.
template <class Record, class... Args>
std::vector<Record> repeated(std::size_t count, TableCursor& at, const Args&... args) {
    std::vector<Record> records;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t before = at.position();
        records.emplace_back(at, args...);
        if (count > 1 && at.position() == before) throw BadTable("repeated element without bytes");
    }
    return records;
}

struct GEN_CONFIG_RCD;

class Utils {
public:
    Utils() = delete;

    // The unsigned integer of n bytes at p, least significant first, over 10^d.
    static double GetFloat(const unsigned char* bytes, int p, int n, int d);
    // A non-integer value: format 9 (5 bytes / 10 000), 10 (6 bytes / 10 000),
    // 0 (IEEE double); any other code gives 0.0 and consumes nothing.
    static double Get_NI_FMAT(TableCursor& at, unsigned char format);
    // The same inside a record: an unknown format throws BadTable.
    static double niValue(TableCursor& at, unsigned char format);
    // niValue with NI_FORMAT1 or NI_FORMAT2 of table 0.
    static double Get_NI_FMAT1(TableCursor& at, const GEN_CONFIG_RCD& config);
    static double Get_NI_FMAT2(TableCursor& at, const GEN_CONFIG_RCD& config);
    // Local time of one-byte fields at p: kind 0 width 5 (year after 2000,
    // month, day, hour, minute) or width 6 (and second); kind 1 a time of day
    // (hour, minute, second) as seconds since midnight. 0 for another kind or
    // width, or for fields that are no date or time. By the calendar: of an
    // hour the autumn change repeats, the showing the evidence tells
    // (calendardays.h), the earlier without.
    static long GetDateTime(const unsigned char* bytes, int p, int n, unsigned char kind,
                            const tools::ClockTimeEvidence& evidence = tools::ClockTimeEvidence::none());
    // The six-byte form: year, month, day, hour, minute, second.
    static long GetDateTimeFromArray(const unsigned char* bytes, int p);
    // n bytes as a text, ending at the first zero byte.
    static std::string GetString(TableCursor& at, int n);
};

}  // namespace protocol
