#pragma once

// The ZMD_IEC driver against a simulated ZMD in IEC mode, in one process.

#include "iec_session.h"
#include "zmdiec.h"

namespace testing_support {

using ZmdIecSession = IecSession<protocol::ZMD_IEC>;

}  // namespace testing_support
