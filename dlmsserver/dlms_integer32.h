/*
 * A signed 32-bit value, sent as tag 5 and four bytes.
 */
#pragma once

#include "dlms_scalar.h"

class dlms_Integer32 : public dlms_Scalar<std::int32_t, DLMS_INTEGER32, 4> {
public:
    using dlms_Scalar::dlms_Scalar;
};
