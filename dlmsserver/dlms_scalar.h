#pragma once

// The fixed-width values: a tag followed by Width value bytes, most
// significant first. Concrete classes (dlms_Integer16 ...) only name the
// value type, tag and width.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dlms_object.h"

template <typename Value, dlms_types Tag, int Width>
class dlms_Scalar : public dlms_Object {
public:
    dlms_Scalar() = default;
    explicit dlms_Scalar(Value value) : value_(value) {}
    dlms_Scalar(const unsigned char* buffer, int size, int position) { fromArray(buffer, size, position); }

    // Reads the value at position, with or without its tag: a first byte equal
    // to the tag is always taken for the tag. A value that does not lie wholly
    // inside buffer[0..size) is refused and the held value stays.
    bool fromArray(const unsigned char* buffer, int size, int position) {
        if (buffer == nullptr || position < 0 || position >= size) return false;
        int start = buffer[position] == Tag ? position + 1 : position;
        if (size - start < Width) return false;
        std::uint64_t bits = 0;
        for (int i = 0; i < Width; ++i) bits = (bits << 8) | buffer[start + i];
        value_ = fromBits(bits);
        return true;
    }

    dlms_bytes toArray() const override {
        unsigned char out[Width + 1];
        out[0] = static_cast<unsigned char>(Tag);
        std::uint64_t bits = toBits(value_);
        for (int i = Width; i >= 1; --i, bits >>= 8) out[i] = static_cast<unsigned char>(bits & 0xFF);
        return dlms_bytes(out, Width + 1);
    }

    int getSize() const override { return Width + 1; }
    bool is(dlms_types type) const override { return type == Tag; }

    Value getValue() const { return value_; }
    void setValue(Value value) { value_ = value; }

private:
    static std::uint64_t toBits(Value value) {
        if constexpr (std::is_floating_point<Value>::value) {
            std::uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            return bits;
        } else {
            return static_cast<std::uint64_t>(value);
        }
    }

    // Signed values take the sign of their top wire bit.
    static Value fromBits(std::uint64_t bits) {
        if constexpr (std::is_floating_point<Value>::value) {
            auto word = static_cast<std::uint32_t>(bits);
            float value;
            std::memcpy(&value, &word, sizeof value);
            return value;
        } else if constexpr (std::is_signed<Value>::value) {
            constexpr int unused = 64 - 8 * Width;
            return static_cast<Value>(static_cast<std::int64_t>(bits << unused) >> unused);
        } else {
            return static_cast<Value>(bits);
        }
    }

    Value value_ = Value();
};
