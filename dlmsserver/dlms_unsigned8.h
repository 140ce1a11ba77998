/*
 * An unsigned 8-bit value, sent as tag 17 and one byte.
 */
#pragma once

#include "dlms_scalar.h"

class dlms_Unsigned8 : public dlms_Scalar<unsigned char, DLMS_UNSIGNED8, 1> {
public:
    using dlms_Scalar::dlms_Scalar;
};
