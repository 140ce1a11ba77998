#pragma once

#include <cstdint>
#include <string>

#include "comconnection.h"
#include "lineecho.h"

namespace connection {

// A remote meter behind a modem driven by AT commands on a serial port:
// reset, echo off, dial the port's dial string, then a plain byte stream.
// It can also answer an incoming call. The line operations (sendStr,
// receiveStr, clearPort, simpleConnecting) are used by the web server's GSM
// page as well, which builds this class from the same sources.
class ModemConnection : public COMConnection {
public:
    KESTROVA_CONNECTION_NAME_OVERRIDES;
    KESTROVA_CONNECTION_OPEN_OVERRIDES;
    KESTROVA_CONNECTION_ANSWER_OVERRIDES;
    // The line settings, then the modem's set-up dialogue.
    void configure() override;
    using COMConnection::configure;

    // Writes the command with a carriage return ("+++" goes alone).
    void sendStr(int pause, std::string command);
    // The next non-empty line, without its end; "" when the modem fell silent.
    std::string receiveStr(int timeout);
    // That line as it may be printed or quoted: what may be the echo of the
    // dial string (a modem or converter that echoes) as '*', the modem's
    // result word as it is.
    const std::string& shownLine() const { return shownLine_; }
    void clearPort();
    // Opens the device and runs the set-up, without reset or dial.
    bool simpleConnecting();
    // Hangs up; the device stays open.
    void drop();
    // Finds a rate at which the modem answers and fixes the modem's rate.
    bool adaptiveSpeed();

private:
    int32_t commandPause = 180;
    int32_t replyWait = 2000;
    int32_t dialWait = 60000;
    std::string resetCommand = "ATZ";
    std::string dialCommand;
    std::string lastCommand;
    bool echoSeen = false;
    // What the line sends back of the dial string, and the last line received
    // as it may be shown.
    tools::LineEcho echo_;
    std::string shownLine_;

    // What was received in one receiveStr: every byte, the line's ends too.
    void received(const std::string& bytes);
    std::string readReply(const std::string& command);
    std::string readDialAnswer();
    bool reset();
    bool echoOff();
    bool dial();
    void hangUp();
};

}  // namespace connection
