// Arbitrary Data bytes for every walk of the SL7000 driver: the profile
// parameters and buffer, the billing periods, the current registers, the
// instantaneous values, the event log and the date-time reader. The first
// four bytes choose the walks' numbers (period, channels, stored periods,
// entry size and direction); the rest is decoded in both decoder modes.

#include <cstddef>
#include <cstdint>

#include "profile.h"
#include "readings.h"
#include "sl.h"

namespace {

using protocol::applyCurrentEntries;
using protocol::applyMultim;
using protocol::CreateHT;
using protocol::DlmsData;
using protocol::DlmsValue;
using protocol::MultimRead;
using protocol::newReadingSet;
using protocol::ProfileParameters;
using protocol::profileRecords;
using protocol::ReadingSet;
using protocol::SL;
using protocol::sLoadProfile;
using protocol::walkBillingPeriods;
using protocol::walkJournal;

// A fixed clock keeps every run of an input the same.
constexpr long kNow = 1710055200;  // 2024-03-10 07:20 UTC
constexpr int kFeeder = 7;

void walkProfile(const DlmsData& data, int period, int channels) {
    std::optional<ProfileParameters> parameters = ProfileParameters::from(data, kNow);
    std::optional<sLoadProfile> profile = sLoadProfile::walk(data, period, channels, kNow);
    if (parameters && profile) profileRecords(*profile, *parameters, period, kFeeder);
}

void walkEverything(const DlmsData& data, const std::uint8_t* choice) {
    int period = 1 + choice[0] % 60;
    int channels = choice[1] % 9;
    int periods = 1 + choice[2] % 15;
    std::size_t entrySize = 1 + choice[3] % 8;
    bool backward = (choice[3] & 0x80) != 0;

    walkProfile(data, period, channels);
    walkBillingPeriods(data, periods, kNow, kFeeder);
    ReadingSet set = newReadingSet(kFeeder, kNow, 1);
    applyCurrentEntries(data, entrySize, backward, set);
    for (MultimRead read : {MultimRead::Frequency, MultimRead::PhaseValues, MultimRead::Powers, MultimRead::Angles}) {
        DMultim record;
        applyMultim(read, data, record);
    }
    walkJournal(data, kNow - 86400L * (choice[0] % 90), kNow, kFeeder);
    for (const DlmsValue& value : data.values) SL::GetDT(kNow, &value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    constexpr std::size_t kChoice = 4;
    if (size < kChoice) return 0;
    for (bool profileMode : {true, false}) {
        std::optional<DlmsData> data = CreateHT(bytes + kChoice, size - kChoice, profileMode);
        if (data) walkEverything(*data, bytes);
    }
    return 0;
}
