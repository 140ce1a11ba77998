/*
 * A boolean held and sent as one byte after tag 3.
 */
#pragma once

#include "dlms_scalar.h"

class dlms_Bool : public dlms_Scalar<unsigned char, DLMS_BOOL, 1> {
public:
    using dlms_Scalar::dlms_Scalar;
};
