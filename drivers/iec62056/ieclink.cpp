/*
 * Carries one command to the meter and sorts its reply into an IecReply. sendCommand frames and
 * sends the command, lets readData collect the reply into reply_, logs it, and has classify judge
 * it; reply_ and lastReply_ then stay readable until the next command. Parity is added last on the
 * way out and stripped before anything is classified. Log texts pass through the secret's mask, so
 * setSecret has to come before the first frame that carries the password.
 */
#include "ieclink.h"

namespace protocol {

IecLink::IecLink(Protocol& driver, IecLinkPolicy policy)
    : driver_(driver),
      policy_(policy),
      dump_([](const std::string& prefix, const unsigned char* buf, std::size_t n,
               const std::vector<tools::DumpMask>& hidden) {
          // Masking works on the raw bytes, so it comes before the control characters are spelled
          // out, which lengthens the text.
          return PrepareStrToLog(tools::textDumpHiding(prefix, buf, n, hidden));
      }) {}

void IecLink::send(const std::string& frame) {
    Bytes line = policy_.evenParity ? Convert7to8(frame)
                                    : Bytes(frame.begin(), frame.end());
    // Without a connection nothing is sent, and the reads that follow bring nothing, so the
    // command ends as NoData.
    if (driver_.connection) driver_.connection->send(driver_.sendPause, line.data(), static_cast<int>(line.size()));
    if (!dumping()) return;
    driver_.toLog(PrepareStrToLog(masked(">> " + frame)), tools::MSG_DEBUG);
    // Replies are dumped as the meter's 7-bit characters: so is what they may echo.
    const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
    dump_.sent(dumpLogger(), bytes, frame.size(), tools::LineEcho::answerWithin(driver_.readTimeout),
               tools::maskOf(bytes, frame.size(), secret_));
}

bool IecLink::receiveByte(int timeout, unsigned char& byte) {
    return driver_.connection && driver_.connection->receive(timeout, &byte, 1) >= 1;
}

std::size_t IecLink::readData(int timeout, Bytes& buf, std::size_t maxLen) {
    buf.clear();
    const std::size_t cap = maxLen > 0 ? maxLen : policy_.maxReply;
    // With a first wait of 2000 ms and no policy value, each later byte gets 1000 ms.
    const int follow = policy_.followTimeout > 0 ? policy_.followTimeout : timeout / 2;
    unsigned char byte = 0;
    if (!receiveByte(timeout, byte)) return 0;
    buf.push_back(byte);
    if (policy_.loneAckNak && (byte == ACK || byte == NAK)) return 1;
    while (buf.back() != ETX && buf.size() < cap && receiveByte(follow, byte)) buf.push_back(byte);
    // ETX ends the loop but not the message: one more byte, the BCC, is read even when the cap is
    // already reached. If it does not come, the buffer ends in ETX and classify reports BadBcc.
    if (buf.back() == ETX && receiveByte(follow, byte)) buf.push_back(byte);
    // Parity goes only after the loop. ETX (0x03) has two ones, so its parity bit is clear and the
    // comparisons above match it on either kind of line.
    if (policy_.evenParity) ConvertChar8to7(buf.data(), buf.size());
    return buf.size();
}

std::string IecLink::readString(int timeout, std::size_t maxLen) {
    std::string text;
    unsigned char byte = 0;
    while ((maxLen == 0 || text.size() < maxLen) && receiveByte(timeout, byte)) {
        // The mask finds LF with or without a parity bit, while the text keeps its bytes as
        // received.
        if ((byte & 0x7F) == LF) break;
        text += static_cast<char>(byte);
    }
    return text;
}

bool IecLink::sendCommand(const std::string& cmd, const std::string& data) {
    send(commandFrame(cmd, data));
    std::size_t n = readData(driver_.readTimeout, reply_);
    bufferToLog("<<", reply_.data(), n);
    lastReply_ = classify(cmd, data);
    return lastReply_ == IecReply::Ack || lastReply_ == IecReply::Data;
}

IecReply IecLink::classify(const std::string& cmd, const std::string& data) {
    // The command may carry the password, so the error texts quote this masked form.
    const std::string quoted = masked(cmd + " " + data);
    const std::size_t n = reply_.size();
    if (n < 1) {
        signedOn = false;
        driver_.toLog("Error|, Данные не получены (команда " + quoted + ")", tools::MSG_ERROR);
        return IecReply::NoData;
    }
    if (n == 1 && reply_[0] == ACK) return IecReply::Ack;
    if (n == 1 && reply_[0] == NAK) {
        driver_.toLog("Error|, Команда " + quoted + " не поддерживается (или отвегнута)", tools::MSG_ERROR);
        return IecReply::Nak;
    }
    // A break message is itself framed with ETX and a valid BCC, so it must be recognised before
    // the data check, which would accept it as Data.
    if (isBreakMessage(reply_.data(), n)) {
        driver_.toLog("Error|, На команду  " + quoted + " получена команда разрыва связи", tools::MSG_ERROR);
        signedOn = false;
        return IecReply::Break;
    }
    // A message whose BCC never came is as unchecked as one with a wrong BCC.
    if (n >= 2 && reply_[n - 2] == ETX && isCorrectBCC(reply_.data(), n, reply_[n - 1])) return IecReply::Data;
    driver_.toLog("Error|, Ошибка CRC ", tools::MSG_ERROR);
    // A damaged reply leaves signedOn as it was, as a NAK does; silence and a break clear it.
    return IecReply::BadBcc;
}

bool IecLink::dumping() const {
    return driver_.logger && !driver_.silent && driver_.logger->getLogLevel() > tools::LEVEL_NORMAL;
}

void IecLink::bufferToLog(const std::string& prefix, const unsigned char* buf, std::size_t n) {
    dump_.received(dumpLogger(), driver_.logSource, prefix, buf, n, tools::maskOf(buf, n, secret_));
}

void IecLink::bufferToLog(const std::string& prefix, const std::string& text) {
    bufferToLog(prefix + " ", reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace protocol
