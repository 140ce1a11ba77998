#pragma once

// The C12.19 standard tables of a simulated A1800, encoded from its data as
// ANSI C12.19 lays them out: 0 (general configuration), 2 (nameplate), 21
// (register limits), 23 (current registers), 26 (self-reads), 27 and 28
// (present values), 61, 62 and 64 (load profile, data set 1) and 76 (event
// log). Written from the standard alone; tests use it as the reference
// encoder for the driver's decoders.
//
// Layout: integers least significant byte first, date-times one plain byte
// per unit (year after 2000), non-integer values in format 10 (six-byte
// unsigned, four decimals) and 9 (five bytes) unless changed, selectors one
// byte each (MODEL_SELECT 1). Registers: 4 summations in the totals block and
// each of 3 tiers, one demand with its time, a demand-reset count and a
// sequence number on every self-read. Profile: 4 channels of 16-bit values,
// 8 intervals a block, extended and simple interval status: 94-byte blocks,
// held oldest first from the first byte of table 64.
//
// Usage:
//   metersim::A1800Data data = metersim::demoA1800(now);
//   metersim::C1218Description meter = metersim::a1800Meter("pw");   // the demo tables
//   metersim::addC1219Tables(meter, data);                            // these instead

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "c1218meter.h"

namespace metersim {

// Summations of the totals block and of tiers 1 to 3, by quantity.
using RegisterBlocks = std::array<std::array<double, 4>, 4>;

struct A1800Data {
    unsigned char niFormat1 = 10;
    unsigned char niFormat2 = 9;
    // Profile: the start of its first interval (a block boundary), the
    // interval length, the blocks table 64 holds and, when not empty, the
    // scalar and divisor of each channel.
    long profileFrom = 0;
    int interval = 30;
    unsigned short profileBlocks = 372;
    std::vector<std::uint16_t> scalars, divisors;
    // The raw value of a channel in the interval starting at a time; none
    // is sent as all bits set.
    std::function<std::optional<std::uint16_t>(long start, int channel)> profileValue;

    RegisterBlocks current{};
    struct SelfRead {
        long end;
        std::uint16_t sequence;
        RegisterBlocks registers;
    };
    unsigned char selfReadsKept = 35;
    // Occurrences of the demand in each register block (NBR_OCCUR).
    unsigned char occurrences = 1;
    std::vector<SelfRead> selfReads;  // storage order
    // Present values by source selector.
    std::vector<std::pair<unsigned char, double>> presentValues;
    struct Event {
        long time;
        std::uint16_t code;
    };
    std::vector<Event> events;  // storage order, oldest first
};

// Table encoders; those that change with time take the meter's clock.
Bytes c1219GeneralConfig(const A1800Data& data);
Bytes c1219Nameplate();
Bytes c1219RegisterLimits(const A1800Data& data);
Bytes c1219RegisterData(const A1800Data& data, const RegisterBlocks& registers);
Bytes c1219SelfReads(const A1800Data& data);
Bytes c1219PresentSelect(const A1800Data& data);
Bytes c1219PresentData(const A1800Data& data);
Bytes c1219ProfileLimits(const A1800Data& data);
Bytes c1219ProfileSelection(const A1800Data& data);
// Blocks up to the last interval that ended by meterTime; later blocks zero.
Bytes c1219ProfileData(const A1800Data& data, long meterTime);
Bytes c1219EventLog(const A1800Data& data);

// A meter with data of the days before now: a profile from the midnight two
// days back, self-reads of the last three midnights, present values of a
// three-phase network and a few events.
A1800Data demoA1800(long now);
// The tables of the data added to a meter's table store.
void addC1219Tables(C1218Description& meter, const A1800Data& data);
// The tables of demoA1800 at the meter's time of each read.
void addDemoC1219Tables(C1218Description& meter);

}  // namespace metersim
