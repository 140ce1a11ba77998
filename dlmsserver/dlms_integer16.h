/*
 * A signed 16-bit value, sent as tag 16 and two bytes.
 */
#pragma once

#include "dlms_scalar.h"

class dlms_Integer16 : public dlms_Scalar<short, DLMS_INTEGER16, 2> {
public:
    using dlms_Scalar::dlms_Scalar;
};
