#pragma once

// The six-byte OBIS code A.B.C.D.E.F of a requested object, written as the
// bare six bytes (no tag). Its number chooses the service that answers.

#include <string>

#include "dlms_object.h"

class dlms_OBISNAME : public dlms_Object {
public:
    static constexpr int nameSize = 6;

    dlms_OBISNAME() = default;
    dlms_OBISNAME(const unsigned char* buffer, int size, int position) { fromArray(buffer, size, position); }
    dlms_OBISNAME(const std::string& text, const std::string& separator) { fromString(text, separator); }

    // The six bytes at position; refused (name unchanged) unless all six lie
    // inside buffer[0..size).
    bool fromArray(const unsigned char* buffer, int size, int position);
    // Decimal fields between separators, A first, low 8 bits each. A text
    // shorter than six characters, an empty separator or fewer than six fields
    // leave the name unchanged.
    bool fromString(const std::string& text, const std::string& separator);
    // "1.1.98.128.1.255" for ".", empty for no name.
    std::string toString(const std::string& separator) const;

    // A·2^40 + ... + F, where an F other than 0 and 255 counts as 255; -1 for
    // no name.
    long long getType() const;
    // The Russian description of the request that the server logs.
    std::string getTypeDescr() const;

    dlms_bytes toArray() const override { return bytes_; }
    int getSize() const override { return bytes_.getSize(); }
    bool is(dlms_types type) const override { return type == DLMS_OBISNAME; }

    // The number of A.B.C.D.E.F as getType() gives it.
    static constexpr long long number(int a, int b, int c, int d, int e, int f) {
        return (static_cast<long long>(a) << 40) | (static_cast<long long>(b) << 32) |
               (static_cast<long long>(c) << 24) | (static_cast<long long>(d) << 16) |
               (static_cast<long long>(e) << 8) | static_cast<long long>(f);
    }

private:
    void setBytes(const unsigned char* name);

    dlms_bytes bytes_;
};
