#pragma once

// The defaults of the session settings that the DLMS drivers share.

#include "protocol.h"

namespace protocol {

constexpr SessionDefaults kDlmsSessionDefaults{180, 60, 30, 3000, 800, 10};

}  // namespace protocol
