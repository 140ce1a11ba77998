#pragma once

#include <deque>
#include <functional>

#include "iec104link.h"
#include "iec10x.h"
#include "logger.h"

namespace iec10x {

// One session on an established connection: the STARTDT exchange, then every
// request handed to the station services until the peer stops, falls silent,
// names another common address, sends nothing for the idle limit or the
// link closes. A request the station does not serve is mirrored with the
// standard's negative confirmation.
class Iec104Session {
public:
    // Serves the first object of a request; answers go out through the link.
    using Service = std::function<IEC10xException(RequestType type, const IEC10xObject& request, Iec104Link& link)>;

    Iec104Session(Iec104Link& link, const IEC10x& codec, tools::Logger* log, Service service);

    IEC10xException initConnection();
    // iec104cycle: returns when the session ends, with the reason.
    IEC10xException run();

    int idleLimitMinutes = 2;
    // Silence that ends a session, on the clock.
    int readTimeoutSeconds = 30;

private:
    // The next frame of the STARTDT exchange; I-frames that come first are
    // kept for the data transfer.
    IEC10xException handshakeFrame(Frame& frame, FrameType104& type, int timeoutSeconds);
    IEC10xException nextRequest(Frame& frame, FrameType104& type);
    void serveAsdu(const Frame& frame);
    // Sends the request back with the P/N bit and the cause.
    void reject(const Frame& frame, RequestCause cause, const std::string& reason);
    void message(const std::string& text, tools::TypeMessage type);

    Iec104Link& link;
    const IEC10x& codec;
    tools::Logger* log;
    Service service;
    long lastActivity = 0;
    bool stop = false;
    std::deque<Frame> early;
};

}  // namespace iec10x
