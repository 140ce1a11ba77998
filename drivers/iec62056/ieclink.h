#pragma once

// The IEC 62056-21 mode C exchange of a driver: one command out, one reply in,
// classified. A driver keeps one IecLink bound to itself; the link reads the
// driver's connection, send pause, read time-out and logger at every call.
//
// Usage (a ZMD_IEC-like driver):
//   IecLink link{*this};                                  // member of the driver
//   link.send("/?" + address + "!\r\n");                  // sign-on request
//   std::string id = ConvertStr8to7(link.readString(2000, 50));
//   if (link.sendCommand("\x06" "051", "")) ...            // option select
//   link.setSecret(password);                             // masked in every dump and text
//   if (link.sendCommand("P1", "(" + password + ")")) ...
//   if (link.sendCommand("R2", "C003()")) parse(link.replyText());

#include <cstddef>
#include <string>

#include "iecframe.h"
#include "lineecho.h"
#include "protocol.h"
#include "secretmask.h"

namespace protocol {

struct IecLinkPolicy {
    // The meter speaks 7E1 on a line run 8N1: make and strip the parity bit.
    bool evenParity = true;
    // A reply that reaches this size without its ETX is cut there (and then
    // fails its block check). Holds a day of one-minute profile of eight channels.
    std::size_t maxReply = 1 << 20;
    // The wait for each byte after the first, in ms; 0 waits half the first one's.
    int followTimeout = 0;
    // A lone ACK or NAK is a whole reply, returned without waiting for more.
    bool loneAckNak = true;
};

enum class IecReply { Ack, Data, NoData, Nak, Break, BadBcc };

class IecLink {
public:
    explicit IecLink(Protocol& driver, IecLinkPolicy policy = {});

    // Sends a ready frame with the send pause and dumps it with ">> ".
    void send(const std::string& frame);
    // One reply into buf: a lone ACK or NAK, or bytes up to ETX and the BCC
    // after it. The count received, 0 when nothing came. maxLen (0: the
    // policy's maxReply) caps the bytes before the BCC.
    std::size_t readData(int timeout, Bytes& buf, std::size_t maxLen = 0);
    // Bytes up to a LF (not kept), a receive that brings nothing, or maxLen
    // characters (maxLen 0: no limit); bit 7 as received.
    std::string readString(int timeout, std::size_t maxLen);

    // Sends cmd with data (commandFrame) and classifies the reply: true for an
    // ACK or a data message with a good BCC. No data and the break message
    // also end the session (signedOn becomes false).
    bool sendCommand(const std::string& cmd, const std::string& data);
    IecReply lastReply() const { return lastReply_; }
    // The meter answered the last command, but refused it: a NAK or its break
    // message, not silence or a damaged reply.
    bool refusedByMeter() const { return lastReply_ == IecReply::Nak || lastReply_ == IecReply::Break; }
    const Bytes& reply() const { return reply_; }
    std::string replyText() const { return std::string(reply_.begin(), reply_.end()); }

    // Text written as asterisks wherever a frame or message would show it.
    void setSecret(const std::string& secret) { secret_ = secret; }
    std::string masked(const std::string& text) const { return tools::maskSecrets(text, {secret_}); }
    // The dumps of received bytes (a reply, an identification line after
    // prefix and a blank), built only when the driver logs at debug or
    // trace; the echo of the secret sent stays hidden.
    void bufferToLog(const std::string& prefix, const unsigned char* buf, std::size_t n);
    void bufferToLog(const std::string& prefix, const std::string& text);

    bool signedOn = false;

private:
    bool receiveByte(int timeout, unsigned char& byte);
    IecReply classify(const std::string& cmd, const std::string& data);
    bool dumping() const;
    tools::Logger* dumpLogger() const { return dumping() ? driver_.logger : nullptr; }

    Protocol& driver_;
    IecLinkPolicy policy_;
    Bytes reply_;
    IecReply lastReply_ = IecReply::NoData;
    std::string secret_;
    tools::LineDump dump_;
};

}  // namespace protocol
