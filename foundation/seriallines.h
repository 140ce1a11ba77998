#pragma once

#include <termios.h>

#include <array>

namespace connection {

// The few line operations that a port of the serial board does and a
// pseudo-terminal cannot: the board's operating-mode request and carrier
// detect. The wait for input sits here too, so a test can shorten the long
// modem time-outs without changing what the connection asks for.
class SerialLines {
public:
    virtual ~SerialLines() = default;
    // The board's request 0x442; false where the line does not know it.
    virtual bool setOperatingMode(int descriptor, int mode);
    // Reads the carrier-detect line into present; false when the line
    // cannot tell (then present is left alone).
    virtual bool carrierDetect(int descriptor, bool& present);
    // Waits up to timeoutMs of the clock seam for input (tools::readyWithin),
    // without limit when negative: 1 readable, 0 nothing came, -1 failure
    // with errno set (EINTR when a signal cut an endless wait short).
    virtual int waitReadable(int descriptor, int timeoutMs);
};

SerialLines& serialLines();
// Installs lines for the whole process; nullptr restores the real ones.
void setSerialLines(SerialLines* replacement);

// The rates a line can run at, slowest first.
const std::array<int, 9>& lineRates();
// The line speed for a rate in baud; a rate outside the table gives 9600.
speed_t lineSpeed(int rate);

}  // namespace connection
