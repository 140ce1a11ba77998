/*
 * Runs one IEC 60870-5-104 session, from the STARTDT exchange until the peer stops, goes silent,
 * uses up the idle limit, names a foreign common address or the link fails. The loop in run()
 * takes a frame from nextRequest(), strips it in serveAsdu() and has answer() check it; a good
 * request goes to the service, a bad one back through reject() as a mirrored negative
 * confirmation. I-frames that arrive during the handshake wait in a queue and are served first.
 * The time of the last accepted request is shared by the loop and the reads, so that neither
 * outlasts the idle limit.
 */
#include "iec104session.h"

#include <algorithm>

#include "clock/clock.h"

namespace iec10x {
namespace {

// Type, count and cause: the least of an ASDU a negative confirmation can answer.
constexpr std::size_t READABLE = 3;

// Log lines saved while one lives go to the file together, in one write.
class LinesHeld {
public:
    explicit LinesHeld(tools::Logger* log) : log(log) {
        if (log) log->holdLines();
    }
    // Runs on every way out of the scope, early returns included, so held lines are not left
    // behind. Copying is deleted because a second copy would release the lines twice.
    ~LinesHeld() {
        if (log) log->releaseLines();
    }
    LinesHeld(const LinesHeld&) = delete;
    LinesHeld& operator=(const LinesHeld&) = delete;

private:
    tools::Logger* log;
};

}  // namespace

Iec104Session::Iec104Session(Iec104Link& link, const IEC10x& codec, tools::Logger* log, Service service)
    : link(link), codec(codec), log(log), service(std::move(service)) {}

void Iec104Session::message(const std::string& text, tools::TypeMessage type) {
    // The text as it is: the by-value form would copy it for every line.
    if (log) log->SaveMessage("", text.c_str(), type);
}

void Iec104Session::callerLine(const std::string& kind, const std::string& text, tools::TypeMessage type) {
    if (lines) {
        lines->write(kind, "", text, type);
    } else {
        message(text, type);
    }
}

IEC10xException Iec104Session::handshakeFrame(Frame& frame, FrameType104& type, int timeoutSeconds) {
    // The deadline is fixed once, so I-frames that keep arriving can't stretch the wait for the
    // U-frame.
    const long long deadline = tools::elapsedMs() + timeoutSeconds * 1000LL;
    for (;;) {
        const long long left = std::max(0LL, deadline - tools::elapsedMs());
        // Milliseconds are rounded up to whole seconds: 1 ms left waits 1 second, and 0 left stays
        // 0, a look at what has already arrived.
        IEC10xException got = link.nextFrame(frame, type, static_cast<int>((left + 999) / 1000));
        if (got != NoErrors || type != ft104ASDU) return got;
        early.push_back(std::move(frame));
    }
}

IEC10xException Iec104Session::initConnection() {
    Frame frame;
    FrameType104 type = ft104ASDU;
    // A client that opens with its own STARTDT act is answered, not asked again.
    IEC10xException waiting = handshakeFrame(frame, type, 0);
    // NoData here only means that the client has not spoken first; any other failure ends the
    // handshake.
    if (waiting != NoErrors && waiting != NoData) return waiting;
    bool clientStarted = waiting == NoErrors && type == ft104StartDtActivation;
    if (!clientStarted) {
        IEC10xException sent = link.sendU(ft104StartDtActivation);
        if (sent != NoErrors) {
            const std::string dropped =
                "Can not initialize connection with server. Handshake has been drop. Protocol exception: ";
            callerLine(dropped, dropped + sent.getMessage(), tools::MSG_ERROR);
            return IEC10xException(NoData);
        }
        IEC10xException answer = handshakeFrame(frame, type, readTimeoutSeconds);
        if (answer != NoErrors) return answer;
        if (type != ft104StartDtConfirm && type != ft104StartDtActivation) return IEC10xException(UnknownRequestType);
        // Both sides may open at the same moment: an activation received in place of the
        // confirmation is accepted and then confirmed below.
        clientStarted = type == ft104StartDtActivation;
    }
    if (clientStarted) {
        IEC10xException sent = link.sendU(ft104StartDtConfirm);
        if (sent != NoErrors) return sent;
    }
    callerLine("Hand shake", "Hand shake with the server was successful", tools::MSG_INFO);
    return IEC10xException(NoErrors);
}

IEC10xException Iec104Session::nextRequest(Frame& frame, FrameType104& type) {
    // The read is also bounded by the idle limit, so a silent peer can't hold the session past it.
    if (early.empty()) return link.nextFrame(frame, type, readTimeoutSeconds, idleEndsAt());
    frame = std::move(early.front());
    type = ft104ASDU;
    early.pop_front();
    return IEC10xException(NoErrors);
}

Frame Iec104Session::negativeOf(const Frame& asdu, RequestCause cause) const {
    // Works on a copy, since the cause octet of the request as received is still needed at the
    // end. The caller guarantees at least three octets.
    Frame answer(asdu);
    // A broadcast is refused from this station's own address, as it is answered.
    const bool ownAddress = answer.size() < ASDU_HEADER || IEC10x::isGlobalAddress(answer.data());
    // Done after ownAddress is worked out: once padded, a cut header could no longer be told from
    // a whole one.
    if (answer.size() < ASDU_HEADER) answer.resize(ASDU_HEADER, 0);
    if (ownAddress) {
        // The frame carries the two address octets in the opposite order to commonAddress().
        answer[4] = codec.commonAddress()[1];
        answer[5] = codec.commonAddress()[0];
    }
    if (IEC10x::isServedRequest(answer[0])) {
        answer[1] = 1;
        answer.resize(ASDU_HEADER + IEC10x::objectSize(answer[0]), 0);
    }
    // Only T survives from the old cause octet. With the standard's values, a test activation 0x86
    // refused with cause 7 becomes 0xC7.
    answer[2] = static_cast<unsigned char>((asdu[2] & CAUSE_TEST) | CAUSE_NEGATIVE | cause);
    return answer;
}

void Iec104Session::reject(const Frame& asdu, RequestCause cause, const std::string& reason) {
    message(reason + ". Negative confirmation sent, cause " + std::to_string(cause), tools::MSG_ERROR);
    const Frame answer = negativeOf(asdu, cause);
    link.sendAsdu(answer.data(), static_cast<int>(answer.size()));
}

// The order of checks picks the cause reported: address, type, P/N, cause, then content. A refused
// request also returns true and so renews the idle limit; only an unreadable one or one for
// another address does not.
bool Iec104Session::answer(const Frame& asdu) {
    if (asdu.size() < READABLE) {
        message("Can not translate received packet. Protocol exception: " +
                    IEC10xException(BufferTooShort).getMessage() + " (" + std::to_string(asdu.size()) +
                    " octets of ASDU)", tools::MSG_ERROR);
        return false;
    }
    const int type = asdu[0];
    // The address is compared only when the header is whole; a shorter request goes on to the
    // checks below.
    if (asdu.size() >= ASDU_HEADER && !codec.addressedHere(asdu.data())) {
        reject(asdu, UNKNOWN_COMMON_ADDRESS, "Unknown common address");
        stop = true;
        callerLine("Wrong ASDU number", "Wrong ASDU number from server. Connection will be terminated",
                   tools::MSG_ERROR);
        return false;
    }
    if (!IEC10x::isServedRequest(type)) {
        reject(asdu, UNKNOWN_TYPE, "Unknown type identification " + std::to_string(type));
        return true;
    }
    // P/N belongs to confirmations: a request that carries it asks for nothing the station knows.
    if (asdu[2] & CAUSE_NEGATIVE) {
        reject(asdu, UNKNOWN_CAUSE, "P/N bit set in a request of type " + std::to_string(type));
        return true;
    }
    const int cause = asdu[2] & CAUSE_MASK;
    if (cause != ACTIVATION && type != SYNC_REQUEST) {
        // The private request has no causes of the standard to check.
        reject(asdu, UNKNOWN_CAUSE, "Unknown cause of transmission " + std::to_string(cause));
        return true;
    }
    ObjectList objects;
    IEC10xException decoded = codec.translate(asdu.data(), 0, static_cast<int>(asdu.size()), objects);
    if (decoded != NoErrors) {
        reject(asdu, ACTIVATION_CON, "Can not translate received packet. Protocol exception: " + decoded.getMessage());
        return true;
    }
    if (service) {
        const bool test = (asdu[2] & CAUSE_TEST) != 0;
        IEC10xException served = service(static_cast<RequestType>(type), objects.front(), test, link);
        if (served == NoErrors && log && log->getLogLevel() >= tools::LEVEL_DEBUG)
            message("Responding procedure has been finished", tools::MSG_DEBUG);
        // Other failures of the service get no negative confirmation; run() looks at the link
        // afterwards.
        if (served == CantAccessDataBase || served == Refused) reject(asdu, ACTIVATION_CON, served.getMessage());
    }
    return true;
}

// The limit passed is one exceeded.
long long Iec104Session::idleEndsAt() const { return lastActivity + idleLimitMinutes * 60000LL + 1; }

bool Iec104Session::idleTooLong() const { return tools::elapsedMs() >= idleEndsAt(); }

IEC10xException Iec104Session::idleEnded() {
    callerLine("Timeout. No data request.", "Timeout. No data request.", tools::MSG_ERROR);
    return IEC10xException(NoData);
}

void Iec104Session::serveAsdu(const Frame& frame) {
    // The time is taken after the answer, so a slow service doesn't use up the peer's idle limit.
    if (answer(Frame(frame.begin() + APCI_LENGTH, frame.end()))) lastActivity = tools::elapsedMs();
    // Confirmed at once, whether an I-frame answered it or not: the peer's t1 runs meanwhile.
    link.confirmReceived();
}

IEC10xException Iec104Session::run() {
    // The idle limit runs from here, so the pause and the handshake count towards it. Clearing the
    // queue keeps frames of an earlier run from being served in this one.
    lastActivity = tools::elapsedMs();
    stop = false;
    early.clear();
    tools::sleepSeconds(2);
    IEC10xException started = initConnection();
    if (started != NoErrors) {
        const std::string ignored = "Can't init connection. Wrong answer. Client will be ignored. Reason: ";
        callerLine(ignored, ignored + started.getMessage(), tools::MSG_ERROR);
        return started;
    }
    while (!stop) {
        // The line opening a request and the lines of serving it go to the
        // file in one write when it is answered (or the session ends).
        LinesHeld lines(log);
        message("----------------------", tools::MSG_INFO);
        Frame frame;
        FrameType104 type = ft104ASDU;
        IEC10xException got = nextRequest(frame, type);
        // Checked before plain silence, because both come back as NoData and only the clock tells
        // them apart.
        if (got == NoData && idleTooLong()) return idleEnded();
        if (got != NoErrors) {
            if (got == NoData)
                callerLine("Timeout. Can not read request packet.", "Timeout. Can not read request packet.",
                           tools::MSG_INFO);
            link.reset();
            return got;
        }
        switch (type) {
            case ft104ASDU:
                serveAsdu(frame);
                // A link closed while answering ends the session at once.
                if (link.closed()) {
                    link.reset();
                    return IEC10xException(BadNetworkConnection);
                }
                break;
            case ft104StopDtActivation: link.sendU(ft104StopDtConfirm); return IEC10xException(NoErrors);
            case ft104TestFrActivation: break;
            case ft104StartDtActivation:
                message("Sending answer: ft104StartDtConfirm", tools::MSG_DEBUG);
                link.sendU(ft104StartDtConfirm);
                break;
            default: break;
        }
        // Skipped after an ASDU, even a refused one.
        if (type != ft104ASDU && whileIdle) whileIdle();
        // Whatever frames the two sides exchange meanwhile.
        if (idleTooLong()) return idleEnded();
    }
    // Reached only when answer() has set stop over a foreign common address.
    return IEC10xException(NoErrors);
}

}  // namespace iec10x
