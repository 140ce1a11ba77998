#pragma once

// A simulated Mercury meter as it answers on the line: address, payload,
// CRC-16/MODBUS least significant byte first; 4-byte status replies; it
// answers its own address and the address 0 that every meter answers.
//
// Usage:
//   metersim::MercuryData data = metersim::mercuryMeter("mercury-230", tools::now()).value();
//   metersim::MercuryEngine engine(data);

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine.h"

namespace metersim {

struct MercuryData {
    unsigned char address = 44;
    std::array<unsigned char, 6> level1{1, 2, 3, 4, 5, 6};
    std::array<unsigned char, 6> level2{2, 2, 2, 2, 2, 2};
    std::array<unsigned char, 3> firmware{7, 1, 0};
    long clockOffset = 0;
    std::vector<unsigned char> memory2 = std::vector<unsigned char>(0x100, 0);
    std::vector<unsigned char> memory3 = std::vector<unsigned char>(0x10000, 0);
    // Energy values (Wh) [group 0..4][channel A+, A-, R+, R-]; none is sent as FF FF FF FF.
    using Energy = std::array<std::array<std::optional<std::uint32_t>, 4>, 5>;
    Energy current{};
    Energy today{};
    std::array<std::uint32_t, 26> network{};  // raw measurement counts
    // Per journal number, records of two stamps (Unix times, 0 for an empty stamp).
    std::map<int, std::vector<std::array<long, 2>>> journals;
    // Local midnights of the days whose profile records the meter cannot
    // read: a read of memory 3 that takes in one of such a day's records is
    // answered with the status refused.
    std::set<long> refusedDays;
    // Local midnights of the dates whose day-begin readings (energy from the
    // meter's midnight, 05 40) the meter refuses with the status refused
    // while that date is its today.
    std::set<long> refusedDayBegins;
    // Local midnights of the days whose profile records the line spoils: a
    // read of memory 3 that takes in one of such a day's records comes with
    // the fault lineFault (a fault kind of MercuryEngine), every time.
    std::set<long> damagedDays;
    std::string lineFault = "corrupt-crc";
};

// Writes a profile record into a 16-byte slot of memory 3 and makes it the
// newest when newest is set.
void putMercuryProfileRecord(MercuryData& data, std::uint16_t address, unsigned char status, long stamp,
                             const std::array<std::optional<int>, 4>& values, bool newest, unsigned char minutes = 30);

// "mercury-230": address 44, `days` days of half-hour profile up to now,
// energies, network values and events.
std::optional<MercuryData> mercuryMeter(const std::string& name, long now, int days = 2);
std::vector<std::string> mercuryMeterNames();

class MercuryEngine : public Engine {
public:
    explicit MercuryEngine(MercuryData data);
    ~MercuryEngine() override;

    std::vector<unsigned char> receive(const unsigned char* data, std::size_t count) override;
    // silence, corrupt-crc, truncate, foreign-address (the answer of another
    // meter), short-reply (the payload cut to three bytes), refuse (status 5).
    std::vector<std::string> faultKinds() const override;
    bool injectFault(const std::string& kind, int frameNumber, int count = 1) override;
    int framesSent() const override;
    std::vector<std::vector<unsigned char>> received() const override;

    void update(const std::function<void(MercuryData&)>& change);
    int accessLevel() const;
    // The data of the last clock write.
    std::vector<unsigned char> lastClockSet() const;

private:
    struct State;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

}  // namespace metersim
