// Arbitrary Data bytes for every walk of the ZMD driver: the load profile
// and its rows, the billing archive and the event records of each firmware
// variant. The first two bytes choose the capture period and the variant;
// the rest is decoded in both decoder modes.

#include <cstddef>
#include <cstdint>

#include "walkers.h"

namespace {

namespace zmd = protocol::zmd;
using protocol::CreateHT;
using protocol::DlmsData;

// A fixed clock keeps every run of an input the same.
constexpr long kZmdNow = 1710055200;  // 2024-03-10 07:20 UTC
constexpr int kZmdFeeder = 7;

void walkZmd(const DlmsData& data, const std::uint8_t* choice) {
    int period = choice[0] % 121;  // 0 is refused
    auto variant = static_cast<zmd::Variant>(choice[1] % 4);
    if (std::optional<std::vector<zmd::interval>> records = zmd::LoadProfile(data, period, kZmdNow)) {
        zmd::profileRows(*records, kZmdNow - 86400, variant, period, kZmdFeeder);
    }
    zmd::walkArchive(data, kZmdNow, kZmdFeeder);
    zmd::walkJournal(data, kZmdNow, variant, kZmdFeeder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    constexpr std::size_t kChoice = 2;
    if (size < kChoice) return 0;
    for (bool profileMode : {true, false}) {
        std::optional<DlmsData> data = CreateHT(bytes + kChoice, size - kChoice, profileMode);
        if (data) walkZmd(*data, bytes);
    }
    return 0;
}
