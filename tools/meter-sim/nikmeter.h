#pragma once

// A simulated NIK meter: what it holds, and the description that answers for
// it the way a NIK meter lays out its registers (class 3, attribute 2).
//
// Usage:
//   metersim::NikData data = metersim::demoNik(tools::now());
//   metersim::MeterEngine engine(metersim::nikMeter(data));

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "meterdescription.h"

namespace metersim {

struct NikData {
    std::string serial = "12345678";
    // Sent as 01 and 16 bytes, zero-padded.
    std::string password = "6085137490316857";

    // Profile days, today first (register 1.0.c.29.0.d holds day d = index + 1):
    // per channel A+, A-, R+, R- 48 half-hour values, none sent as FFFF.
    struct ProfileDay {
        long date = 0;  // any time of the day
        std::array<std::array<std::optional<std::uint16_t>, 48>, 4> values{};
    };
    std::vector<ProfileDay> profile;

    // Billing days, newest first (register 1.0.c.10.t.d holds day d = index + 1):
    // readings [c - 1][t] in hundredths.
    struct BillingDay {
        long date = 0;
        std::array<std::array<std::uint32_t, 4>, 4> readings{};
    };
    std::vector<BillingDay> billing;
    // Current readings [c - 1][t] as the meter's texts ("12345,67").
    std::array<std::array<std::string, 4>, 4> current;

    // Instantaneous texts by logical name (1.0.21.7.0.0 ...), and the two
    // phase angles in degrees.
    std::map<std::string, std::string> instantaneous;
    std::uint16_t angleB = 120;
    std::uint16_t angleC = 240;

    // Event logs by logical name: their records, oldest first.
    struct Event {
        long time = 0;
        unsigned char flags = 0;  // the seventh byte, where the log has one
    };
    std::map<std::string, std::vector<Event>> events;
};

// profileDays days of profile (today the first), five billing days, current
// and instantaneous values and a few events up to now.
NikData demoNik(long now, int profileDays = 3);
MeterDescription nikMeter(const NikData& data);

}  // namespace metersim
