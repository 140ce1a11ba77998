#pragma once

#include "dlms_object.h"

// 04, the bit count as one byte, then (bits + 7) / 8 bytes.
class dlms_BitString : public dlms_Object {
public:
    dlms_BitString() = default;
    dlms_BitString(const unsigned char* buffer, int size, int position) { fromArray(buffer, size, position); }

    // Refused (value unchanged) unless byteCount is the number of bytes that
    // bitCount bits fill and bitCount fits the one count byte.
    bool setValue(const unsigned char* bytes, int byteCount, int bitCount);
    // Needs tag 04 at position and every byte inside buffer[0..size);
    // otherwise the value stays.
    bool fromArray(const unsigned char* buffer, int size, int position);

    dlms_bytes toArray() const override;
    int getSize() const override { return byteCount_ + 2; }
    bool is(dlms_types type) const override { return type == DLMS_BITSTRING; }

    const dlms_bytes& getValue() const { return bytes_; }
    int bitCount() const { return bitCount_; }

private:
    static int bytesFor(int bitCount) { return (bitCount + 7) / 8; }

    dlms_bytes bytes_;
    int byteCount_ = 0;
    int bitCount_ = 0;
};
