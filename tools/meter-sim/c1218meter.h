#pragma once

// A simulated ANSI C12.18 meter (an A1800): packets with the standard's CRC
// and ACK/NAK, identification with a fresh ticket, negotiation, logon, DES
// authentication checked with OpenSSL, and C12.19 table reads (full, index
// and offset) answered from a declarative table store, cut into packets of
// the negotiated size. A response of several packets goes out one packet per
// ACK; a NAK brings the last packet again. It does no input or output itself.
//
// Usage:
//   metersim::C1218Description meter = metersim::a1800Meter("Zx81Qp");
//   meter.tables[2000] = metersim::fixedTable(Bytes(300, 0x55));
//   metersim::C1218Engine engine(meter);
//   engine.injectFault(metersim::C1218Fault::CorruptCrc, 1);   // the second packet sent
//   Bytes answer = engine.receive(request.data(), request.size());

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "c1218packet.h"
#include "engine.h"

namespace metersim {

// A table's bytes at the moment of the read (the meter clock's time).
using TableSource = std::function<Bytes(long meterTime)>;

struct C1218Description {
    unsigned char identity = 1;
    // The DES key of the meter's password.
    std::array<unsigned char, 8> key{};
    std::string serial;
    long clockOffset = 0;
    // Largest packet the meter sends; the client's negotiation may lower it.
    std::size_t maxPacket = 128;
    std::map<unsigned short, TableSource> tables;
    // The tickets' generator's seed, for a test that needs the same tickets
    // every run; none: fresh ones.
    std::optional<unsigned> ticketSeed;
};

// A table whose bytes never change.
TableSource fixedTable(Bytes bytes);
// Standard table 52: year after 2000, month, day, hour, minute, second of
// the meter's local time, then the day of the week and a status byte.
TableSource clockTable();
// An A1800 with the clock table and the C12.19 tables of the demo data
// (a1800store.h), whose key is the password padded with '0' to eight
// characters.
C1218Description a1800Meter(const std::string& password = "");

enum class C1218Fault {
    CorruptCrc,       // the CRC is wrong
    Repeat,           // the packet goes out twice
    Silence,          // the packet is not sent
    Garbage,          // line noise before the start byte
    ForeignIdentity,  // the packet comes from another identity
    Truncate,         // only the first half is sent
};

class C1218Engine : public Engine {
public:
    explicit C1218Engine(C1218Description description);
    ~C1218Engine();
    C1218Engine(const C1218Engine&) = delete;
    C1218Engine& operator=(const C1218Engine&) = delete;

    Bytes receive(const unsigned char* data, std::size_t count) override;

    // Spoils count packets from the one with this number on (counted from 0
    // over every packet sent, repeats included; ACK and NAK are no packets).
    void injectFault(C1218Fault fault, int packetNumber, int count = 1);
    // corrupt-crc, foreign-identity, garbage, repeat, silence, truncate.
    std::vector<std::string> faultKinds() const override;
    bool injectFault(const std::string& kind, int frameNumber, int count = 1) override;
    int framesSent() const override;
    // The good request packets the client sent, in order.
    std::vector<Bytes> received() const override;

    bool authenticated() const;
    // Tickets handed out and enciphered tickets received, for tests that
    // search the driver's output for them.
    std::vector<Bytes> secretsSeen() const;
    void setClockOffset(long offset);

private:
    class State;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

}  // namespace metersim
