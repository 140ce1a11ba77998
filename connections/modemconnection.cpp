#include "modemconnection.h"

#include <termios.h>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "clock/clock.h"
#include "seriallines.h"

namespace connection {
namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool isOk(const std::string& reply) { return reply == "OK" || reply == "0"; }

// The dial string as the port row holds it: the field up to its first NUL.
std::string dialString(const Ports& port) {
    return std::string(port.modemstr, strnlen(port.modemstr, sizeof port.modemstr));
}

// The dial string goes to the modem as it is, so a line end inside it would
// let the row chain further commands after the dial.
bool isOneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

// How long the modem's result word at `from` is; 0 for none. The modem
// composes it after the echo of its command, so it is none of the echo,
// unless the dial string holds the same text.
std::size_t resultWordAt(const std::string& bytes, std::size_t from, const std::string& dialCommand) {
    static const char* const kWords[] = {"OK", "CONNECT", "RING", "NO CARRIER", "ERROR", "NO DIALTONE", "BUSY",
                                         "NO ANSWER"};
    for (const char* word : kWords) {
        const std::size_t length = std::strlen(word);
        if (bytes.compare(from, length, word) == 0 && dialCommand.find(word) == std::string::npos) return length;
    }
    return 0;
}

}  // namespace

std::string ModemConnection::getDescriptions() {
    return "ModemConnection - base type of connection to connect through the COM-port";
}

std::string ModemConnection::getName() { return "Modem"; }

std::string ModemConnection::getVersion() { return "1.0.7"; }

void ModemConnection::sendStr(int pause, std::string command) {
    std::cout << "sendStr = " << tools::maskSecrets(command, {dialCommand}) << std::endl;
    lastCommand = command;
    if (command != "+++") command += '\r';
    auto* bytes = reinterpret_cast<unsigned char*>(command.data());
    // The longest a command's answer is read for is the dial's.
    echo_.sent(bytes, command.size(), tools::LineEcho::answerWithin(dialWait + replyWait),
               tools::maskOf(bytes, command.size(), dialCommand));
    send(pause, bytes, static_cast<int>(command.size()));
}

std::string ModemConnection::receiveStr(int timeout) {
    echoSeen = false;
    std::string line;
    std::string bytes;
    for (;;) {
        unsigned char byte = 0;
        if (receive(timeout, &byte, 1) != 1) {
            received(bytes);
            shownLine_.clear();
            lastError = "ModemConnection TimeOUT";
            std::cout << lastError << std::endl;
            return "";
        }
        bytes += static_cast<char>(byte);
        if (byte == '\r' || byte == '\n') {
            if (line.empty()) continue;
            received(bytes);
            std::cout << "reseiveStr = " << shownLine_ << " len=" << line.size() << std::endl;
            echoSeen = line == lastCommand;
            return line;
        }
        if (byte != 0) line += static_cast<char>(byte);
    }
}

void ModemConnection::received(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::string shown = tools::textDumpHiding("", data, bytes.size(), echo_.in(data, bytes.size()));
    const std::size_t start = std::min(bytes.find_first_not_of(std::string("\r\n\0", 3)), bytes.size());
    const std::size_t word = resultWordAt(bytes, start, dialCommand);
    shown.replace(start, word, bytes, start, word);
    shownLine_.clear();
    for (std::size_t k = 0; k < shown.size(); ++k) {
        if (bytes[k] != 0 && bytes[k] != '\r' && bytes[k] != '\n') shownLine_ += shown[k];
    }
}

void ModemConnection::clearPort() { discardInput(); }

bool ModemConnection::simpleConnecting() { return COMConnection::connecting(); }

void ModemConnection::configure() {
    std::cout << "ModemConnection rsspeed: " << port.rsspeed << std::endl;
    COMConnection::configure();
    std::cout << "ModemConnection::configure()" << std::endl;
    resetCommand = "ATZ";
    dialCommand = dialString(port);
    commandPause = port.writetm >= 200 ? port.writetm : 180;
    replyWait = 2000;
    dialWait = 60000;

    sendStr(commandPause, "AT");
    std::string reply = receiveStr(1000);
    if (echoSeen) {
        sendStr(commandPause, "ATE0V1");
        receiveStr(1000);
        sendStr(commandPause, "AT&W");
        receiveStr(1000);
    }
    if (reply != "OK" && !adaptiveSpeed()) {
        COMConnection::configure();
        drop();
    }
}

bool ModemConnection::adaptiveSpeed() {
    std::cout << "adaptiveSpeed" << std::endl;
    for (int rate : lineRates()) {
        configure(rate);
        sendStr(commandPause, "AT");
        if (receiveStr(1000) != "OK") continue;
        sendStr(commandPause, "AT+IPR=0");
        if (receiveStr(1000) == "ERROR") {
            sendStr(commandPause, "AT+IPR=" + std::to_string(port.rsspeed));
            if (receiveStr(1000) != "OK") return false;
            // The modem now listens at the row's rate only: follow it, or
            // every later command would go out at a rate it no longer hears.
            configure(port.rsspeed);
        }
        sendStr(commandPause, "AT&W");
        return receiveStr(1000) == "OK";
    }
    return false;
}

std::string ModemConnection::readReply(const std::string& command) {
    std::string reply = receiveStr(replyWait);
    if (reply == command || reply.empty()) {
        reply = receiveStr(replyWait);
        if (reply.empty()) reply = receiveStr(replyWait);
    }
    return reply;
}

std::string ModemConnection::readDialAnswer() {
    std::string answer = receiveStr(dialWait);
    return answer.empty() ? receiveStr(replyWait) : answer;
}

bool ModemConnection::connecting() {
    if (getConnectionStatus() == 1) return true;
    if (!isOneLine(dialString(port))) {
        lastError = "ModemConnection dial string is not one line";
        std::cout << lastError << std::endl;
        return false;
    }
    if (!COMConnection::connecting()) {
        lastError = "error connect to com port (" + lastError + ")";
        std::cout << lastError << std::endl;
        return false;
    }
    status = 4;
    std::cout << "ModemConnection::connecting()" << std::endl;
    clearPort();
    return reset() && echoOff() && dial();
}

bool ModemConnection::reset() {
    sendStr(commandPause, resetCommand);
    std::string reply = readReply(resetCommand);
    const std::string shown = shownLine_;
    std::cout << "s1=" << shown << std::endl;
    if (startsWith(reply, "ERROR")) {
        sendStr(commandPause, resetCommand);
        readReply(resetCommand);
        std::cout << "s_err=" << shownLine_ << std::endl;
    }
    if (startsWith(reply, "OK") || startsWith(reply, "0")) return true;
    lastError = "ATZ - ERROR " + (reply.empty() ? std::string("(not answer)") : shown);
    return false;
}

bool ModemConnection::echoOff() {
    std::string reply;
    for (int attempt = 0; attempt < 2; ++attempt) {
        sendStr(commandPause, "ATE0V1");
        reply = receiveStr(replyWait);
        std::cout << shownLine_ << std::endl;
        if (reply == "ATE0V1") {
            reply = receiveStr(replyWait);
            if (reply.empty()) reply = receiveStr(replyWait);
        }
        if (isOk(reply)) return true;
    }
    lastError = "ATE0V1 - ERROR " + shownLine_;
    return false;
}

bool ModemConnection::dial() {
    std::string answer;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) {
            std::cout << "sleep 20 sek" << std::endl;
            tools::sleepSeconds(20);
        }
        sendStr(commandPause, dialCommand);
        answer = readDialAnswer();
        if (startsWith(answer, "OK") || startsWith(answer, "0")) answer = readDialAnswer();
        if (answer.empty()) {
            lastError = "Try next cycle ...";
        } else if (startsWith(answer, "CONNECT") || startsWith(answer, "1")) {
            lastError = shownLine_;
            clearPort();
            tools::sleepSeconds(2);
            status = 1;
            return true;
        }
    }
    // BUSY, NO CARRIER and NO DIALTONE call for different remedies.
    lastError = "Can't connect ... " + (answer.empty() ? std::string("(not answer)") : shownLine_);
    return false;
}

int ModemConnection::getConnectionStatus() {
    if (status != 1) return status;
    bool present = true;
    // A line that cannot tell (a failed request) keeps the status it had.
    if (serialLines().carrierDetect(descriptor, present) && !present) {
        status = 4;
        std::cout << "connection has broken" << std::endl;
    }
    return status;
}

// Up to three escape-and-hang-up rounds, stopping once the modem says OK.
void ModemConnection::hangUp() {
    for (int round = 1; round <= 3; ++round) {
        sendStr(100, "+++");
        tools::sleepSeconds(1);
        sendStr(100, "ATH0");
        if (round < 3 && isOk(receiveStr(replyWait))) return;
    }
}

void ModemConnection::drop() {
    hangUp();
    status = 4;
}

bool ModemConnection::disconnect() {
    std::cout << "ModemConnection::disconnect()" << std::endl;
    lastError = "ModemConnection::disconnect()";
    // Without an open device there is no line to hang up.
    if (descriptor >= 0) {
        hangUp();
        tools::sleepSeconds(1);
        sendStr(100, "AT");
        tools::sleepMs(100);
    }
    return COMConnection::disconnect();
}

bool ModemConnection::standby() {
    std::cout << "standby 1" << std::endl;
    COMConnection::connecting();
    std::cout << "standby 2" << std::endl;
    configure();
    std::cout << "standby 3" << std::endl;
    sendStr(1000, "ATS0=1");
    receiveStr(1000);
    return true;
}

int ModemConnection::waitForConnect() {
    standby();
    clearPort();
    if (COMConnection::waitForConnect() < 0) return -1;
    receiveStr(replyWait);  // normally the ring notice
    std::string line = receiveStr(10000);
    bool connected = false;
    while (!line.empty() && !connected) {
        connected = startsWith(line, "CONNECT") || startsWith(line, "1") || startsWith(line, "9");
        if (!connected) line = receiveStr(replyWait);
    }
    clearPort();
    if (!connected) return -1;
    // The set-up dialogue may have ended in a hang-up (a numeric modem never
    // says "OK"), which left the status at 4 although a call now stands.
    status = 1;
    return 1;
}

}  // namespace connection
