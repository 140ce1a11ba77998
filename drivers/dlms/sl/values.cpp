#include <cstdint>

#include "readings.h"

namespace protocol {

std::optional<double> numberOf(const DlmsValue* value) {
    if (!value) return std::nullopt;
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
    if (!n || *n < INT16_MIN || *n > INT16_MAX) return std::nullopt;
    return static_cast<int>(*n);
}

}  // namespace protocol
