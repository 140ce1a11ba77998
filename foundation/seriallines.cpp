/*
 * Passes line requests straight to the descriptor through one process-wide SerialLines object that
 * can be swapped; serialLines() returns whichever is installed, the real one at first. Baud rates
 * become termios speeds by position in two parallel tables.
 */
#include "seriallines.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cstddef>

#include "clock/descriptorwait.h"

namespace connection {
namespace {

// The serial board's request that sets RS-232, RS-485 or RS-422 on a port.
constexpr unsigned long kSetOperatingMode = 0x442;

SerialLines realLines;
// Not owned: a replacement must live until another is installed.
SerialLines* current = &realLines;

}  // namespace

bool SerialLines::setOperatingMode(int descriptor, int mode) {
    return ioctl(descriptor, kSetOperatingMode, &mode) == 0;
}

bool SerialLines::carrierDetect(int descriptor, bool& present) {
    int lines = 0;
    if (ioctl(descriptor, TIOCMGET, &lines) != 0) return false;
    present = (lines & TIOCM_CAR) != 0;
    return true;
}

int SerialLines::waitReadable(int descriptor, int timeoutMs) {
    if (timeoutMs >= 0) return tools::readyWithin(descriptor, POLLIN, timeoutMs);
    pollfd watched{descriptor, POLLIN, 0};
    int ready = poll(&watched, 1, -1);
    if (ready < 0) return -1;
    // Hang-up and line errors also wake poll, so 1 does not promise data.
    return ready > 0 ? 1 : 0;
}

SerialLines& serialLines() { return *current; }

void setSerialLines(SerialLines* replacement) { current = replacement ? replacement : &realLines; }

const std::array<int, 9>& lineRates() {
    static const std::array<int, 9> rates{300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    return rates;
}

speed_t lineSpeed(int rate) {
    // Same order as lineRates(): 9600 stands at index 4 in both, so a new rate needs its speed at
    // the same index.
    static const speed_t speeds[] = {B300, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200};
    for (std::size_t i = 0; i < lineRates().size(); ++i) {
        if (lineRates()[i] == rate) return speeds[i];
    }
    return B9600;
}

}  // namespace connection
