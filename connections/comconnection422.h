#pragma once

#include "comconnection.h"

namespace connection {

// The serial connection under the name of the RS-422 port type. The port's
// electrical mode still comes from the port row, not from this class.
class COMConnection422 : public COMConnection {
public:
    KESTROVA_CONNECTION_NAME_OVERRIDES;
};

}  // namespace connection
