/*
 * An unsigned 32-bit value, sent as tag 6 and four bytes.
 */
#pragma once

#include "dlms_scalar.h"

class dlms_Unsigned32 : public dlms_Scalar<std::uint32_t, DLMS_UNSIGNED32, 4> {
public:
    using dlms_Scalar::dlms_Scalar;
};
