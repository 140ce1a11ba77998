#pragma once

// The client side of the HDLC link, for the DLMS drivers. A driver keeps one
// HdlcLink bound to itself: the link reads the driver's connection, send
// pause, read time-out, logger and log source at every call, so it may be made
// before init.
//
// Usage (an SL7000-like driver):
//   HdlcLink link{*this};                       // member of the driver
//   link.setAddress({0x11, lower, 0x03});
//   link.sendCommand(protocol::SNRM, parameters);  // both sequence numbers to 0
//   Bytes ua = link.GetBuffer();                // {0x73} for UA
//   link.sendInformation(aarq, {33, 8});        // password bytes masked in the dump
//   Bytes aare = link.GetBuffer(true);
//   link.sendInformation(getRequest);
//   Bytes data = link.GetBuffer();              // empty: no reply
// A driver with its own receive function uses sendFrame, readFrame and
// sequence() and leaves GetBuffer alone. GetBuffer checks that a reply
// answers the request sent last (the APDU kind and invoke-id) and drops a
// repeat of the meter's last frame.
//
// A reply that comes after its read failed is read off before the next
// frame, its I-frames counted as the meter counted them and each segment but
// the last acknowledged, so the next request carries the N(R) a meter checks
// and meets no rest of the old reply. When the numbering cannot be known
// (nothing came, a frame out of sequence, a reply cut off before its last
// segment), the driver's reopen ends the association and opens it anew
// before the next request:
//   link.onSequenceLost([this] { CloseSession(); return HandShakeRemoute(1); });

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "hdlcframe.h"
#include "lineecho.h"
#include "protocol.h"
#include "secretmask.h"

namespace protocol {

// How the link behaves for one driver.
struct LinkPolicy {
    // Repeats of this call's last sent frame after a read failure (0: none,
    // every read error is final at once).
    int readRepeats = 2;
    // A reply that would grow past either limit is a failed read. The bytes
    // hold a first poll's range read of a whole profile buffer in one reply.
    std::size_t maxReplyBytes = 4 * 1024 * 1024;
    unsigned maxBlocks = 16384;
    // Frames of one reply, also those that add nothing.
    unsigned maxFrames = 65536;
    // A whole reply, however it trickles in, ends within this time; a 60-day
    // profile takes under two minutes at 9600 Bd.
    long maxReplySeconds = 1200;
};

// Information bytes shown as "**" in the frame dump (a password).
using DumpMask = tools::DumpMask;

enum class FrameRead { Ok, NoData, WrongLength, CrcError };

// What the last request sent asks for: any reply (nothing sent yet, RR), an
// unnumbered frame (SNRM, DISC), or an APDU of this tag with this invoke byte.
struct ExpectedReply {
    // Unsent: the request was not sent, so no reply can come.
    enum class Kind { Any, Unnumbered, Apdu, Unsent } kind = Kind::Any;
    unsigned char tag = 0;
    std::optional<unsigned char> invoke;
};

class HdlcLink {
public:
    explicit HdlcLink(Protocol& driver, LinkPolicy policy = {});

    void setAddress(const HdlcAddress& address) { address_ = address; }
    const HdlcAddress& address() const { return address_; }
    HdlcSequence& sequence() { return sequence_; }
    // Both sequence numbers to 0, as init and every SNRM do.
    void reset() {
        sequence_.reset();
        acceptedSinceReset_ = false;
        lost_ = false;
        disconnected_ = false;
    }

    // What the driver does when the numbering is lost: ends the association
    // and opens it anew; true when it is open again.
    void onSequenceLost(std::function<bool()> reopen) { reopen_ = std::move(reopen); }
    // Before a request: a late reply still on its way is read off and
    // counted; when the numbering is lost, the association is opened anew.
    // False when it could not be: nothing should be sent.
    bool ready();

    // One I-frame with the poll bit (N(S) advances), once the link is
    // ready; mask is given in information-field offsets. False, logged and
    // nothing sent, when the link is not ready or the information field is
    // longer than one frame holds; the next GetBuffer then fails at once.
    bool sendInformation(const Bytes& info, DumpMask mask = {});
    // A frame that is not an I-frame (SNRM, DISC, RR); N(S) stays.
    bool sendCommand(unsigned char control, const Bytes& info = {});
    // Sends a ready frame with the send pause and dumps it with "<< ". After
    // a failed read, whatever the meter still had on its way is read off the
    // line first, so it cannot pass for the answer to this frame; the
    // segments of a late reply are acknowledged until its last. An SNRM
    // sets both sequence numbers to 0. After a DISC, until the next SNRM,
    // only unnumbered frames go out: the old link is over on both sides.
    void sendFrame(const Bytes& frame, DumpMask frameMask = {});

    // One reply: the Data of a GET response, the information field of any
    // other I-frame reply, or the control byte of a U-frame. Empty when
    // nothing usable came; the reason is logged.
    Bytes GetBuffer(bool ackLast = false);
    // The data-access-result of the last GET-Response that carried one in
    // place of its Data or of a block's raw data (GetBuffer gave that one
    // byte); nothing when the last reply was not such a refusal.
    std::optional<unsigned char> refusal() const { return refusal_; }

    // A driver with its own receive marks a failed read: the next frame
    // sent first clears the line of a reply still on its way.
    void expectLateReply() { stale_ = true; }
    // A driver with its own receive met a frame it cannot place in sequence.
    void sequenceLost() { lost_ = true; }

    // One frame, flags included, from the next 0x7E on. NoData when not even
    // its first byte came, WrongLength when it came short or declares fewer
    // than 10 bytes, CrcError when its check sequence is wrong.
    FrameRead readFrame(Bytes& frame);

    // Exactly count bytes, one receive per byte with the given time-out; the
    // start form first skips everything before the start byte, for as long as
    // the time-out (a line that sends endlessly without it fails like a
    // silent one). count, or the failing receive's result (0 or negative);
    // -1 without a connection.
    int ReadComPort(int timeout, unsigned char* buf, int count);
    int ReadComPort(int timeout, unsigned char* buf, int count, unsigned char start);

private:
    class Receive;
    int readBytes(int timeout, unsigned char* buf, int count, bool skipToStart, unsigned char start);
    bool fitsOneFrame(const Bytes& info);
    // Reads off what the meter still sends after a failed read; true when
    // something came, every frame found its place in sequence and no reply
    // was left before its last segment.
    bool drainLateReply();
    // Counts a late frame as the meter did; false when it has no place.
    bool placeLate(const FrameView& frame);
    long waitSeconds() const;
    void logError(const std::string& text);
    // The driver's logger for the hexadecimal dumps; none while it is silent.
    tools::Logger* dumpLogger() const { return driver_.silent ? nullptr : driver_.logger; }

    Protocol& driver_;
    LinkPolicy policy_;
    HdlcAddress address_;
    HdlcSequence sequence_;
    ExpectedReply expected_;
    // A read failed: a late reply may still be on its way.
    bool stale_ = false;
    // The meter's numbering is not known: the association must be opened anew.
    bool lost_ = false;
    // The driver sent DISC and no SNRM since: the meter is in disconnected
    // mode and expects nothing of the old link (no RR for a late reply).
    bool disconnected_ = false;
    bool reopening_ = false;
    std::function<bool()> reopen_;
    bool acceptedSinceReset_ = false;
    std::optional<unsigned char> refusal_;
    // Received bytes are dumped through it: an echo of the password sent stays hidden.
    tools::LineDump dump_;
};

}  // namespace protocol
