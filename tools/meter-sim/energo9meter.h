#pragma once

// A simulated Energo9 meter speaking KS frames as the meter does: 7E, N,
// command, data, CRC-8/MAXIM; replies compressed when that makes them
// shorter and, once a session is open, masked with the session key.
//
// Usage:
//   metersim::Energo9Data data = metersim::energo9Meter("energo9-newer", tools::now());
//   metersim::Energo9Engine engine(data);
//   engine.injectFault("silence", 0);

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"

namespace metersim {

struct Energo9Data {
    std::uint32_t serial = 0;
    unsigned char version = 0x31;
    std::array<unsigned char, 4> key{0x5A, 0xC3, 0x17, 0xE8};
    long clockOffset = 0;  // the meter clock's distance from the test clock
    // Field contents by (field number, record index).
    std::map<std::pair<int, int>, std::vector<unsigned char>> fields;
    std::vector<unsigned char> network;  // data of the network-values reply
};

// Value encodings as the meter keeps them.
namespace e9 {
std::vector<unsigned char> packedDate(long t, bool littleEndian);
// Mantissa/100000 scaled by a power of ten; 17-bit mantissa, 4-bit exponent.
std::vector<unsigned char> shortFloat(double value);
std::vector<unsigned char> single(float value);
std::vector<unsigned char> lnDouble(double value);
// Twelve digits and a control byte: value · 10^decimals must be a whole number.
std::vector<unsigned char> bcd(double value, int decimals);
void put(std::vector<unsigned char>& into, std::size_t at, const std::vector<unsigned char>& bytes);
}  // namespace e9

// Named meters: "energo9-older" (version 0x21, three-phase), "energo9-newer"
// (version 0x31), each with a ring of profileSlots half hours up to now (a
// day by default), registers of three tariffs, a few events and network values.
std::optional<Energo9Data> energo9Meter(const std::string& name, long now, int profileSlots = 48);
std::vector<std::string> energo9MeterNames();

class Energo9Engine : public Engine {
public:
    explicit Energo9Engine(Energo9Data data);
    ~Energo9Engine() override;

    std::vector<unsigned char> receive(const unsigned char* data, std::size_t count) override;
    // silence, corrupt-crc, truncate, bad-escape (a compressed reply whose
    // escape runs past its data), short-data (two data bytes only), noise
    // (line noise before the frame, which a receiver must skip).
    std::vector<std::string> faultKinds() const override;
    bool injectFault(const std::string& kind, int frameNumber, int count = 1) override;
    int framesSent() const override;
    std::vector<std::vector<unsigned char>> received() const override;

    // The last clock the concentrator set, as the meter read it.
    std::vector<unsigned char> lastClockSet() const;
    bool sessionOpen() const;

private:
    struct State;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

}  // namespace metersim
