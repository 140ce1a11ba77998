#pragma once

// What a meter line sends back of the caller's own bytes. A two-wire RS-485
// converter hears its own transmission, so the bytes a caller sends through
// the direct channel come back from the meter side before the meter
// answers: whole or in pieces, its first ones perhaps lost while the line
// turns round or a stray byte in front, or cut short. The channel hides them
// in its dump as it hides the caller's bytes (a caller logging in sends the
// meter's password).
//
//   CallerEcho echo;
//   echo.sent(fromCaller, n);                         // gone to the meter
//   MeterSideDump dump = echo.in(fromMeter, m);       // what to dump now
//   MeterSideDump last = echo.rest();                 // the session is over
//
// A run of at least kEchoRun meter-side bytes that repeats a run of the
// caller's bytes of the exchange is an echo, wherever either run starts; the
// meter's own answer shares fewer with the request it answers, so it shows.
// So is a shorter run, of kEchoTail bytes or more, that repeats the last
// bytes the caller sent: an echo that lost its beginning ends there.
// The last bytes of a read that may yet begin such a run wait for the next
// read before they are dumped (hidden or shown), until the meter side has
// answered with bytes of its own: then what it sends is dumped as it comes.
// An exchange is what the caller sends until the meter side answers it with
// kEchoRun bytes of its own in a row.

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "secretmask.h"

// Meter-side bytes to dump, and the runs of them hidden.
struct MeterSideDump {
    std::vector<unsigned char> bytes;
    std::vector<tools::DumpMask> hidden;
};

class CallerEcho {
public:
    static constexpr std::size_t kEchoRun = 6;
    static constexpr std::size_t kEchoTail = 2;

    // The caller's bytes just sent to the meter side.
    void sent(const unsigned char* bytes, std::size_t count);
    // Bytes just read from the meter side, with those of earlier reads that
    // waited: what can be dumped now.
    MeterSideDump in(const unsigned char* bytes, std::size_t count);
    // What still waits, dumped as it stands.
    MeterSideDump rest();
    // A new session: nothing sent, nothing waiting.
    void clear();

private:
    struct Byte {
        unsigned char value;
        bool hidden;
    };
    void keepRunsEndingAt(std::size_t at);
    // How many of the meter side's last bytes repeat a run of the caller's (at most kEchoRun).
    std::size_t repeatedRun() const;
    // How many of them repeat the caller's last bytes (at most kEchoRun).
    std::size_t repeatedTail() const;
    // The first count bytes of waiting go to dump.
    void release(std::size_t count, MeterSideDump& dump);

    // The caller's bytes of the exchange, and every run of them up to
    // kEchoRun bytes long, as the number runKey makes of it.
    std::vector<unsigned char> caller_;
    std::unordered_set<std::uint64_t> runs_;
    // The caller's last bytes, the newest lowest.
    std::uint64_t callerTail_ = 0;
    // The meter side's last bytes, the newest lowest, and how many.
    std::uint64_t recent_ = 0;
    std::size_t recentCount_ = 0;
    // Meter-side bytes read but not dumped yet.
    std::vector<Byte> waiting_;
    // Shown meter-side bytes in a row; kEchoRun of them since the caller
    // last sent: the meter answers.
    std::size_t ownInARow_ = 0;
    bool answering_ = false;
};
