#pragma once

// The information fields the ZMD driver sends: the association request with
// short names and no authentication, a short-name READ, and the READ of a
// buffer by range (parameterized access).

#include <cstdint>

#include "hdlcframe.h"
#include "sl.h"

namespace protocol::zmd {

// 37 bytes; the conformance keeps the one-byte tag 5F that ZMD meters take.
Bytes associationRequest();
// E6 E6 00 05 01 02 hh ll.
Bytes readRequest(std::uint16_t shortName);
// 59 bytes: the buffer's entries from begin to end by the clock, minute
// resolution (second and hundredths not specified), in the meter's zone.
Bytes rangeRequest(std::uint16_t shortName, long begin, long end, const MeterZone& zone = {});

}  // namespace protocol::zmd
