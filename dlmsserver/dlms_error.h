#pragma once

#include "dlms_object.h"

// A data-access-result code, written alone without a tag.
class dlms_ERROR : public dlms_Object {
public:
    // 250: other reason.
    static constexpr unsigned char otherReason = 250;

    dlms_ERROR() = default;
    explicit dlms_ERROR(unsigned char code) : code_(code) {}

    dlms_bytes toArray() const override { return dlms_bytes(&code_, 1); }
    int getSize() const override { return 1; }
    bool is(dlms_types type) const override { return type == DLMS_ERROR; }

private:
    unsigned char code_ = otherReason;
};
