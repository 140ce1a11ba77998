/*
 * Builds the descriptions of an LZQJ and an ED2500 that IecMeterEngine answers from. Stamps,
 * profile and events are all derived from the now passed in, so they move with it. The LZQJ gets a
 * readout, a profile and events; the ED2500 gets its ten readings as finished lines under option
 * select 3, while its profile list stays empty and a P.01 window is answered with an error.
 */
#include <cstdio>
#include <ctime>

#include "iecmeter.h"
#include "simcalendar.h"

namespace metersim {

namespace {

constexpr long kHalfHour = 1800;

// The season digit and YYMMDDhhmmss.
std::string seasonStamp(long t) {
    std::time_t when = t;
    std::tm f{};
    localtime_r(&when, &f);
    char text[32];
    std::snprintf(text, sizeof text, "%c%02d%02d%02d%02d%02d%02d", summerTimeAt(t) ? '1' : '0', f.tm_year % 100,
                  f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
    return text;
}

std::string withUnit(double value, const char* unit) {
    char text[32];
    // Zero-padded to ten characters, the point included: 1500 becomes 001500.000*kWh.
    std::snprintf(text, sizeof text, "%010.3f*%s", value, unit);
    return text;
}

// The registers of one billing period (suffix "" for the current values):
// the four directions' totals on channel 1 with three tariffs, and the
// totals of channels 2 to 5.
void addPeriod(std::vector<std::string>& lines, const std::string& suffix, double shift) {
    for (int dr = 1; dr <= 4; ++dr) {
        // The tariffs take 0.5, 0.3 and 0.2 of the total, so they add up to it: direction 1 with
        // shift 10 gives 745, 447 and 298 of 1490.
        const double total = 1500.0 * dr - shift;
        const std::string code = std::to_string(dr) + ".8.";
        lines.push_back("1:" + code + "0" + suffix + "(" + withUnit(total, "kWh") + ")");
        lines.push_back(code + "1" + suffix + "(" + withUnit(total * 0.5, "kWh") + ")");
        lines.push_back(code + "2" + suffix + "(" + withUnit(total * 0.3, "kWh") + ")");
        lines.push_back(code + "3" + suffix + "(" + withUnit(total * 0.2, "kWh") + ")");
    }
    for (int channel = 2; channel <= 5; ++channel) {
        lines.push_back(std::to_string(channel) + ":1.8.0" + suffix + "(" + withUnit(100.0 * channel - shift, "kWh") + ")");
    }
}

}  // namespace

IecMeterDescription lzqjMeter(long now, int days) {
    IecMeterDescription meter;
    meter.dialect = IecMeterKind::Lzqj;
    meter.address = "07";
    meter.identification = "/HXE5LZQJ-XC-V3.1";
    meter.serial = "30456789";
    meter.channels = {{"1.5", "kW"}, {"2.5", "kW"}, {"3.5", "kvar"}, {"4.5", "kvar"}};
    // Values carry their interval's end, so the first falls half an hour after midnight, and an
    // interval still running at now is left out.
    for (long end = midnightDatesAfter(now, -days) + kHalfHour; end <= now; end += kHalfHour) {
        // The half hour's place in the UTC day, 0 to 47: the first channel climbs from 0.200 to
        // 0.670 and starts again.
        const double phase = static_cast<double>((end / kHalfHour) % 48);
        meter.profile.push_back({end, {0.200 + phase / 100, 0.020, 0.100 + phase / 200, 0.010}});
    }

    // Resets 35, 36 and 37 at the last three midnights.
    std::vector<std::string>& lines = meter.readout;
    lines.push_back("0.0.0(" + meter.serial + ")");
    lines.push_back("0.1.0(37)");
    // Newest first: *37 is shifted by 10, *36 by 20 and *35 by 30, so the counters grow towards
    // the current values, which have shift 0.
    for (int k = 0; k < 3; ++k) {
        const std::string suffix = "*" + std::to_string(37 - k);
        lines.push_back("0.1.2" + suffix + "(" + seasonStamp(midnightDatesAfter(now, -k)) + ")");
        addPeriod(lines, suffix, 10.0 * (k + 1));
    }
    addPeriod(lines, "", 0);

    meter.modeReadouts['7'] = {"21.25(1.150*kW)",  "41.25(0.920*kW)",  "61.25(0.687*kW)",  "29.25(1.200*kVA)",
                               "49.25(0.950*kVA)", "69.25(0.700*kVA)", "31.25(5.000*A)",   "51.25(4.000*A)",
                               "71.25(3.000*A)",   "32.25(230.0*V)",   "52.25(231.0*V)",   "72.25(229.0*V)",
                               "14.25(50.00*Hz)",  "33.25(0.500)",     "81.7.51(20*deg)",  "81.7.62(10*deg)",
                               "81.7.10(120*deg)", "81.7.20(240*deg)"};

    // Of these the third has a return time, 300 seconds after it; the others leave until at 0 and
    // show zeros there.
    meter.events = {{now - 2 * kDay, 0x80, 0},
                    {now - 2 * kDay + 600, 0x40, 0},
                    {now - kDay, 0x8020, now - kDay + 300},
                    {now - 3600, 0x100, 0}};
    return meter;
}

IecMeterDescription ed2500Meter(long now) {
    IecMeterDescription meter;
    meter.dialect = IecMeterKind::Ed2500;
    meter.address = "08";
    meter.identification = "/HXE5ED2500-V1.2";
    meter.serial = "25001234";
    const long lastEnd = now - now % kHalfHour;
    std::vector<std::string> lastTen = {"0.0.0(" + meter.serial + ")"};
    double reading = 4000.0;
    std::vector<std::string> values;
    // The steps shrink from 0.34 to 0.25, so the readings run from 4000.34 to 4002.95, oldest
    // first.
    for (int k = 9; k >= 0; --k) {
        reading += 0.25 + 0.01 * k;
        values.push_back("(" + withUnit(reading, "kWh") + ")");
    }
    // Added after the loop, so the register equals the last of the ten values.
    lastTen.push_back("1.8.0(" + withUnit(reading, "kWh") + ")");
    // Stamped with the end of the oldest value, nine intervals or 4.5 hours before lastEnd; the
    // values after it follow in 30-minute steps.
    std::string header = "P.01(" + seasonStamp(lastEnd - 9 * kHalfHour) + ")(00000000)(30)(1)(1.8.0)(kWh)";
    lastTen.push_back(header);
    lastTen.insert(lastTen.end(), values.begin(), values.end());
    meter.modeReadouts['3'] = lastTen;

    meter.events = {{now - 2 * kDay, 0x60, 0}, {now - kDay, 0x40, 0}, {now - 3600, 0x42, 0}};
    return meter;
}

}  // namespace metersim
