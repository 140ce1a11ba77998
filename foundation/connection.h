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

// The slots a connection plug-in fills, declared once for every plug-in
// header: a plug-in names the groups it overrides instead of writing the
// base's signatures again. They add no slot; the slots and their order are
// Connection's above.

// What a connection type is called and says of itself.
#define KESTROVA_CONNECTION_NAME_OVERRIDES  \
    std::string getDescriptions() override; \
    std::string getName() override;         \
    std::string getVersion() override

// Opening the line and closing it.
#define KESTROVA_CONNECTION_OPEN_OVERRIDES \
    bool connecting() override;            \
    bool disconnect() override

// Waiting for a peer that calls in, and the state of the line.
#define KESTROVA_CONNECTION_ANSWER_OVERRIDES \
    int getConnectionStatus() override;      \
    bool standby() override;                 \
    int waitForConnect() override

// Every slot but the totals, for a connection of its own kind: its device,
// its port row, the groups above and its bytes.
#define KESTROVA_CONNECTION_OVERRIDES                                    \
    std::string getDeviceName() override;                                \
    void setDeviceName(std::string name) override;                       \
    void setExternalParameter(Ports port) override;                      \
    KESTROVA_CONNECTION_NAME_OVERRIDES;                                  \
    KESTROVA_CONNECTION_OPEN_OVERRIDES;                                  \
    KESTROVA_CONNECTION_ANSWER_OVERRIDES;                                \
    int send(int pause, unsigned char* data, int length) override;       \
    int receive(int timeout, unsigned char* buffer, int length) override
