#pragma once

// Holds 16 bits and writes the low 8: values outside -128..127 lose their
// high bits. Reading extends the wire byte's sign.

#include "dlms_scalar.h"

class dlms_Integer8 : public dlms_Scalar<short, DLMS_INTEGER8, 1> {
public:
    using dlms_Scalar::dlms_Scalar;
};
