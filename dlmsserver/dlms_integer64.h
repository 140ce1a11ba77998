/*
 * A signed 64-bit value, sent as tag 20 and eight bytes.
 */
#pragma once

#include "dlms_scalar.h"

class dlms_Integer64 : public dlms_Scalar<std::int64_t, DLMS_INTEGER64, 8> {
public:
    using dlms_Scalar::dlms_Scalar;
};
