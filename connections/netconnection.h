#pragma once

#include <string>

#include "connection.h"
#include "readahead.h"
#include "records.h"

namespace connection {

// One TCP stream, as a client of ipadres:ipport or as a server listening on
// ipport that serves one accepted client at a time.
class NETConnection : public Connection {
public:
    NETConnection() = default;
    NETConnection(const NETConnection&) = delete;
    NETConnection& operator=(const NETConnection&) = delete;
    // Closes the client and the listening socket.
    virtual ~NETConnection();

    // setDeviceName: "address:port"; a text without ":" sets only the
    // address, and a port that is missing or not a number keeps the former
    // port. getConnectionStatus: 0 new, 1 connected (also while an accepted
    // client is attached), 3 listening, 4 closed. disconnect closes the
    // client; a server goes back to listening. waitForConnect accepts the
    // next client, closing one still attached: 0 when a client is attached,
    // -1 on failure or when nothing listens. send: pause in microseconds; the
    // write's result, 0 when nothing is open. receive: timeout in
    // milliseconds of the clock seam per wait (tools::readyWithin), the
    // second empty wait ending the call; the count
    // read, or minus an error number (-ENOTCONN when the peer has closed or
    // nothing is open; a reset fails the call, bytes read before it
    // included). One recv takes what the kernel holds; the rest serves
    // the next calls before the socket is waited on.
    KESTROVA_CONNECTION_OVERRIDES;

protected:
    Ports portRecord{};

private:
    bool holdsListeningSocket() const;
    bool openClientSocket();
    void closeSocket(int& descriptor);
    void closeAll();
    // Refills the read-ahead: 1, 0 on a silent wait, or minus an error number.
    int readMore(int timeout);

    std::string deviceName;
    int tcpPort = 0;
    std::string address;
    int status = 0;
    int socketFd = -1;
    int parkedListeningFd = -1;
    ReadAhead readAhead;
};

}  // namespace connection
