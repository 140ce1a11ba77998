/*
 * Stores and converts a bit string; decoding ends in setValue(), so both ways in share its checks.
 */
#include "dlms_bitstring.h"

bool dlms_BitString::setValue(const unsigned char* bytes, int byteCount, int bitCount) {
    // Nine bits need exactly two bytes. Zero bits need none, and then a null pointer is accepted.
    if (bitCount < 0 || bitCount > 255 || byteCount != bytesFor(bitCount)) return false;
    if (byteCount > 0 && bytes == nullptr) return false;
    bytes_.clear();
    bytes_.add_back(bytes, byteCount);
    byteCount_ = byteCount;
    bitCount_ = bitCount;
    return true;
}

bool dlms_BitString::fromArray(const unsigned char* buffer, int size, int position) {
    if (buffer == nullptr || position < 0 || size - position < 2 || buffer[position] != DLMS_BITSTRING) return false;
    int bitCount = buffer[position + 1];
    int byteCount = bytesFor(bitCount);
    // Tested before setValue(), which sees no buffer size and would copy past the end.
    if (size - position - 2 < byteCount) return false;
    return setValue(buffer + position + 2, byteCount, bitCount);
}

dlms_bytes dlms_BitString::toArray() const {
    dlms_bytes out;
    out.add_back(static_cast<unsigned char>(DLMS_BITSTRING));
    out.add_back(static_cast<unsigned char>(bitCount_));
    out.add_back(bytes_.getValue(), bytes_.getSize());
    return out;
}
