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
    // Serves the object of a request; answers go out through the link. A
    // request marked as a test (T) changes nothing and is answered with T.
    // A service that says CantAccessDataBase or Refused has the request
    // answered with its negative confirmation.
    using Service =
        std::function<IEC10xException(RequestType type, const IEC10xObject& request, bool test, Iec104Link& link)>;

    Iec104Session(Iec104Link& link, const IEC10x& codec, tools::Logger* log, Service service);

    IEC10xException initConnection();
    // iec104cycle: returns when the session ends, with the reason.
    IEC10xException run();

    // A session ends once this has passed since its last served request (or
    // its start), whatever test frames and confirmations the two sides
    // exchange meanwhile.
    int idleLimitMinutes = 2;
    // Called after each turn that brought no request (a test frame, STARTDT):
    // the station lets its data-base file go while the master only keeps the
    // link alive, so a replaced file is not held for the idle limit.
    std::function<void()> whileIdle;
    // Silence that ends a session, on the clock.
    int readTimeoutSeconds = 30;
    // Where the lines of the session's start and end go, when the station
    // limits what its callers cause; the log otherwise.
    tools::PeerLines* lines = nullptr;

private:
    // The next frame of the STARTDT exchange; I-frames that come first are
    // kept for the data transfer.
    IEC10xException handshakeFrame(Frame& frame, FrameType104& type, int timeoutSeconds);
    // The next frame, or NoData on silence or once the idle limit has passed.
    IEC10xException nextRequest(Frame& frame, FrameType104& type);
    // When the idle limit has passed, on the monotonic clock.
    long long idleEndsAt() const;
    bool idleTooLong() const;
    IEC10xException idleEnded();
    void serveAsdu(const Frame& frame);
    // Serves the request or refuses it; false when it was not read as a
    // request of this station at all.
    bool answer(const Frame& asdu);
    // The request as the standard's negative confirmation: P/N set, the cause
    // saying why, T as the request had it. A cut header is completed
    // (originator 0, this station's address), a broadcast carries this
    // station's address, and a request of a served type carries exactly one
    // object, cut or filled with zeros to its size, so a master can read the
    // answer whatever arrived.
    Frame negativeOf(const Frame& asdu, RequestCause cause) const;
    // Sends the request back as its negative confirmation and logs why.
    void reject(const Frame& asdu, RequestCause cause, const std::string& reason);
    void message(const std::string& text, tools::TypeMessage type);
    // A line of the session's start or end; kind: its text without what varies.
    void callerLine(const std::string& kind, const std::string& text, tools::TypeMessage type);

    Iec104Link& link;
    const IEC10x& codec;
    tools::Logger* log;
    Service service;
    long long lastActivity = 0;  // the last served request, monotonic milliseconds
    bool stop = false;
    std::deque<Frame> early;
};

}  // namespace iec10x
