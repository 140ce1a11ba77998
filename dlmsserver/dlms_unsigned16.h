/*
 * An unsigned 16-bit value, sent as tag 18 and two bytes.
 */
#pragma once

#include "dlms_scalar.h"

class dlms_Unsigned16 : public dlms_Scalar<unsigned short, DLMS_UNSIGNED16, 2> {
public:
    using dlms_Scalar::dlms_Scalar;
};
