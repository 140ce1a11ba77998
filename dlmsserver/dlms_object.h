#pragma once

// Base of the typed values the emulated meter answers with. Each value
// encodes itself in the A-XDR form of the DLMS Data choice: a tag byte, then
// the value, numbers most significant byte first.
//
//   dlms_Struct* row = new dlms_Struct();
//   row->push_back(new dlms_Unsigned8(5));
//   tools::spbyte<unsigned char> bytes = row->toArray();   // 02 01 11 05
//
// Decoding (fromArray of each class) reads only inside the size it is given
// and reports whether it took a value.

#include "spbyte.h"

// Type numbers: the A-XDR tag for the encoded types. dlms_Float32 keeps tag 7
// and dlms_Byte is the enum tag 22, as the upper systems expect.
enum dlms_types : int {
    DLMS_NULL = 0,
    DLMS_ARRAY = 1,
    DLMS_STRUCT = 2,
    DLMS_BOOL = 3,
    DLMS_BITSTRING = 4,
    DLMS_INTEGER32 = 5,
    DLMS_UNSIGNED32 = 6,
    DLMS_FLOAT32 = 7,
    DLMS_OCTET_STRING = 9,
    DLMS_VISIBLESTRING = 10,
    DLMS_INTEGER8 = 15,
    DLMS_INTEGER16 = 16,
    DLMS_UNSIGNED8 = 17,
    DLMS_UNSIGNED16 = 18,
    DLMS_INTEGER64 = 20,
    DLMS_BYTE = 22,
    DLMS_ERROR = 175,      // never written as a tag
    DLMS_OBISNAME = 250,   // never written as a tag
};

using dlms_bytes = tools::spbyte<unsigned char>;

class dlms_Object {
public:
    dlms_Object() = default;
    dlms_Object(const dlms_Object&) = delete;
    dlms_Object& operator=(const dlms_Object&) = delete;
    virtual ~dlms_Object() = default;

    // The encoding, getSize() bytes long.
    virtual dlms_bytes toArray() const = 0;
    virtual int getSize() const = 0;
    virtual bool is(dlms_types type) const = 0;
};
