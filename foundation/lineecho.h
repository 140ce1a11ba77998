#pragma once

// What a line sends back of the secret bytes sent on it. A two-wire RS-485
// converter (or a modem that keeps its echo) hears its own transmission, so
// the bytes sent on a line come back before the far end answers: whole or
// in pieces, their first ones perhaps lost while the line turns round or a
// stray byte in front, or cut short. Every dump of received bytes hides the
// echo of a secret as the dump of what was sent hides the secret itself: a
// meter's password, a cipher made of it, a dial string, or every byte a
// direct-channel caller sends (the channel cannot tell where its password is).
//
//   tools::LineEcho echo;
//   echo.sent(frame, n, {33, 8});                 // gone, bytes 33..40 secret
//   tools::ReceivedDump dump = echo.in(reply, m); // what to dump now
//   tools::ReceivedDump last = echo.rest();       // the line is closed
//
// A run of at least kEchoRun received bytes that repeats a run of the bytes
// sent in the exchange is an echo, wherever either run starts; the far end's
// own answer shares fewer with the request it answers, so it shows. So is a
// shorter run, of kEchoTail bytes or more, that repeats the last bytes sent:
// an echo that lost its beginning ends there. Of an echo, the bytes that
// repeat secret bytes are hidden; the rest is no secret and shows.
// The last bytes of a read that may yet begin such a run over a secret wait
// for the next read before they are dumped (hidden or shown), until the far
// end has answered with bytes of its own: then what it sends is dumped as it
// comes. An exchange is what is sent until the far end answers it with
// kEchoRun bytes of its own in a row; one that holds no secret is not kept,
// and what comes back of it is dumped as it comes.
// The work is constant per byte, and none while no secret is in the exchange.
//
// LineDump is the one place where a driver's or connection's received bytes
// go to its log: it keeps a line's LineEcho and writes a debug line of what
// may be shown, only while the logger writes debug lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "secretmask.h"

namespace tools {

class Logger;

// Received bytes to dump, and the runs of them hidden.
struct ReceivedDump {
    std::vector<unsigned char> bytes;
    std::vector<DumpMask> hidden;
};

class LineEcho {
public:
    static constexpr std::size_t kEchoRun = 6;
    static constexpr std::size_t kEchoTail = 2;

    // Bytes just sent; secret gives those that are secret (none: count 0).
    void sent(const unsigned char* bytes, std::size_t count, DumpMask secret = {});
    // Bytes just received, with those of earlier reads that waited: what can
    // be dumped now. own: bytes of this read that are secrets of the far
    // end's own (its authentication data), hidden wherever they are dumped.
    ReceivedDump in(const unsigned char* bytes, std::size_t count, DumpMask own = {});
    // Bytes just received that end what is shown at once (a text line):
    // nothing of them waits.
    ReceivedDump inWhole(const unsigned char* bytes, std::size_t count);
    // What still waits, dumped as it stands.
    ReceivedDump rest();
    // A new session: nothing sent, nothing waiting.
    void clear();

private:
    struct Byte {
        unsigned char value;
        bool echo;
        bool hidden;
    };
    // The exchange is over: nothing of it kept.
    void forgetExchange();
    void keepRunsEndingAt(std::size_t at);
    // How many of the last bytes received repeat a run of those sent (at most kEchoRun).
    std::size_t repeatedRun() const;
    // How many of them repeat the last bytes sent (at most kEchoRun).
    std::size_t repeatedTail() const;
    // Which of the last length bytes received repeat secret bytes where
    // their run stands among the bytes sent; bit 0 the newest.
    unsigned secretBitsOfRun(std::size_t length) const;
    // How many of the last bytes received, of a run of run bytes, may yet
    // turn out to repeat a secret.
    std::size_t undecided(std::size_t run) const;
    // The last count bytes waiting are an echo; those of secretBits secret.
    void markEcho(std::size_t count, unsigned secretBits);
    // The first count bytes waiting go to dump.
    void release(std::size_t count, ReceivedDump& dump);

    // The bytes sent in the exchange, which of them are secret, and every
    // run of them up to kEchoRun bytes long, as the number runKey makes of
    // it, with the bits of its bytes that are secret wherever it stands.
    std::vector<unsigned char> sent_;
    std::vector<bool> secret_;
    std::unordered_map<std::uint64_t, unsigned char> runs_;
    // The exchange holds a secret.
    bool armed_ = false;
    // The last bytes sent, the newest lowest, and which of them are secret.
    std::uint64_t sentTail_ = 0;
    unsigned sentTailSecret_ = 0;
    // The last bytes received, the newest lowest, and how many.
    std::uint64_t recent_ = 0;
    std::size_t recentCount_ = 0;
    // Bytes received but not dumped yet.
    std::vector<Byte> waiting_;
    // Received bytes of the far end's own in a row; kEchoRun of them since
    // the last send: the far end answers.
    std::size_t ownInARow_ = 0;
    bool answering_ = false;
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
    // Bytes just received: one debug line of sender, prefix and what can be
    // dumped now, the echo of a secret sent and own hidden.
    void received(Logger* logger, const std::string& sender, const std::string& prefix, const unsigned char* bytes,
                  std::size_t count, DumpMask own = {});
    // What still waits, as a line of its own: the line is closed.
    void rest(Logger* logger, const std::string& sender, const std::string& prefix);
    // A new session on the line.
    void clear() { echo_.clear(); }

private:
    void write(Logger* logger, const std::string& sender, const std::string& prefix, const ReceivedDump& dump);

    Form form_;
    LineEcho echo_;
};

}  // namespace tools
