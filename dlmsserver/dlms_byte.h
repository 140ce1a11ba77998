#pragma once

// An enum value (tag 22).

#include "dlms_scalar.h"

class dlms_Byte : public dlms_Scalar<unsigned char, DLMS_BYTE, 1> {
public:
    using dlms_Scalar::dlms_Scalar;
};
