#pragma once

#include <cstdint>
#include <string>

#include "connection.h"
#include "readahead.h"
#include "records.h"

namespace connection {

// Bytes over one serial port: a port of the serial board (/dev/ttyM<n>),
// /dev/ttyS0, or the built-in GSM modem's /dev/ttyS1. The line runs raw,
// 8N1, at the port row's speed.
class COMConnection : public Connection {
public:
    COMConnection() = default;
    // Closes a device still open, so no descriptor outlives the object.
    ~COMConnection();
    COMConnection(const COMConnection&) = delete;
    COMConnection& operator=(const COMConnection&) = delete;

    // send: pause in milliseconds, then one write; its result, or -1 without
    // a device. receive: waits up to timeout ms each time nothing is left of
    // the last read: length when all came, -2 at the second empty wait of the
    // call, -1 on a read failure. One read takes what the line holds; the rest
    // serves the next calls before the line is asked again.
    KESTROVA_CONNECTION_OVERRIDES;

    // Mode and line settings from the port row.
    virtual void configure();
    // The same at the given rate (the modem's rate search).
    void configure(int speed);

protected:
    Ports port{};
    std::string device;
    int32_t status = 0;
    int descriptor = -1;

    // Throws away what the line holds and what was read ahead of the caller.
    void discardInput();

private:
    void applyLine(int rate);
    // Opens the device, which must be a terminal; false with the reason in
    // the last error.
    bool openDevice();
    void closeDevice();

    ReadAhead readAhead;
};

}  // namespace connection
