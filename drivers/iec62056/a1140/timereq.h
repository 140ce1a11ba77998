#pragma once

// The A1140 clock, register 861001: seven values as 14 characters, two
// decimal digits each: second, minute, hour, day, month, 00, year of 2000.

#include "a1140_utils.h"
#include "iohandler.h"

namespace protocol {

class TimeReq {
public:
    explicit TimeReq(IOHandler* ioHandler) : ioHandler(ioHandler) {}

    // The meter time; 0 when it could not be read.
    long getTime();
    // Writes the host time two seconds ahead; true once the meter acknowledged it.
    bool setTime();
    // The 14 characters of a clock value from pos as host local time; 0 when
    // the text does not hold them all.
    static long toTime(const Frame& text, int pos);

private:
    IOHandler* ioHandler;
};

}  // namespace protocol
