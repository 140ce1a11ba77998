#pragma once

// What a line sends back of the secret bytes sent on it. A two-wire RS-485
// converter (or a modem that keeps its echo) hears its own transmission, so
// the bytes sent on a line come back before the far end answers: whole or
// in pieces, their first or last ones lost while the line turns round, stray
// bytes before or among them, cut into reads anyhow. Every dump of received
// bytes hides the echo of a secret as the dump of what was sent hides the
// secret itself: a meter's password, a cipher made of it, a dial string, or
// every byte a direct-channel caller sends (the channel cannot tell where
// its password is).
//
//   tools::LineEcho echo;
//   echo.sent(frame, n, {33, 8});                             // gone, bytes 33..40 secret
//   std::vector<tools::DumpMask> hidden = echo.in(reply, m);  // what of the reply to hide
//
// What is left of an echo may be one byte among the far end's, so nothing
// around a byte tells it from the echo of a secret: while the echo of a
// secret may still come, every byte received whose value is one of the
// secret's is hidden, and every other shows. So the far end's own answer
// shows where it repeats none of the secret's bytes, and whole once the
// echo can come no more: once the last bytes sent came back in a row (the
// last kEchoRun of them, all when fewer) where they stand nowhere else
// among the bytes sent, or when something is sent after the far end
// answered with kEchoRun bytes of its own in a row (bytes in no pair of
// bytes received that repeats two sent in a row). Until then what is sent
// adds to the exchange, whose secret bytes are all hidden.
// Each byte is decided as it comes and nothing waits, so how the reads cut
// the bytes changes nothing. The work is constant per byte received, none
// while no echo of a secret may come, and one look at the bytes kept per
// send.
//
// LineDump is the one place where a driver's or the direct channel's
// received bytes go to its log: it keeps a line's LineEcho and writes a debug
// line of what may be shown, only while the logger writes debug lines. The
// modem's lines and the emulated meter's frames, shown in forms of their
// own, hide what their LineEcho says.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "secretmask.h"

namespace tools {

class Logger;

class LineEcho {
public:
    static constexpr std::size_t kEchoRun = 6;

    // Bytes just sent; secret gives those that are secret (none: count 0).
    void sent(const unsigned char* bytes, std::size_t count, DumpMask secret = {});
    // Bytes just received: the runs of them to hide in their dump, in order
    // and apart. own: bytes of them that are secrets of the far end's own
    // (its authentication data), hidden whatever the echo.
    std::vector<DumpMask> in(const unsigned char* bytes, std::size_t count, DumpMask own = {});
    // A new session: nothing sent.
    void clear();

private:
    // The exchange is over: nothing of it kept.
    void forgetExchange();
    // A byte just received: true when its dump hides it.
    bool hides(unsigned char byte);
    bool lastSentCameBack() const;
    bool lastRunStandsOnce() const;

    // The bytes sent in the exchange, the values of its secret bytes, every
    // two of them in a row (as first << 8 | second), and whether its last
    // kEchoRun bytes stand nowhere else among them.
    std::vector<unsigned char> sent_;
    std::bitset<256> secretValues_;
    std::bitset<65536> pairsSent_;
    bool lastRunOnce_ = false;
    // The exchange holds a secret.
    bool armed_ = false;
    // The last bytes sent, the newest lowest.
    std::uint64_t sentTail_ = 0;
    // The last bytes received in the exchange, the newest lowest, and how
    // many (at most kEchoRun).
    std::uint64_t recent_ = 0;
    std::size_t recentCount_ = 0;
    // Received bytes in a row that end no pair repeating two sent.
    std::size_t unrepeatedInARow_ = 0;
    // The far end answered; the echo came back through its last byte.
    bool answered_ = false;
    bool echoOver_ = false;
};

class LineDump {
public:
    // prefix, then the bytes with the hidden runs shown as the form hides them.
    using Form = std::string (*)(const std::string& prefix, const unsigned char* bytes, std::size_t count,
                                 const std::vector<DumpMask>& hidden);

    explicit LineDump(Form form = &hexDumpHiding) : form_(form) {}

    // Bytes just sent on the line, their secret given; their own dump is the
    // sender's. Nothing without a logger that writes debug lines.
    void sent(const Logger* logger, const unsigned char* bytes, std::size_t count, DumpMask secret = {});
    // Bytes just received: one debug line of sender, prefix and the bytes,
    // the echo of a secret sent and own hidden.
    void received(Logger* logger, const std::string& sender, const std::string& prefix, const unsigned char* bytes,
                  std::size_t count, DumpMask own = {});
    // A new session on the line.
    void clear() { echo_.clear(); }

private:
    Form form_;
    LineEcho echo_;
};

}  // namespace tools
