#pragma once

// What a line sends back of the secret bytes sent on it. A two-wire RS-485
// converter (or a modem that keeps its echo) hears its own transmission, so
// the bytes sent on a line come back, mostly before the far end answers but
// also after it: whole or in pieces, their first or last ones lost while the
// line turns round, stray bytes before or among them, cut into reads anyhow.
// Every dump of received bytes hides the echo of a secret as the dump of
// what was sent hides the secret itself: a meter's password, a cipher made
// of it, a dial string, or every byte a direct-channel caller sends (the
// channel cannot tell where its password is).
//
//   tools::LineEcho echo;
//   // gone, answered within two read time-outs, bytes 33..40 secret
//   echo.sent(frame, n, tools::LineEcho::answerWithin(readTimeout), {33, 8});
//   std::vector<tools::DumpMask> hidden = echo.in(reply, m);  // what of the reply to hide
//
// What is left of an echo may be one byte among the far end's, so nothing
// around a byte tells it from the echo of a secret: while the echo of a
// secret may still come, every byte received whose value is one of the
// secret's is hidden, and every other shows. The echo may come no more once
// the last bytes sent came back in a row (the last kEchoRun of them, all
// when fewer) where they stand nowhere else among the bytes sent, or once
// its bound passed. A slow line holds back the far end's answer and the
// echo alike, so the bound covers the longest the far end may take to
// answer (answerWithin of the read time-out, given with each send), then
// kEchoLateMs for an echo that comes behind that answer, counted from when
// the last byte sent has surely left the slowest line (kSlowestByteMs a
// byte, behind what was sent before it), on the monotonic clock. Neither
// the far end's answer nor what is sent after it ends the wait: an echo
// held back on its way (a converter, a network hop) comes after the answer,
// or after the next frame has gone. Until then what is sent adds to the
// exchange, whose secret bytes are all hidden.
//
// No line is taken for one that does not echo: an echo may be lost, late
// or cut on one frame and come on the next, so every secret is hidden until
// its own bound whatever the line did before. On a line that never echoes
// the far end's answers show their bytes of a secret's values hidden until
// then, at debug level only.
//
// The bytes of a dump may have come at any time since the dump before it:
// a driver gathers bytes over many reads before it dumps them, and a read
// takes what waited in the line's buffer. So they are judged as of the
// dump before: a secret's echo stays hidden up to the first dump made past
// its bound, that one included.
//
// Each byte is decided as it comes and nothing waits, so how the reads cut
// the bytes changes nothing. The work is constant per byte received, none
// once nothing sent may come back, and one look at the bytes kept per send.
//
// LineDump is the one place where a driver's or the direct channel's
// received bytes go to its log: it keeps a line's LineEcho and writes a debug
// line of what may be shown, only while the logger writes debug lines. The
// modem's lines and the emulated meter's frames, shown in forms of their
// own, hide what their LineEcho says.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "secretmask.h"

namespace tools {

class Logger;

class LineEcho {
public:
    static constexpr std::size_t kEchoRun = 6;
    // How long the echo of the last byte sent may come behind the far end's
    // answer to it.
    static constexpr long long kEchoLateMs = 2000;
    // One byte on the slowest line: 300 baud, eleven bits with parity.
    static constexpr long long kSlowestByteMs = 37;

    // The longest the far end may take to answer when its answer is read
    // with a time-out of readTimeoutMs: a connection's read gives up only at
    // its second silence of the time-out.
    static constexpr long long answerWithin(long long readTimeoutMs) {
        return readTimeoutMs > 0 ? 2 * readTimeoutMs : 0;
    }

    // Bytes just sent, whose answer may take up to answerWithinMs; secret
    // gives those that are secret (none: count 0).
    void sent(const unsigned char* bytes, std::size_t count, long long answerWithinMs, DumpMask secret = {});
    // Bytes just received: the runs of them to hide in their dump, in order
    // and apart. own: bytes of them that are secrets of the far end's own
    // (its authentication data), hidden whatever the echo.
    std::vector<DumpMask> in(const unsigned char* bytes, std::size_t count, DumpMask own = {});
    // A new session: nothing sent.
    void clear();

private:
    // What the monotonic time `at` has ended: the exchange's secrets, the
    // exchange.
    void settle(long long at);
    // The exchange is over: nothing of it kept.
    void forgetExchange();
    // A byte just received: true when its dump hides it.
    bool hides(unsigned char byte);
    bool lastSentCameBack() const;
    bool lastRunStandsOnce() const;

    // Monotonic milliseconds by which every byte sent has left the slowest line.
    long long leavesBy_ = 0;
    // When the last bytes received were dumped: what is dumped next may have
    // come at any time since. Never, on a new line.
    static constexpr long long kNeverHeard = std::numeric_limits<long long>::min();
    long long heardAt_ = kNeverHeard;

    // The bytes sent in the exchange, the values of its secret bytes, and
    // whether its last kEchoRun bytes stand nowhere else among them.
    std::vector<unsigned char> sent_;
    std::bitset<256> secretValues_;
    bool lastRunOnce_ = false;
    // The exchange holds a secret, whose echo may come until secretsUntil_;
    // any of its bytes may come back until exchangeUntil_.
    bool armed_ = false;
    long long secretsUntil_ = 0;
    long long exchangeUntil_ = 0;
    // The last bytes sent, the newest lowest.
    std::uint64_t sentTail_ = 0;
    // The last bytes received since the last send, the newest lowest, and
    // how many (at most kEchoRun).
    std::uint64_t recent_ = 0;
    std::size_t recentCount_ = 0;
    // The echo came back through the exchange's last byte.
    bool echoOver_ = false;
};

class LineDump {
public:
    // prefix, then the bytes with the hidden runs shown as the form hides them.
    using Form = std::string (*)(const std::string& prefix, const unsigned char* bytes, std::size_t count,
                                 const std::vector<DumpMask>& hidden);

    explicit LineDump(Form form = &hexDumpHiding) : form_(form) {}

    // Bytes just sent on the line, the longest their answer may take and
    // their secret given; their own dump is the sender's. Nothing without a
    // logger that writes debug lines.
    void sent(const Logger* logger, const unsigned char* bytes, std::size_t count, long long answerWithinMs,
              DumpMask secret = {});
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
