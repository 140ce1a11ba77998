/*
 * A value without content: its tag byte 0 is the whole encoding, hence size 1.
 */
#pragma once

#include "dlms_object.h"

class dlms_NULL : public dlms_Object {
public:
    dlms_bytes toArray() const override {
        const unsigned char tag = DLMS_NULL;
        return dlms_bytes(&tag, 1);
    }
    int getSize() const override { return 1; }
    bool is(dlms_types type) const override { return type == DLMS_NULL; }
};
