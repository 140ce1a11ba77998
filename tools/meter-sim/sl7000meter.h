#pragma once

// A simulated SL7000: what the meter holds, and the description that answers
// for it the way an SL7000 lays out its objects.
//
// Usage:
//   metersim::Sl7000Data data = metersim::demoSl7000(tools::now());
//   data.events.push_back({37, 0, someTime});
//   metersim::MeterEngine engine(metersim::sl7000Meter(data));

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "meterdescription.h"

namespace metersim {

// A register value as the meter keeps it: the raw number and its scaler.
struct Scaled {
    std::int64_t value = 0;
    int scaler = 0;
};

struct Sl7000Data {
    std::string serial = "36012345";
    unsigned short lowerAddress = 1;
    std::string password = "ABCDEFGH";
    // How the clock and every date-time sent state the meter's zone.
    encode::ClockZone clockZone;

    // Load profile: the period, and per channel (A+, A-, R+, R-) its scaler.
    int period = 30;
    std::array<int, 4> channelScalers{0, 0, 0, 0};
    struct ProfileRecord {
        long time = 0;  // end of the interval
        // Raw channel values; none is sent as null-data.
        std::array<std::optional<std::uint32_t>, 4> values;
        // A record is dated when it opens a reply or follows a gap; stamp
        // dates it with this time instead of its own.
        std::optional<long> stamp;
    };
    std::vector<ProfileRecord> profile;  // oldest first

    // Energy registers [C - 1][E]: C 1..4 (A+, A-, R+, R-), E 0 total, 1..3 tariffs.
    using Registers = std::array<std::array<std::uint32_t, 4>, 4>;
    int registerScaler = 0;
    struct BillingPeriod {
        long date = 0;
        Registers registers{};
    };
    std::vector<BillingPeriod> billing;  // oldest first
    Registers current{};

    // Instantaneous values, per phase A, B, C.
    Scaled frequency{5002, -2};
    std::array<Scaled, 3> current_{{{5000, -3}, {5100, -3}, {5200, -3}}};
    std::array<Scaled, 3> voltage{{{2301, -1}, {2302, -1}, {2303, -1}}};
    std::array<Scaled, 3> activeImport{{{1150, 0}, {1170, 0}, {1190, 0}}};
    std::array<Scaled, 3> activeExport{{{0, 0}, {0, 0}, {0, 0}}};
    std::array<Scaled, 3> apparentImport{{{1160, 0}, {1180, 0}, {1200, 0}}};
    std::array<Scaled, 3> apparentExport{{{0, 0}, {0, 0}, {0, 0}}};
    std::array<Scaled, 3> currentAngle{{{100, -1}, {110, -1}, {120, -1}}};
    Scaled angleB{1200, -1};
    Scaled angleC{2400, -1};

    // Local midnights of the dates whose records the meter cannot serve: a
    // read of the profile buffer that would send a record stamped on such a
    // date, or of the billing periods that would send a period dated on one,
    // is answered with the data-access-result refusal in place of its Data.
    std::set<long> refusedProfileDays;
    std::set<long> refusedBillingDays;
    unsigned char refusal = 2;  // temporary-failure
    // Local midnights of the dates whose profile records the line spoils: a
    // read of the profile buffer that would send a record stamped on such a
    // date comes spoiled by damage, every time, unless the meter refuses it.
    std::set<long> damagedProfileDays;
    ReplyDamage damage{Fault::CorruptFcs, std::nullopt};

    struct Event {
        int code = 0;
        int subCode = 0;
        long time = 0;
        bool yearUnspecified = false;
    };
    std::vector<Event> events;  // oldest first
};

MeterDescription sl7000Meter(const Sl7000Data& data);

// A meter with the given number of days of 30-minute profile up to now,
// twelve monthly billing periods, current registers and a few events.
Sl7000Data demoSl7000(long now, int days = 60);

}  // namespace metersim
