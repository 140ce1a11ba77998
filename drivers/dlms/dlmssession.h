#pragma once

// The settings part of init that every DLMS driver shares: the serial and
// start date kept for the host, and the numbers with the driver's defaults.

#include <string>

#include "protocol.h"

namespace protocol {

struct SessionDefaults {
    int sendPause = 180;
    int depth = 60;
    int interval = 30;
    int readTimeout = 3000;
    int secondTimeout = 800;
    int repeats = 10;
};

// A number below 1 takes its default.
void storeSessionSettings(Protocol& driver, std::string serial, long startDate, int sendPause, int readTimeout,
                          int secondTimeout, int depth, int interval, int repeats,
                          const SessionDefaults& defaults = {});

}  // namespace protocol
