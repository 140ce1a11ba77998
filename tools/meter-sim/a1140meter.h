#pragma once

// A simulated A1140 meter as it speaks on the line (8N1, no parity made):
// sign-on "/?NNN!" CR LF, identification, option select ACK 0 5 6, the P0
// prompt; then R1/W1/W2 commands (SOH cmd STX data ETX BCC) answered from
// its registers with data messages STX (hex text) ETX BCC, ACK, NAK or the
// error reply STX (ERRn) ETX BCC; RD commands answered with stream packets
// of 263 bytes (STX, 3 bytes, 256 data bytes, ETX, CRC-16/ARC low byte
// first); the profile in 64-byte text blocks (R1 550NNN(40)) or packets
// (RD 550001(NN)) after the identity W1 576001 and the window W1 554001.
// Its framing, block check and CRC are its own. The program meter-sim
// serves it as --meter a1140.
//
// Usage:
//   metersim::A1140Engine engine(metersim::a1140Meter(tools::now()));
//   engine.injectFault(metersim::A1140Fault::Crc, 4);   // the fifth frame sent
//   std::vector<unsigned char> reply = engine.receive(bytes.data(), bytes.size());

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine.h"

namespace metersim {

enum class A1140Fault {
    Crc,         // the CRC-16 of a packet, or the BCC of a data message, is wrong
    MissingEtx,  // the ETX is left out
    Nak,         // a lone NAK instead of the frame
    Silence,     // nothing is sent
};

// Values of the energy directions A+, A−, R+, R−.
using A1140Directions = std::array<double, 4>;

struct A1140Event {
    long time = 0;
    unsigned char code = 0;  // 0xE5 power on, 0xE6 power off, 0xEB, …
};

struct A1140BillingRecord {
    long day = 0;  // local midnight the record was taken at
    A1140Directions totals{};
    std::array<double, 8> tariffs{};
};

struct A1140MeterDescription {
    std::string address = "001";
    std::string identification = "/XYZ5A1140-00123456";
    std::string serial = "00123456";
    // The profile area opens only for this identity.
    std::string identity = "ZqbxnM?k-I<x";
    long clockOffset = 0;
    // Bit 0 A+, bit 1 A−, bit 14 R+, bit 15 R−.
    unsigned short channelConfig = 0xC003;
    // Slot start (host time) to the energy of that 30-minute slot per direction.
    std::map<long, A1140Directions> profile;
    std::vector<A1140Event> events;
    // Newest first; the archive holds 15.
    std::vector<A1140BillingRecord> archive;
    // The energy kind each tariff register counts: 0 A+, 1 A−, 14 R+, 15 R−, 255 unused.
    std::array<unsigned char, 8> tariffConfig = {0, 0, 0, 1, 14, 15, 255, 255};
    A1140Directions currentTotals{};
    std::array<double, 8> currentTariffs{};
    std::array<double, 3> current = {5.0, 4.0, 3.0};
    std::array<double, 3> voltage = {230.0, 231.0, 229.0};
    std::array<double, 3> angle = {30.0, -30.0, 60.0};
    double frequency = 50.0;
    // Local midnights of the days whose profile memory the meter cannot
    // read: a text block (R1 550NNN) holding any of such a day's records is
    // answered with its error reply.
    std::set<long> refusedDays;
    // Local midnights of the days the line damages: a text block holding
    // any of such a day's records comes with a wrong block check, every time.
    std::set<long> damagedDays;
};

class A1140Engine : public Engine {
public:
    explicit A1140Engine(A1140MeterDescription description);
    ~A1140Engine() override;
    A1140Engine(const A1140Engine&) = delete;
    A1140Engine& operator=(const A1140Engine&) = delete;

    std::vector<unsigned char> receive(const unsigned char* data, std::size_t count) override;
    void injectFault(A1140Fault fault, int frameNumber, int count = 1);
    // By name: crc, missing-etx, nak, silence.
    bool injectFault(const std::string& kind, int frameNumber, int count = 1) override;
    std::vector<std::string> faultKinds() const override;
    int framesSent() const override;
    std::vector<std::vector<unsigned char>> received() const override;
    void update(const std::function<void(A1140MeterDescription&)>& change);
    long clockOffset() const;

private:
    class State;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

// An A1140 with `days` days of 30-minute profile up to now on the four
// directions, a power failure two days back, fifteen day-begin billing
// records and network values.
A1140MeterDescription a1140Meter(long now, int days = 3);

// The meter's clock as seconds since 1970 of its own wall clock, and back.
long a1140WallSeconds(long hostTime);
long a1140HostTime(long wallSeconds);

}  // namespace metersim
