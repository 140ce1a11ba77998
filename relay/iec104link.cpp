/*
 * Runs the transport rules of IEC 104 over one connection: it cuts the incoming octets into
 * frames, numbers and confirms I-frames, and watches the timers. Reading goes from pollOnce()
 * through readFrame() and takeFrame() to take(), and what the session must see waits in kept until
 * nextFrame() hands it out. Sending ends in write() or sendHeld(), which close the link when the
 * connection takes fewer octets than given. No thread works here: the timers are checked while a
 * caller is in nextFrame(), serveMeanwhile() or a sendAsdu() waiting at the window. After close()
 * a new connection needs reset().
 */
#include "iec104link.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clock/clock.h"
#include "secretmask.h"

namespace iec10x {
namespace {

const std::string kCannotReceive = "[IEC104::recieve()] Can not receive data from server: ";

// Words the reason for a frame that stopped part way. expected is 0 when the length octet itself
// is missing, since the full size is then unknown; otherwise both counts include the two header
// octets.
std::string cutShort(int got, int expected, const std::string& why) {
    const std::string after = expected == 0 ? "its first octet"
                                            : std::to_string(got) + " of " + std::to_string(expected) + " octets";
    return kCannotReceive + "frame cut short after " + after + ", then " + why;
}

}  // namespace

Iec104Link::Iec104Link(connection::Connection& connection, tools::Logger* log, LinkSettings settings)
    : connection(connection), log(log), settings(settings) {
    reset();
}

void Iec104Link::reset() {
    ns = nr = peerAck = receivedUnconfirmed = 0;
    firstUnconfirmedReceived = 0;
    testFrSent.reset();
    unconfirmedSendTimes.clear();
    lastTraffic = lastReceived = tools::elapsedMs();
    broken = false;
    kept.clear();
    holding = false;
    held.clear();
    heldFrames = 0;
}

// Adding the modulus before taking the remainder keeps the difference positive across the wrap: ns
// 2 with peerAck 32767 gives 3. Held frames count too, as ns moves on when they are queued.
int Iec104Link::unconfirmedSent() const { return (ns - peerAck + SEQUENCE_MODULO) % SEQUENCE_MODULO; }

void Iec104Link::logFrame(const std::string& label, const unsigned char* buf, int length) {
    // Frames are dumped at the debug level only: below it no text is made.
    if (!log || log->getLogLevel() < tools::LEVEL_DEBUG) return;
    std::string arrow = label == "Sending" ? ">> " : "<< ";
    tools::logHexDump(log, "", label + "(" + std::to_string(length) + ")" + arrow, buf, static_cast<std::size_t>(length));
}

void Iec104Link::callerLine(const std::string& kind, const std::string& text) {
    if (lines) {
        lines->write(kind, "", text, tools::MSG_ERROR);
    } else if (log) {
        log->SaveMessage("", text, tools::MSG_ERROR);
    }
}

// Frames received but not yet handed out are dropped together with those still held. The
// connection itself is not shut here: broken just stops this object from using it.
IEC10xException Iec104Link::close(const std::string& reason) {
    broken = true;
    kept.clear();
    held.clear();
    heldFrames = 0;
    callerLine("link closed", reason);
    return IEC10xException(BadNetworkConnection);
}

std::string Iec104Link::lostConnection(int code) {
    std::string why = code == -ENOTCONN ? "the peer closed the connection"
                      : code < -1      ? "the connection failed: " + std::string(std::strerror(-code))
                                       : "the connection failed (code " + std::to_string(code) + ")";
    const std::string error = connection.getLastError();
    if (error != "none") why += ", connection error: " + error;
    return why;
}

bool Iec104Link::readFully(unsigned char* into, int length, long long deadlineMs, int& got, std::string& why) {
    // got stays valid on failure, for cutShort(). The deadline is looked at after a read that left
    // the octets incomplete, so one attempt is made even when it has passed, and the wait can
    // overrun it by one attempt.
    for (got = 0; got < length;) {
        int read = connection.receive(settings.pollMs, into + got, length - got);
        if (read < 0) {
            why = lostConnection(read);
            return false;
        }
        got += read;
        if (got < length && tools::elapsedMs() >= deadlineMs) {
            why = "nothing more within t1 (" + std::to_string(settings.t1) + " s)";
            return false;
        }
    }
    return true;
}

IEC10xException Iec104Link::readFrame(Frame& frame, int waitMs) {
    unsigned char header[2] = {0, 0};
    // Two octets are asked for, but a stream may deliver just one; the length octet is then read
    // on its own. With no octet taken the frame boundary is intact, so silence here is no error.
    int got = connection.receive(waitMs, header, 2);
    if (got == 0) return IEC10xException(NoData);
    if (got < 0) return close(kCannotReceive + lostConnection(got));
    // The rest of a frame begun must follow within t1.
    const long long deadline = tools::elapsedMs() + settings.t1 * 1000LL;
    int more = 0;
    std::string why;
    if (got == 1 && !readFully(header + 1, 1, deadline, more, why)) return close(cutShort(1, 0, why));
    if (header[0] != 0x68) {
        char text[96];
        std::snprintf(text, sizeof text, "Malformed APCI: start octet %02X instead of 68. Connection will be closed",
                      header[0]);
        return close(text);
    }
    const int length = header[1];
    // The length octet counts what follows it: at least the 4 control octets, at most 253, which
    // with the two header octets makes the 255 of MAX_APDU.
    if (length < 4 || length > MAX_APDU - 2) {
        return close("Malformed APCI: length " + std::to_string(length) +
                     " outside 4..253. Connection will be closed");
    }
    frame.assign(header, header + 2);
    frame.resize(2 + length);
    if (!readFully(frame.data() + 2, length, deadline, more, why)) return close(cutShort(2 + more, 2 + length, why));
    logFrame("Received", frame.data(), static_cast<int>(frame.size()));
    lastTraffic = lastReceived = tools::elapsedMs();
    return IEC10xException(NoErrors);
}

void Iec104Link::takeAcknowledge(int peerReceiveCounter) {
    int outstanding = unconfirmedSent();
    // Across the wrap: with peerAck 32766 and ns 1, three frames are outstanding. N(R)=0 confirms
    // two and leaves one; N(R)=5 would confirm seven, more than three, and changes nothing.
    int confirmed = (peerReceiveCounter - peerAck + SEQUENCE_MODULO) % SEQUENCE_MODULO;
    if (confirmed > outstanding) return;  // confirms frames never sent: ignore
    // unconfirmedSendTimes has one entry for each outstanding frame already sent. Held frames have
    // none yet, which is why sendHeld() runs before a read: otherwise confirmed could exceed the
    // entries there are to erase.
    peerAck = peerReceiveCounter;
    // t1 runs on from the send time of the oldest frame still unconfirmed.
    unconfirmedSendTimes.erase(unconfirmedSendTimes.begin(), unconfirmedSendTimes.begin() + confirmed);
}

IEC10xException Iec104Link::take(const Frame& frame, FrameType104 type, bool& forSession) {
    forSession = false;
    switch (type) {
        case ft104ASDU:
            takeAcknowledge(sequenceAt(frame.data(), 4));
            nr = (nr + 1) % SEQUENCE_MODULO;
            if (receivedUnconfirmed++ == 0) firstUnconfirmedReceived = tools::elapsedMs();
            forSession = true;
            if (receivedUnconfirmed >= settings.w) return confirmReceived();
            return IEC10xException(NoErrors);
        case ft104Confirm: takeAcknowledge(sequenceAt(frame.data(), 4)); return IEC10xException(NoErrors);
        case ft104TestFrActivation:
            // Answered here; the session sees it only to notice an idle peer.
            forSession = true;
            return sendU(ft104TestFrConfirm);
        case ft104TestFrConfirm: testFrSent.reset(); return IEC10xException(NoErrors);
        default: forSession = true; return IEC10xException(NoErrors);
    }
}

IEC10xException Iec104Link::checkTimers() {
    const long long now = tools::elapsedMs();
    const long long t1 = settings.t1 * 1000LL;
    if (!unconfirmedSendTimes.empty() && now - unconfirmedSendTimes.front() >= t1) {
        return close("No confirmation within t1. Connection will be closed. Unconfirmed: I-frames N(S)=" +
                     std::to_string(peerAck) + ".." + std::to_string((ns + SEQUENCE_MODULO - 1) % SEQUENCE_MODULO));
    }
    if (testFrSent && now - *testFrSent >= t1) {
        return close("No confirmation within t1. Connection will be closed. Unconfirmed: ft104TestFrActivation");
    }
    if (receivedUnconfirmed > 0 && now - firstUnconfirmedReceived >= settings.t2 * 1000LL) {
        IEC10xException sent = confirmReceived();
        if (sent != NoErrors) return sent;
    }
    // While a TESTFR act is open no second one is sent; its confirmation or t1 ends that state.
    // sendU() renews lastTraffic, so the next test is at least a full t3 away.
    if (!testFrSent && now - lastTraffic >= settings.t3 * 1000LL) {
        IEC10xException sent = sendU(ft104TestFrActivation);
        if (sent != NoErrors) return sent;
        testFrSent = now;
    }
    return IEC10xException(NoErrors);
}

// One read attempt of at most pollMs; a frame for the session is kept.
IEC10xException Iec104Link::pollOnce() {
    // Held frames leave before the read: the peer cannot confirm what it has not been sent, so a
    // wait at a full window could go on without end.
    IEC10xException sent = sendHeld();
    if (sent != NoErrors) return sent;
    Frame frame;
    IEC10xException read = readFrame(frame, settings.pollMs);
    if (read == NoData) return checkTimers();
    if (read != NoErrors) return read;
    IEC10xException taken = takeFrame(frame);
    if (taken != NoErrors) return taken;
    return checkTimers();
}

IEC10xException Iec104Link::takeFrame(Frame& frame) {
    FrameType104 type = ft104ASDU;
    if (getFrameType(frame.data(), static_cast<int>(frame.size()), type) != NoErrors) {
        callerLine("Unknown frame ignored", "Unknown frame ignored");
        return IEC10xException(NoErrors);
    }
    bool forSession = false;
    IEC10xException taken = take(frame, type, forSession);
    if (forSession) kept.emplace_back(std::move(frame), type);
    return taken;
}

bool Iec104Link::serveMeanwhile() {
    // At most w frames are taken in one call, so a peer that keeps sending does not hold up the
    // caller's own work. The loop ends early on an empty connection or a closed link, and broken
    // tells the two apart.
    if (broken || sendHeld() != NoErrors) return false;
    // Whatever has arrived, without waiting: the caller's pause is the wait.
    for (int frames = 0; frames < settings.w; ++frames) {
        Frame frame;
        if (readFrame(frame, 0) != NoErrors || takeFrame(frame) != NoErrors) break;
    }
    if (!broken) checkTimers();
    return !broken;
}

IEC10xException Iec104Link::nextFrame(Frame& frame, FrameType104& type, int timeoutSeconds, long long notAfterMs) {
    const long long called = tools::elapsedMs();
    // At least one read, so a frame already waiting is seen even with no time-out.
    for (bool first = true; kept.empty(); first = false) {
        // Silence counts from the peer's last frame of any format: one that
        // answers test frames or confirms is there though it asks nothing.
        const long long now = tools::elapsedMs();
        // Example: a time-out of 30 s, a call at 100 s and an S-frame at 120 s give NoData from
        // 150 s on, unless notAfterMs comes first.
        if (!first && (now >= std::max(called, lastReceived) + timeoutSeconds * 1000LL || now >= notAfterMs))
            return IEC10xException(NoData);
        IEC10xException polled = pollOnce();
        if (polled != NoErrors) return polled;
    }
    frame = std::move(kept.front().first);
    type = kept.front().second;
    kept.pop_front();
    if (log && log->getLogLevel() >= tools::LEVEL_DEBUG)
        log->SaveMessage("", "Received packet with type: " + getFrameTypeStr(type), tools::MSG_DEBUG);
    return IEC10xException(NoErrors);
}

IEC10xException Iec104Link::write(const unsigned char* buf, int length) {
    IEC10xException sent = sendHeld();
    if (sent != NoErrors) return sent;
    logFrame("Sending", buf, length);
    if (connection.send(0, const_cast<unsigned char*>(buf), length) != length) {
        return close("Can not send data throw socket. Connection will be closed");
    }
    lastTraffic = tools::elapsedMs();
    return IEC10xException(NoErrors);
}

IEC10xException Iec104Link::sendHeld() {
    if (broken) return IEC10xException(BadNetworkConnection);
    if (held.empty()) return IEC10xException(NoErrors);
    const int length = static_cast<int>(held.size());
    // Sent straight on the connection: write() calls this method first, so going through it would
    // recurse without end.
    if (connection.send(0, held.data(), length) != length) {
        return close("Can not send data throw socket. Connection will be closed");
    }
    lastTraffic = tools::elapsedMs();
    // One time is added for each frame of the block, all the same, so that takeAcknowledge() can
    // erase by count.
    unconfirmedSendTimes.insert(unconfirmedSendTimes.end(), heldFrames, lastTraffic);
    held.clear();
    heldFrames = 0;
    return IEC10xException(NoErrors);
}

IEC10xException Iec104Link::releaseHeld() {
    holding = false;
    return sendHeld();
}

IEC10xException Iec104Link::sendU(FrameType104 type) {
    unsigned char buf[APCI_LENGTH];
    MeakeShortPack(buf, type);
    return write(buf, APCI_LENGTH);
}

IEC10xException Iec104Link::confirmReceived() {
    if (receivedUnconfirmed == 0) return IEC10xException(NoErrors);
    unsigned char buf[APCI_LENGTH];
    makeConfirmPack(buf, nr);
    receivedUnconfirmed = 0;
    firstUnconfirmedReceived = 0;
    return write(buf, APCI_LENGTH);
}

IEC10xException Iec104Link::sendAsdu(const unsigned char* asdu, int length) {
    if (length < 1 || length > MAX_APDU - APCI_LENGTH) return IEC10xException(MakePackError);
    if (broken) return IEC10xException(BadNetworkConnection);
    // Held frames count against k as well, so a long held answer leaves in blocks of at most k
    // frames. I-frames that arrive during the wait are queued in kept, and a peer that confirms
    // nothing ends it through t1.
    while (unconfirmedSent() >= settings.k) {
        IEC10xException polled = pollOnce();
        if (polled != NoErrors) return polled;
    }
    // at is where this frame starts in the held block: with one 20-octet frame held, the next
    // header is written from offset 20. Without holding, the frame is built alone and starts at 0.
    const std::size_t at = holding ? held.size() : 0;
    Frame single;
    Frame& frame = holding ? held : single;
    frame.resize(at + APCI_LENGTH + length);
    writeIHeader(frame.data() + at, length, ns, nr);
    std::copy(asdu, asdu + length, frame.begin() + static_cast<std::ptrdiff_t>(at + APCI_LENGTH));
    if (holding) {
        logFrame("Sending", frame.data() + at, APCI_LENGTH + length);
        ++heldFrames;
    } else {
        IEC10xException sent = write(frame.data(), static_cast<int>(frame.size()));
        if (sent != NoErrors) return sent;
        unconfirmedSendTimes.push_back(tools::elapsedMs());
    }
    // The frame carries N(R): every received I-frame is now confirmed (a
    // held one goes out before anything is read).
    receivedUnconfirmed = 0;
    firstUnconfirmedReceived = 0;
    ns = (ns + 1) % SEQUENCE_MODULO;
    return IEC10xException(NoErrors);
}

}  // namespace iec10x
