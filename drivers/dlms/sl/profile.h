#pragma once

// The SL7000 load profile: the meter's profile parameters, the walk of its
// profile buffer, and the records made from it.

#include <list>
#include <optional>
#include <string>
#include <vector>

#include "dlmsdecoder.h"
#include "records.h"
#include "sl.h"

namespace protocol {

// The meter's profile parameters (object 0.0.99.128.1.255).
struct ProfileParameters {
    std::vector<std::string> names;  // "A,B,C,D,F" of each channel
    std::vector<int> scalers;
    std::vector<int> units;
    long first = 0;  // oldest entry the meter holds
    long last = 0;   // newest entry
    int channels = 0;

    // Per channel its logical name, scaler and unit, then the two dates;
    // nothing for a reply of other shape.
    static std::optional<ProfileParameters> from(const DlmsData& data, long now);
};

// One profile record: its time, one raw value per channel in channel order
// (none where the meter sent null-data), and its status.
struct interval {
    long time = 0;
    std::vector<std::optional<double>> values;
    unsigned char status = 100;
};

struct sLoadProfile {
    std::list<interval> intervals;
    // Records passed over because their date cannot be.
    int skippedDates = 0;
    // Undated records before any dated one: nothing tells their time.
    int skippedUntimed = 0;

    // Walks a decoded profile buffer of a meter whose period is period
    // minutes (at least 1). A record without a date-time follows the one
    // before it by one period, a skipped record with an impossible date
    // included. Nothing when a record is cut short or a date-time cannot be
    // read; now fills the date fields a date-time leaves unspecified.
    static std::optional<sLoadProfile> walk(const DlmsData& data, int period, int channels, long now);
};

// The DGR records of the intervals: Ind counts configuredInterval minutes
// from midnight, and each channel's values are scaled by its own scaler. A
// value that is not a finite number gives no record; notNumbers counts them.
std::list<DGR> profileRecords(const sLoadProfile& profile, const ProfileParameters& parameters,
                              int configuredInterval, int feeder, int* notNumbers = nullptr);

// The information field of the profile buffer read by range, its times in
// the meter's zone.
Bytes rangeRequest(long begin, long end, const MeterZone& zone = {});

}  // namespace protocol
