#pragma once

// Simulated ZMD meters: DLMS/COSEM with short names (READ, and READ with a
// range of the clock as parameterized access) and no authentication. The
// firmware variants differ in their software identifier, their register
// short names, the columns of their load profile and billing archive, and
// the layout of their event records.
//
// Usage:
//   std::optional<metersim::ZmdData> data = metersim::zmdData("zmd-p06");
//   metersim::MeterEngine engine(metersim::zmdMeter(*data));

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "meterdescription.h"

namespace metersim {

struct ZmdData {
    std::string softwareId;
    // How the clock and every date-time sent state the meter's zone.
    encode::ClockZone clockZone;
    unsigned short address = 17;
    std::uint32_t capturePeriod = 1800;  // seconds
    // Profile record members after the time stamp: the status word, then
    // four extra registers before the energies on "P06" meters.
    bool extraProfileColumns = false;
    // Values per billing-archive record, its date-time included.
    int archiveValues = 6;
    // Event records: (time, code, other), or with the code after one other
    // value (B23), or with two values after the code (P03, P04).
    enum class Events { Plain, CodeSecond, TwoAfterCode } events = Events::Plain;

    // Short names of the current energy registers [channel][total, T1..T3].
    std::array<std::array<std::uint16_t, 4>, 4> energyNames{};
    // Short names of frequency, IA..IC, UA..UC, angles 1..5; the scaler-
    // and-unit follows each value's name by 8.
    std::array<std::uint16_t, 12> instantNames{};
    // Their values and scalers.
    std::array<std::int32_t, 12> instantValues{};
    std::array<std::int8_t, 12> instantScalers{};
    // Current energies in 0.1 Wh [channel][total, T1..T3].
    std::array<std::array<std::uint32_t, 4>, 4> energies{};

    struct Event {
        long time = 0;
        std::uint8_t code = 0;
    };
    std::vector<Event> journal;

    // Local midnights of the dates whose profile or event-log windows the
    // meter refuses: a range read that begins on such a date is answered
    // with the data-access-result refusal in place of the Data; and of the
    // dates whose day-begin readings it cannot serve: an archive read that
    // would send one is refused so.
    std::set<long> refusedProfileDays;
    std::set<long> refusedArchiveDays;
    std::set<long> refusedEventDays;
    unsigned char refusal = 4;  // object-undefined
    // Local midnights of the dates whose windows come spoiled, every time
    // (see ReplyDamage): a range read that takes in any moment of such a
    // date, unless the meter refuses it.
    std::set<long> damagedProfileDays;
    std::set<long> damagedArchiveDays;
    std::set<long> damagedEventDays;
    ReplyDamage damage{Fault::CorruptFcs, std::nullopt};
};

// A profile record's raw energy (channel 0..3) for the interval ending at t.
std::uint32_t zmdProfileValue(int channel, long t);
// The archive's day-begin energy [channel][total, T1..T3] at local midnight t.
std::uint32_t zmdArchiveValue(int channel, int tariff, long t);

// zmd-p06, zmd-p04, zmd-p03, zmd-b23, zmd-default; nothing for another name.
std::optional<ZmdData> zmdData(const std::string& name, long now);
std::vector<std::string> zmdMeterNames();
MeterDescription zmdMeter(const ZmdData& data);

}  // namespace metersim
