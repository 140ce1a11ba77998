/*
 * Builds the contents of two simulated meters by formula from the caller's time, so the same
 * moment in the same time zone gives the same data. Both meters go through one builder and differ
 * only in channel count and identification line. Lookup by name calls the same two functions with
 * their default number of days and yields nothing for a name it does not know.
 */
#include "elvinmeter.h"
#include "simcalendar.h"

namespace metersim {

namespace {

constexpr int kBillingDays = 10;


ElvinMeterDescription elvinMeter(long now, int days, int channels, const std::string& identification) {
    ElvinMeterDescription meter;
    meter.identification = identification;
    meter.channels = channels;
    const long step = meter.profileInterval * 60L;
    // Starts at a midnight and stops at the last interval that has fully elapsed: at 10:40 the
    // final entry is the one that began at 10:00.
    for (long start = midnightDatesAfter(now, -days); start + step <= now; start += step) {
        ElvinInterval interval{start, {}};
        const unsigned phase = static_cast<unsigned>((start / step) % 48);
        for (int c = 0; c < channels; ++c) {
            // Channel 2 at phase 5 gives 400 + 50 + 14 = 464. The largest count, 891, stays far
            // below bit 15, so the flag cannot mix with it.
            unsigned pulses = 400 + phase * 10 + static_cast<unsigned>(c) * 7;
            // Every seventh interval carries the meter's flag in bit 15.
            if ((start / step) % 7 == 0) pulses |= 0x8000;
            interval.values.push_back(static_cast<std::uint16_t>(pulses));
        }
        meter.profile.push_back(interval);
    }
    for (int c = 0; c < channels; ++c) {
        const std::uint32_t base = 1000000u * static_cast<std::uint32_t>(c + 1);
        meter.current.push_back({base + 123456, base / 2 + 65432, base / 4 + 23456});
    }
    for (int j = 0; j < kBillingDays; ++j) {
        std::vector<ElvinTariffs> day;
        for (int c = 0; c < channels; ++c) {
            const std::uint32_t used = static_cast<std::uint32_t>(1000 + 10 * j + c);
            // Channel 1 two days back uses 1021, then 510 and 255 by integer division.
            day.push_back({used, used / 2, used / 4});
        }
        meter.days.push_back(day);
    }
    const std::pair<int, float> instant[] = {{0, 230.5f},  {4, 5.25f},   {8, 1.2f},    {10, 1.3f},  {11, 0.5f},
                                             {12, 231.5f}, {16, 4.5f},   {20, 1.1f},   {22, 1.2f},  {23, 1.0f},
                                             {24, 229.5f}, {28, 3.75f},  {32, 0.9f},   {34, 1.0f},  {35, -0.5f},
                                             {51, 50.0f}};
    // Positions missing from the list keep the zero the array starts with.
    for (const auto& [position, value] : instant) meter.instant[static_cast<std::size_t>(position)] = value;
    meter.events = {{now - 3600, 256}, {now - kDay, 2}, {now - 2 * kDay, 0}};
    meter.dates = {midnightDatesAfter(now, -1), midnightDatesAfter(now, -3)};
    return meter;
}

}  // namespace

ElvinMeterDescription mp14tMeter(long now, int days) { return elvinMeter(now, days, 1, "/ELV5MP14T-1.06 No0042"); }

ElvinMeterDescription mt16uMeter(long now, int days) { return elvinMeter(now, days, 4, "/ELV5MT16U-1.06 No0117"); }

std::optional<ElvinMeterDescription> namedElvinMeter(const std::string& name, long now) {
    if (name == "mp14t") return mp14tMeter(now);
    if (name == "mt16u") return mt16uMeter(now);
    return std::nullopt;
}

}  // namespace metersim
