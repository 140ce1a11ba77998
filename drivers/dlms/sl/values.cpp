/*
 * Takes plain numbers, logical names and scalers out of single decoded values, with nothing for a
 * null pointer or another kind, so a caller can pass on the result of a lookup unchecked.
 */
#include <cstdint>

#include "readings.h"

namespace protocol {

namespace {

constexpr unsigned char kLong64 = 0x14;

}  // namespace

std::optional<double> numberOf(const DlmsValue* value) {
    if (!value) return std::nullopt;
    // Registers past 32 bits come as long64: the value counts whole here.
    if (value->tag() == kLong64 && value->bytes().size() == 8) {
        std::uint64_t bits = 0;
        // Most significant byte first; eight FF bytes become -1 through the signed cast.
        for (unsigned char byte : value->bytes()) bits = bits << 8 | byte;
        return static_cast<double>(static_cast<std::int64_t>(bits));
    }
    if (std::optional<long long> n = value->integer()) return static_cast<double>(*n);
    if (std::optional<float> f = value->real()) return *f;
    return std::nullopt;
}

std::optional<Bytes> logicalNameOf(const DlmsValue* value) {
    if (!value || value->kind() != KIND_BYTES || value->bytes().size() != 6) return std::nullopt;
    return value->bytes().toBytes();
}

bool isDateTime(const DlmsValue* value) {
    return value && value->kind() == KIND_BYTES && value->bytes().size() == 12;
}

std::optional<int> scalerOf(const DlmsValue* value) {
    std::optional<long long> n = value ? value->integer() : std::nullopt;
    // A number outside -32768 to 32767, such as 40000, is refused rather than cut.
    if (!n || *n < INT16_MIN || *n > INT16_MAX) return std::nullopt;
    return static_cast<int>(*n);
}

}  // namespace protocol
