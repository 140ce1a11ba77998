#pragma once

#include "dlms_block.h"

// 02, the number of members as one byte, the members.
class dlms_Struct : public dlms_Block {
public:
    dlms_bytes toArray() const override { return withHeader(DLMS_STRUCT); }
    int getSize() const override { return dlms_Block::getSize() + 2; }
    bool is(dlms_types type) const override { return type == DLMS_STRUCT; }
};
