/*
 * Frames commands for an Elvin meter, sends them and sorts what comes back. In sendCommand,
 * commandFrame builds the bytes, send dumps and transmits them, readData fills reply_, and
 * classify gives the class kept in lastReply_. Afterwards reply_ holds a checked data message or
 * nothing, and the next read replaces it, so callers decode it first. Silence or a line drop
 * clears signedOn, which makes the driver sign on again.
 */
#include "elvinlink.h"

#include <iostream>

namespace protocol {

namespace {

constexpr int kFollowTimeout = 500;  // ms for each byte after the first
constexpr unsigned char kLineDrop = 0xFF;

IecLinkPolicy rawLine() {
    IecLinkPolicy policy;
    policy.evenParity = false;
    policy.followTimeout = kFollowTimeout;
    policy.loneAckNak = false;
    return policy;
}

}  // namespace

ElvinLink::ElvinLink(Protocol& driver) : driver_(driver), line_(driver, rawLine()) {}

unsigned char ElvinLink::BCC(const std::string& frame) {
    unsigned char sum = 0;
    // Starting at 1 leaves out the leading SOH or STX. For the break frame the sum is 0x42 + 0x30
    // + 0x03 = 0x75.
    for (std::size_t i = 1; i < frame.size(); ++i) sum = (sum + static_cast<unsigned char>(frame[i])) & 0x7F;
    return sum;
}

bool ElvinLink::isCorrectBCC(const unsigned char* buf, std::size_t len, unsigned char bcc) {
    // bcc is compared unmasked, so a received byte with its top bit set never matches the 7-bit
    // sum.
    return len >= 2 && BCC(std::string(reinterpret_cast<const char*>(buf), len - 1)) == bcc;
}

std::string ElvinLink::commandFrame(const std::string& command, const std::string& data) {
    if (data.empty()) return command + "\r\n";
    std::string frame = std::string(1, static_cast<char>(SOH)) + command + static_cast<char>(STX) + data +
                        static_cast<char>(ETX);
    return frame + static_cast<char>(BCC(frame));
}

std::string ElvinLink::breakFrame() {
    std::string frame{static_cast<char>(SOH), 'B', '0', static_cast<char>(ETX)};
    return frame + static_cast<char>(BCC(frame));
}

void ElvinLink::send(const std::string& frame) {
    Bytes bytes(frame.begin(), frame.end());
    const tools::DumpMask secret = tools::maskOf(bytes.data(), bytes.size(), secret_);
    tools::logHexDump(dumpLogger(), driver_.logSource, ">>", bytes.data(), bytes.size(), secret);
    // dump_ is told of the frame before it goes out, so that bufferToLog can hide an echoed
    // secret.
    dump_.sent(dumpLogger(), bytes.data(), bytes.size(), tools::LineEcho::answerWithin(driver_.readTimeout), secret);
    if (driver_.connection) driver_.connection->send(driver_.sendPause, bytes.data(), static_cast<int>(bytes.size()));
}

std::string ElvinLink::readString(int timeout, std::size_t max) { return line_.readString(timeout, max); }

std::size_t ElvinLink::readData(int timeout, std::size_t size) {
    // One byte is set aside for the BCC; the test keeps a size of 0 from wrapping to a huge count.
    return line_.readData(timeout, reply_, size > 1 ? size - 1 : 1);
}

bool ElvinLink::sendCommand(const std::string& command, const std::string& data, std::size_t size) {
    std::cout << "sendCommand()" << masked(command + " " + data) << std::endl;
    send(commandFrame(command, data));
    readData(driver_.readTimeout, size);
    bufferToLog("<<", reply_.data(), reply_.size());
    lastReply_ = classify(command, data);
    if (lastReply_ == ElvinReply::Data) return true;
    // Emptied so that a caller cannot decode a refused or damaged reply.
    reply_.clear();
    return false;
}

ElvinReply ElvinLink::classify(const std::string& command, const std::string& data) {
    const std::string quoted = masked(command + " " + data);
    const std::size_t n = reply_.size();
    if (n == 0) {
        driver_.toLog("Error|, Данные не получены (команда " + quoted + ")", tools::MSG_ERROR);
        // Left set, the flag would make the next handshake return early on a session the meter no
        // longer answers.
        signedOn = false;
        return ElvinReply::NoData;
    }
    if (n == 1 && reply_[0] == kLineDrop) {
        signedOn = false;
        driver_.toLog("Счетчик разорвал соединение", tools::MSG_ERROR);
        return ElvinReply::LineDrop;
    }
    if (n == 1 && reply_[0] == NAK) {
        driver_.toLog("Error|, Команда " + quoted + " не поддерживается (или отвегнута)", tools::MSG_ERROR);
        return ElvinReply::Nak;
    }
    // Tested before the block check, because a break frame also ends in ETX and a right BCC and
    // would pass as data.
    if (isBreakMessage(reply_.data(), n)) {
        driver_.toLog("Error|, На команду  " + quoted + " получена команда разрыва связи", tools::MSG_ERROR);
        return ElvinReply::Break;
    }
    // A message whose BCC never came is as unchecked as one with a wrong BCC.
    if (n >= 2 && reply_[n - 2] == ETX && isCorrectBCC(reply_.data(), n, reply_[n - 1])) return ElvinReply::Data;
    // signedOn stays as it was, and refusedByMeter is false for this class, so readBillingDay
    // reports the day as failed rather than refused.
    std::cout << "sendCommand CRC ERROR!" << std::endl;
    driver_.toLog("Error|, Ошибка CRC ", tools::MSG_ERROR);
    return ElvinReply::BadBcc;
}

void ElvinLink::bufferToLog(const std::string& prefix, const unsigned char* buf, std::size_t n) {
    dump_.received(dumpLogger(), driver_.logSource, prefix, buf, n, tools::maskOf(buf, n, secret_));
}

void ElvinLink::bufferToLog(const std::string& prefix, const std::string& data) {
    bufferToLog(prefix, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

}  // namespace protocol
