#pragma once

#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "connection.h"
#include "iec104apci.h"
#include "iec10xexception.h"
#include "logger.h"
#include "peerlines.h"

namespace iec10x {

// The standard's window and timer settings, seconds for the timers.
struct LinkSettings {
    int k = 12;   // I-frames sent before waiting for a confirmation
    int w = 8;    // I-frames received before the station confirms them
    int t1 = 15;  // an unconfirmed frame closes the connection after this
    int t2 = 10;  // received I-frames are confirmed at the latest after this
    int t3 = 20;  // silence after which a TESTFR act is sent
    // One read attempt; timers are checked between them. A connection may
    // wait twice this before it reports silence.
    int pollMs = 500;
};

using Frame = std::vector<unsigned char>;

// The APCI layer of one connection: framing, the two 15-bit counters, the
// k/w windows and the t1-t3 timers, all counted on the clock seam's
// monotonic time, so that a clock synchronisation moves none of them. Frames
// that arrive while the station waits for a confirmation are kept and handed
// out by nextFrame() in their order. An expired t1, a malformed APCI or a
// failed read or write closes the link for good: every later call fails at
// once without touching the connection.
class Iec104Link {
public:
    Iec104Link(connection::Connection& connection, tools::Logger* log, LinkSettings settings = {});

    // Counters back to 0 and timers cleared, for a new connection.
    void reset();

    // The next frame the session must look at: STARTDT/STOPDT acts and their
    // confirmations, I-frames and TESTFR acts (already answered). S-frames
    // and TESTFR confirmations are handled here.
    // NoData when the peer sent no frame at all (U, S or I) for timeoutSeconds
    // from the call or its last frame, whichever is later (0: one read
    // attempt), or once the monotonic clock reaches notAfterMs, a bound of
    // the caller's that frames do not move; BadNetworkConnection when the
    // link is closed.
    IEC10xException nextFrame(Frame& frame, FrameType104& type, int timeoutSeconds,
                              long long notAfterMs = kNoBound);
    static constexpr long long kNoBound = std::numeric_limits<long long>::max();

    // Sends an ASDU as an I-frame, first waiting while k frames are unconfirmed.
    IEC10xException sendAsdu(const unsigned char* asdu, int length);
    // From here on I-frames are held and go out together in one write at
    // releaseHeld(), so an answer of many frames costs one system call. Held
    // frames go out before any other frame and before the link reads or
    // waits for a confirmation (k): the peer gets the same frames in the
    // same order, with the same counters.
    void holdFrames() { holding = true; }
    // Sends what is held and stops holding.
    IEC10xException releaseHeld();
    IEC10xException sendU(FrameType104 type);
    // Serves the link while the session waits for something else (the data
    // base): frames that have arrived are taken without waiting (a TESTFR
    // act answered, confirmations counted, I-frames kept for the session),
    // then the timers are checked (S-frames after t2, TESTFR after t3, t1).
    // False when the link is closed.
    bool serveMeanwhile();
    // Confirms every received I-frame with an S-frame when any is unconfirmed.
    IEC10xException confirmReceived();

    // Where the line saying why the link closed goes, when the station
    // limits what its callers cause; the log otherwise.
    tools::PeerLines* lines = nullptr;

    int sendCounter() const { return ns; }
    int receiveCounter() const { return nr; }
    int unconfirmedSent() const;
    bool closed() const { return broken; }

private:
    // One frame, waiting at most waitMs for its first octets.
    IEC10xException readFrame(Frame& frame, int waitMs);
    // Link bookkeeping for a frame read; a frame for the session is kept.
    IEC10xException takeFrame(Frame& frame);
    // Reads exactly length octets, waiting at most until the monotonic clock
    // reaches deadlineMs; counts what came in got and, on failure, says why
    // it stopped.
    bool readFully(unsigned char* into, int length, long long deadlineMs, int& got, std::string& why);
    // What a failed read of the connection (its negative result) means.
    std::string lostConnection(int code);
    // Closes the link for good with one line saying why.
    IEC10xException close(const std::string& reason);
    // Link bookkeeping for a frame just read: true when the session must see it.
    IEC10xException take(const Frame& frame, FrameType104 type, bool& forSession);
    void takeAcknowledge(int peerReceiveCounter);
    IEC10xException checkTimers();
    IEC10xException write(const unsigned char* buf, int length);
    // The held frames in one write; t1 runs for each from then on.
    IEC10xException sendHeld();
    IEC10xException pollOnce();
    void logFrame(const std::string& label, const unsigned char* buf, int length);
    void callerLine(const std::string& kind, const std::string& text);

    connection::Connection& connection;
    tools::Logger* log;
    LinkSettings settings;
    int ns = 0;
    int nr = 0;
    int peerAck = 0;          // N(R) last received: our frames below it are confirmed
    int receivedUnconfirmed = 0;
    // Monotonic milliseconds of the clock seam.
    std::deque<long long> unconfirmedSendTimes;  // t1 for our I-frames, oldest first
    long long firstUnconfirmedReceived = 0;      // t2, while receivedUnconfirmed > 0
    std::optional<long long> testFrSent;         // t1 for our TESTFR act
    long long lastTraffic = 0;                   // t3
    long long lastReceived = 0;                  // the peer's last frame, for the session's silence
    bool broken = false;
    std::deque<std::pair<Frame, FrameType104>> kept;
    bool holding = false;
    Frame held;
    int heldFrames = 0;
};

}  // namespace iec10x
