#include "iec104session.h"

#include <algorithm>

#include "clock.h"

namespace iec10x {
namespace {

constexpr unsigned char NEGATIVE = 0x40;
constexpr unsigned char TEST = 0x80;

}  // namespace

Iec104Session::Iec104Session(Iec104Link& link, const IEC10x& codec, tools::Logger* log, Service service)
    : link(link), codec(codec), log(log), service(std::move(service)) {}

void Iec104Session::message(const std::string& text, tools::TypeMessage type) {
    if (log) log->SaveMessage("", text, type);
}

IEC10xException Iec104Session::handshakeFrame(Frame& frame, FrameType104& type, int timeoutSeconds) {
    const long deadline = tools::now() + timeoutSeconds;
    for (;;) {
        IEC10xException got = link.nextFrame(frame, type, static_cast<int>(std::max(0L, deadline - tools::now())));
        if (got != NoErrors || type != ft104ASDU) return got;
        early.push_back(std::move(frame));
    }
}

IEC10xException Iec104Session::initConnection() {
    Frame frame;
    FrameType104 type = ft104ASDU;
    // A client that opens with its own STARTDT act is answered, not asked again.
    IEC10xException waiting = handshakeFrame(frame, type, 0);
    if (waiting != NoErrors && waiting != NoData) return waiting;
    bool clientStarted = waiting == NoErrors && type == ft104StartDtActivation;
    if (!clientStarted) {
        IEC10xException sent = link.sendU(ft104StartDtActivation);
        if (sent != NoErrors) {
            message("Can not initialize connection with server. Handshake has been drop. Protocol exception: " +
                        sent.getMessage(), tools::MSG_ERROR);
            return IEC10xException(NoData);
        }
        IEC10xException answer = handshakeFrame(frame, type, readTimeoutSeconds);
        if (answer != NoErrors) return answer;
        if (type != ft104StartDtConfirm && type != ft104StartDtActivation) return IEC10xException(UnknownRequestType);
        clientStarted = type == ft104StartDtActivation;
    }
    if (clientStarted) {
        IEC10xException sent = link.sendU(ft104StartDtConfirm);
        if (sent != NoErrors) return sent;
    }
    message("Hand shake with the server was successful", tools::MSG_INFO);
    return IEC10xException(NoErrors);
}

IEC10xException Iec104Session::nextRequest(Frame& frame, FrameType104& type) {
    if (early.empty()) return link.nextFrame(frame, type, readTimeoutSeconds);
    frame = std::move(early.front());
    type = ft104ASDU;
    early.pop_front();
    return IEC10xException(NoErrors);
}

void Iec104Session::reject(const Frame& frame, RequestCause cause, const std::string& reason) {
    message(reason + ". Negative confirmation sent, cause " + std::to_string(cause), tools::MSG_ERROR);
    Frame asdu(frame.begin() + APCI_LENGTH, frame.end());
    asdu[2] = static_cast<unsigned char>((asdu[2] & TEST) | NEGATIVE | cause);
    link.sendAsdu(asdu.data(), static_cast<int>(asdu.size()));
}

void Iec104Session::serveAsdu(const Frame& frame) {
    const int length = static_cast<int>(frame.size()) - APCI_LENGTH;
    if (length < ASDU_HEADER) {
        message("Can not translate received packet. Protocol exception: " +
                    IEC10xException(BufferTooShort).getMessage(), tools::MSG_ERROR);
        return;
    }
    const int type = frame[APCI_LENGTH];
    const int cause = frame[APCI_LENGTH + 2] & 0x3F;
    if (!codec.checkASDU(frame.data(), APCI_LENGTH + 4)) {
        reject(frame, UNKNOWN_COMMON_ADDRESS, "Unknown common address");
        stop = true;
        message("Wrong ASDU number from server. Connection will be terminated", tools::MSG_ERROR);
        return;
    }
    if (!IEC10x::isServedRequest(type)) {
        reject(frame, UNKNOWN_TYPE, "Unknown type identification " + std::to_string(type));
    } else if (cause != ACTIVATION && type != SYNC_REQUEST) {
        // The private request has no causes of the standard to check.
        reject(frame, UNKNOWN_CAUSE, "Unknown cause of transmission " + std::to_string(cause));
    } else {
        ObjectList objects;
        IEC10xException decoded = codec.translate(frame.data(), APCI_LENGTH, length, objects);
        if (decoded != NoErrors) {
            message("Can not translate received packet. Protocol exception: " + decoded.getMessage(), tools::MSG_ERROR);
            return;
        }
        if (!objects.empty() && service) {
            IEC10xException served = service(static_cast<RequestType>(type), objects.front(), link);
            if (served == NoErrors) message("Responding procedure has been finished", tools::MSG_DEBUG);
        }
    }
    lastActivity = tools::now();
    // A request that got no I-frame answer is still confirmed.
    link.confirmReceived();
}

IEC10xException Iec104Session::run() {
    lastActivity = tools::now();
    stop = false;
    early.clear();
    tools::sleepSeconds(2);
    IEC10xException started = initConnection();
    if (started != NoErrors) {
        message("Can't init connection. Wrong answer. Client will be ignored. Reason: " + started.getMessage(),
                tools::MSG_ERROR);
        return started;
    }
    while (!stop) {
        message("----------------------", tools::MSG_INFO);
        Frame frame;
        FrameType104 type = ft104ASDU;
        IEC10xException got = nextRequest(frame, type);
        if (got != NoErrors) {
            if (got == NoData) message("Timeout. Can not read request packet.", tools::MSG_INFO);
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
                continue;
            case ft104StopDtActivation: link.sendU(ft104StopDtConfirm); return IEC10xException(NoErrors);
            case ft104TestFrActivation: break;
            case ft104StartDtActivation:
                message("Sending answer: ft104StartDtConfirm", tools::MSG_DEBUG);
                link.sendU(ft104StartDtConfirm);
                break;
            default: break;
        }
        if (tools::now() - lastActivity > idleLimitMinutes * 60L) {
            message("Timeout. No data request.", tools::MSG_ERROR);
            return IEC10xException(NoData);
        }
    }
    return IEC10xException(NoErrors);
}

}  // namespace iec10x
