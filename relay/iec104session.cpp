#include "iec104session.h"

#include "clock.h"

namespace iec10x {

Iec104Session::Iec104Session(Iec104Link& link, const IEC10x& codec, tools::Logger* log, Service service)
    : link(link), codec(codec), log(log), service(std::move(service)) {}

void Iec104Session::message(const std::string& text, tools::TypeMessage type) {
    if (log) log->SaveMessage("", text, type);
}

IEC10xException Iec104Session::initConnection() {
    Frame frame;
    FrameType104 type = ft104ASDU;
    // A client that opens with its own STARTDT act is answered, not asked again.
    IEC10xException waiting = link.nextFrame(frame, type, 0);
    bool clientStarted = waiting == NoErrors && type == ft104StartDtActivation;
    if (!clientStarted) {
        IEC10xException sent = link.sendU(ft104StartDtActivation);
        if (sent != NoErrors) {
            message("Can not initialize connection with server. Handshake has been drop. Protocol exception: " +
                        sent.getMessage(), tools::MSG_ERROR);
            return IEC10xException(NoData);
        }
        IEC10xException answer = link.nextFrame(frame, type, readTimeoutMs);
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

void Iec104Session::serveAsdu(const Frame& frame) {
    ObjectList objects;
    IEC10xException decoded = codec.translate(frame.data(), APCI_LENGTH, static_cast<int>(frame.size()) - APCI_LENGTH, objects);
    if (decoded != NoErrors) {
        message("Can not translate received packet. Protocol exception: " + decoded.getMessage(), tools::MSG_ERROR);
        return;
    }
    if (!codec.checkASDU(frame.data(), 10)) {
        stop = true;
        message("Wrong ASDU number from server. Connection will be terminated", tools::MSG_ERROR);
        return;
    }
    if (!objects.empty() && service) {
        IEC10xException served = service(static_cast<RequestType>(frame[APCI_LENGTH]), objects.front(), link);
        if (served == NoErrors) message("Responding procedure has been finished", tools::MSG_DEBUG);
    }
    lastActivity = tools::now();
    // A request that got no I-frame answer is still confirmed.
    link.confirmReceived();
}

IEC10xException Iec104Session::run() {
    lastActivity = tools::now();
    stop = false;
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
        IEC10xException got = link.nextFrame(frame, type, readTimeoutMs);
        if (got != NoErrors) {
            if (got == NoData) message("Timeout. Can not read request packet.", tools::MSG_INFO);
            link.reset();
            return got;
        }
        switch (type) {
            case ft104ASDU: serveAsdu(frame); continue;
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
