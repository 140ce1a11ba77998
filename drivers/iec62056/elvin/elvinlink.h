#pragma once

// The Elvin meters' form of IEC 62056-21 mode C: bytes go over the line as
// they are (no software parity) and the block check is the 7-bit sum of the
// message after its first byte. Line and message reception are IecLink's;
// the frames, the block check, the reply classes and the hexadecimal frame
// dumps are Elvin's own. A driver keeps one ElvinLink bound to itself.
//
// Usage:
//   ElvinLink link{*this};
//   link.send("/?" + address + "!\r\n");
//   std::string id = link.readString(readTimeout, 50);
//   link.setSecret(password);                        // "**" in dumps, "***" in texts
//   if (link.sendCommand("R2", "D000()", 50)) decode(link.reply());

#include <cstddef>
#include <string>

#include "iecframe.h"
#include "ieclink.h"
#include "lineecho.h"
#include "protocol.h"
#include "secretmask.h"

namespace protocol {

enum class ElvinReply { Data, NoData, LineDrop, Nak, Break, BadBcc };

class ElvinLink {
public:
    explicit ElvinLink(Protocol& driver);

    // The sum of every byte after the first, modulo 128.
    static unsigned char BCC(const std::string& frame);
    // The sum of buf[1..len-1) equals bcc (the caller passes the last byte).
    static bool isCorrectBCC(const unsigned char* buf, std::size_t len, unsigned char bcc);
    // command CR LF when data is empty, otherwise SOH command STX data ETX BCC.
    static std::string commandFrame(const std::string& command, const std::string& data);
    // SOH B 0 ETX and its sum 0x75.
    static std::string breakFrame();

    // A ready frame out with the send pause, dumped under ">>".
    void send(const std::string& frame);
    // Bytes up to a LF (not kept), a wait that brings nothing, or max characters.
    std::string readString(int timeout, std::size_t max);
    // One reply into reply(): bytes up to ETX and the BCC after it, at most
    // size - 1 before the BCC; later bytes wait 500 ms each. The count.
    std::size_t readData(int timeout, std::size_t size);

    // Sends the command and accepts only a data message whose BCC is right.
    // No data and the meter's line drop (a lone 0xFF) also end the sign-on.
    bool sendCommand(const std::string& command, const std::string& data, std::size_t size);
    ElvinReply lastReply() const { return lastReply_; }
    // The meter answered the last command, but refused it: a NAK or its break
    // message, not silence, a dropped line or a damaged reply.
    bool refusedByMeter() const { return lastReply_ == ElvinReply::Nak || lastReply_ == ElvinReply::Break; }
    const Bytes& reply() const { return reply_; }

    // Text shown as "**" per byte in dumps and "***" in texts and printed lines.
    void setSecret(const std::string& secret) { secret_ = secret; }
    std::string masked(const std::string& text) const { return tools::maskSecrets(text, {secret_}); }
    // The dumps of received bytes: prefix, then every byte as two
    // hexadecimal digits and a blank, the echo of the secret sent hidden;
    // built only when the driver logs at debug or trace.
    void bufferToLog(const std::string& prefix, const unsigned char* buf, std::size_t n);
    void bufferToLog(const std::string& prefix, const std::string& data);

    bool signedOn = false;

private:
    ElvinReply classify(const std::string& command, const std::string& data);
    tools::Logger* dumpLogger() const { return driver_.silent ? nullptr : driver_.logger; }

    Protocol& driver_;
    IecLink line_;
    Bytes reply_;
    ElvinReply lastReply_ = ElvinReply::NoData;
    std::string secret_;
    tools::LineDump dump_;
};

}  // namespace protocol
