#pragma once

// What a meter line sends back of the caller's own bytes. A two-wire RS-485
// converter hears its own transmission, so the bytes a caller sends through
// the direct channel come back from the meter side before the meter answers:
// whole or in pieces, some of the first ones perhaps lost while the line
// turns round, or cut short. The channel
// hides them in its dump as it hides the caller's bytes (a caller logging in
// sends the meter's password).
//
//   CallerEcho echo;
//   echo.sent(fromCaller, n);                       // gone to the meter
//   tools::DumpMask hidden = echo.in(fromMeter, m);  // what of it repeats them

#include <cstddef>
#include <vector>

#include "secretmask.h"

class CallerEcho {
public:
    // The caller's bytes just sent to the meter side: their echo may follow.
    void sent(const unsigned char* bytes, std::size_t count);
    // Of bytes just read from the meter side, those from the first on that
    // repeat the caller's; what follows the echo is the meter's own.
    tools::DumpMask in(const unsigned char* bytes, std::size_t count);
    // A new session: nothing is due.
    void clear();

private:
    // Where byte stands among the next caller bytes due (a few may have been
    // lost on the line); due_.size() when it is none of them.
    std::size_t dueAt(unsigned char byte) const;

    // Caller bytes sent whose echo has not come back yet, from echoed_ on.
    std::vector<unsigned char> due_;
    std::size_t echoed_ = 0;
};
