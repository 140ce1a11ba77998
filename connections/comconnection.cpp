#include "comconnection.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "clock/clock.h"
#include "platform.h"
#include "seriallines.h"

namespace connection {
namespace {

// The board's operating mode from the port type: 5 RS-485 two-wire,
// 6 RS-422, anything else RS-232.
int operatingMode(int portType) {
    switch (portType) {
        case 5: return 1;
        case 6: return 2;
        default: return 0;
    }
}

// The GSM modem's indicator is switched on whenever its port is chosen.
void lightModemLed() {
    int led = open(tools::platformPath("/dev/gsled").c_str(), O_WRONLY | O_NOCTTY);
    if (led < 0) return;
    ssize_t written = write(led, "0\n", 2);
    (void)written;  // the indicator is a nicety: a failure changes nothing
    close(led);
}

}  // namespace

COMConnection::~COMConnection() { closeDevice(); }

std::string COMConnection::getDeviceName() { return device; }

void COMConnection::setDeviceName(std::string name) { device = std::move(name); }

void COMConnection::setExternalParameter(Ports row) {
    port = row;
    if (port.ismodem == 0) {
        device = port.rsport <= 4 ? "/dev/ttyM" + std::to_string(port.rsport - 1) : "/dev/ttyS0";
    } else if (port.ismodem == 1) {
        lightModemLed();
        device = "/dev/ttyS1";
    }
    std::cout << "DeviceName=" << device << std::endl;
}

int COMConnection::getConnectionStatus() { return status; }

std::string COMConnection::getDescriptions() {
    return "COMConnection - base type of connection to connect through the COM-port";
}

std::string COMConnection::getName() { return "RS"; }

std::string COMConnection::getVersion() { return "1.0.4"; }

bool COMConnection::connecting() {
    if (status == 1) return true;
    std::cout << "COMConnection::connecting() devicename=" << device << std::endl;
    // A descriptor left open, as after a lost modem carrier, is replaced.
    closeDevice();
    if (!openDevice()) return false;
    fcntl(descriptor, F_SETFL, 0);
    configure();
    status = 1;
    return true;
}

// The caller logs the last error: the device's own error tells a missing
// port from one in use or forbidden. A path that is no terminal (a file left
// in /dev) would take the requests meant for the meter.
bool COMConnection::openDevice() {
    descriptor = open(tools::platformPath(device).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) {
        lastError = "Can't open " + device + ": " + std::strerror(errno);
        return false;
    }
    if (isatty(descriptor)) return true;
    lastError = device + " is not a serial line: " + std::strerror(errno);
    closeDevice();
    return false;
}

bool COMConnection::disconnect() {
    std::cout << "COMConnection::disconnect() " << std::endl;
    closeDevice();
    status = 4;
    return true;
}

bool COMConnection::standby() { return connecting(); }

int COMConnection::waitForConnect() {
    if (status != 1 && !standby()) return -1;
    // Without a device (a modem's stand-by reports success even then) the
    // wait below would never end.
    if (descriptor < 0) return -1;
    if (!readAhead.empty()) return 1;
    for (;;) {
        // A negative time-out waits without limit.
        int ready = serialLines().waitReadable(descriptor, -1);
        if (ready > 0) return 1;
        if (ready < 0 && errno != EINTR) return -1;
    }
}

int COMConnection::send(int pause, unsigned char* data, int length) {
    if (descriptor < 0 || data == nullptr || length < 0) return -1;
    tools::sleepMs(pause);
    return static_cast<int>(write(descriptor, data, static_cast<size_t>(length)));
}

int COMConnection::receive(int timeout, unsigned char* buffer, int length) {
    if (descriptor < 0 || buffer == nullptr || length < 1) return -1;
    // A wait of 0 ms would only poll and a negative one would never end:
    // either would let a silent line hold the caller for ever.
    if (timeout < 1) timeout = 1;
    int count = 0;
    int quietWaits = 0;
    while (quietWaits < 2) {
        if (!readAhead.empty()) {
            count += readAhead.take(buffer + count, length - count);
            if (count == length) return length;
            continue;
        }
        int ready = serialLines().waitReadable(descriptor, timeout);
        if (ready > 0) {
            auto readLine = [this](unsigned char* data, size_t size) { return read(descriptor, data, size); };
            if (readAhead.fill(readLine) < 1) return -1;
        } else if (ready == 0) {
            ++quietWaits;
        } else if (errno != EINTR) {
            return -1;
        }
    }
    return -2;
}

void COMConnection::configure() {
    std::cout << "COMConnection::configure()" << std::endl;
    serialLines().setOperatingMode(descriptor, operatingMode(port.idtypeport));
    std::cout << "in modem rsspeed is: " << port.rsspeed << std::endl;
    applyLine(port.rsspeed);
}

void COMConnection::configure(int speed) {
    std::cout << "COMConnection::configure(" << speed << ")" << std::endl;
    serialLines().setOperatingMode(descriptor, operatingMode(port.idtypeport));
    applyLine(speed);
}

// Raw 8N1 without flow control; bytes with framing or parity errors are
// dropped. Input waiting from before is discarded. Failures are ignored:
// the port then keeps whatever settings it had.
void COMConnection::applyLine(int rate) {
    termios settings{};
    settings.c_iflag = IGNPAR;
    settings.c_cflag = CS8 | CREAD | CLOCAL;
    cfsetispeed(&settings, lineSpeed(rate));
    cfsetospeed(&settings, lineSpeed(rate));
    discardInput();
    tcsetattr(descriptor, TCSANOW, &settings);
}

void COMConnection::discardInput() {
    tcflush(descriptor, TCIFLUSH);
    readAhead.discard();
}

void COMConnection::closeDevice() {
    readAhead.discard();
    if (descriptor < 0) return;
    close(descriptor);
    descriptor = -1;
}

}  // namespace connection
