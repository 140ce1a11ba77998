#pragma once

#include <cstdint>
#include <string>

#include "records.h"

namespace connection {

// How every program and driver moves bytes: serial line, modem, TCP, GPRS, mail.
// Objects come from connection plug-ins. The slot and field order below is the
// plug-in ABI. There is no virtual destructor: an object is freed only by the
// destroy of the plug-in that made it, which knows the concrete class.
class Connection {
public:
    Connection() = default;

    virtual std::string getDeviceName() = 0;
    virtual void setDeviceName(std::string name) = 0;
    virtual void setExternalParameter(Ports port) = 0;
    // 0 never opened, 1 connected, 3 listening, 4 closed or carrier lost.
    virtual int getConnectionStatus() = 0;
    virtual std::string getDescriptions() = 0;
    virtual std::string getName() = 0;
    virtual bool connecting() = 0;
    virtual bool disconnect() = 0;
    virtual bool standby() = 0;
    virtual std::string getVersion();
    virtual int waitForConnect();
    virtual int send(int pause, unsigned char* data, int length) = 0;
    virtual int receive(int timeout, unsigned char* buffer, int length) = 0;
    virtual int getTotalVolumeRecive();
    virtual int getTotalVolumeSend();
    virtual std::string getLastError();

protected:
    ~Connection() = default;

    std::string lastError;
    int32_t receivedTotal = 0;
    int32_t sentTotal = 0;
};

}  // namespace connection
