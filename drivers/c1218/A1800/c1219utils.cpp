/*
 * Implements the bounded cursor and the value decoders on which the table records are built.
 * Multi-byte reads go through next(), the one place that checks the length and moves the position,
 * and the decoders then work on the bytes it yields. Bad lengths and formats throw, while a bad
 * date or time gives 0.
 */
#include "c1219utils.h"

#include <algorithm>
#include <cstring>

#include "c1219tables.h"
#include "utils.h"

namespace protocol {

const unsigned char* TableCursor::next(std::size_t n) {
    // Comparing n with what remains, instead of adding it to the position, cannot overflow; on a
    // throw the cursor stays where it was.
    if (n > remaining()) throw BadTable("table shorter than its layout");
    const unsigned char* at = bytes_.data() + position_;
    position_ += n;
    return at;
}

unsigned char TableCursor::byte() { return *next(1); }

std::uint16_t TableCursor::u16() { return tools::Converter::GetUShort(next(2)); }

std::uint32_t TableCursor::u32() { return tools::Converter::GetUInt32(next(4)); }

Bytes TableCursor::take(std::size_t n) {
    const unsigned char* at = next(n);
    return Bytes(at, at + n);
}

BitArray::BitArray(const unsigned char* bytes, std::size_t count) : bits_(8 * count) {
    // Entry i is bit i % 8 of byte i / 8: the bytes 0x05 0x01 set entries 0, 2 and 8.
    for (std::size_t i = 0; i < bits_.size(); ++i) bits_[i] = (bytes[i / 8] >> (i % 8)) & 1;
}

double Utils::GetFloat(const unsigned char* bytes, int p, int n, int d) {
    std::uint64_t value = 0;
    // Starts at the last byte, the most significant: 10 27 00 00 00 (hex) is 10000, which with d =
    // 4 gives 1.0.
    for (int i = n - 1; i >= 0; --i) value = (value << 8) | bytes[p + i];
    double scaled = static_cast<double>(value);
    for (int i = 0; i < d; ++i) scaled /= 10;
    return scaled;
}

double Utils::Get_NI_FMAT(TableCursor& at, unsigned char format) {
    switch (format) {
        case 9: return GetFloat(at.take(5).data(), 0, 5, 4);
        case 10: return GetFloat(at.take(6).data(), 0, 6, 4);
        case 0: {
            Bytes raw = at.take(8);
            std::uint64_t bits = 0;
            // Building the 64 bits by value keeps the result independent of the host's byte order;
            // memcpy then reinterprets them as a double.
            for (int i = 7; i >= 0; --i) bits = (bits << 8) | raw[static_cast<std::size_t>(i)];
            double value = 0;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        default: return 0.0;
    }
}

double Utils::niValue(TableCursor& at, unsigned char format) {
    // The codes here must match the switch in Get_NI_FMAT: one added only there would still be
    // refused.
    if (format != 0 && format != 9 && format != 10) throw BadTable("unknown non-integer format");
    return Get_NI_FMAT(at, format);
}

double Utils::Get_NI_FMAT1(TableCursor& at, const GEN_CONFIG_RCD& config) {
    return niValue(at, config.FORMAT_CONTROL_3.NI_FORMAT1);
}

double Utils::Get_NI_FMAT2(TableCursor& at, const GEN_CONFIG_RCD& config) {
    return niValue(at, config.FORMAT_CONTROL_3.NI_FORMAT2);
}

long Utils::GetDateTime(const unsigned char* bytes, int p, int n, unsigned char kind,
                        const tools::ClockTimeEvidence& evidence) {
    const unsigned char* f = bytes + p;
    // Reads three bytes whatever n says; 01 02 03 gives 3723.
    if (kind == 1) {
        if (f[0] > 23 || f[1] > 59 || f[2] > 59) return 0;
        return f[0] * 3600L + f[1] * 60L + f[2];
    }
    if (kind != 0 || (n != 5 && n != 6)) return 0;
    int second = n == 6 ? f[5] : 0;
    if (f[0] > 99 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 || f[3] > 23 || f[4] > 59 || second > 59) {
        return 0;
    }
    return tools::Converter::localTime(2000 + f[0], f[1], f[2], f[3], f[4], second, evidence);
}

long Utils::GetDateTimeFromArray(const unsigned char* bytes, int p) { return GetDateTime(bytes, p, 6, 0); }

std::string Utils::GetString(TableCursor& at, int n) {
    Bytes raw = at.take(static_cast<std::size_t>(n));
    // All n bytes are consumed even if the text ends early; without a zero byte the whole field is
    // the text.
    return std::string(raw.begin(), std::find(raw.begin(), raw.end(), 0));
}

}  // namespace protocol
