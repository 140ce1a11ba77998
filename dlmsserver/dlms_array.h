#pragma once

#include "dlms_block.h"

// 01, the number of elements as one byte, the elements. is() answers false
// to every type, as a plain block does.
class dlms_Array : public dlms_Block {
public:
    dlms_bytes toArray() const override { return withHeader(DLMS_ARRAY); }
    int getSize() const override { return dlms_Block::getSize() + 2; }
};
