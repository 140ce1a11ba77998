#pragma once

// IEEE 754 single precision under tag 7 (not the float32 tag 23): the upper
// systems that read this meter expect tag 7.

#include "dlms_scalar.h"

class dlms_Float32 : public dlms_Scalar<float, DLMS_FLOAT32, 4> {
public:
    using dlms_Scalar::dlms_Scalar;
};
