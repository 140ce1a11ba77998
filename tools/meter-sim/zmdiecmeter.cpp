/*
 * Builds the data of a simulated meter that is read out as IEC text lines: a load profile computed
 * for the requested days, a list of register lines and a few events. The numbers come from simple
 * formulas on the time or the register code, so a reader can predict them. The small helpers
 * format one stamp or energy each, and zmdIecMeter puts their text in order.
 */
#include <cstdio>
#include <ctime>

#include "iecmeter.h"
#include "simcalendar.h"

namespace metersim {

namespace {

std::string resetStamp(long t) {
    std::time_t when = t;
    std::tm f{};
    localtime_r(&when, &f);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d", f.tm_year % 100, f.tm_mon + 1, f.tm_mday, f.tm_hour,
                  f.tm_min);
    return text;
}

std::string kwh(double value) {
    char text[32];
    // Zero-padded to ten characters, point included: 1500 gives 001500.000*kWh.
    std::snprintf(text, sizeof text, "%010.3f*kWh", value);
    return text;
}

// A code's current value, then its value at each of the three billing
// periods the meter numbers 15, 14 and 13 (newest first), as the meter lists them.
void addRegister(std::vector<std::string>& lines, const std::string& code, double current) {
    lines.push_back(code + "(" + kwh(current) + ")");
    // For 0.5.0 style codes at 1500, k = 1 appends *15 with 1490, and k = 3 appends *13 with 1470.
    for (int k = 1; k <= 3; ++k) lines.push_back(code + "*" + std::to_string(16 - k) + "(" + kwh(current - 10 * k) + ")");
}

}  // namespace

IecMeterDescription zmdIecMeter(long now, int days) {
    IecMeterDescription meter;
    meter.registers["0.0.0"] = meter.serial;
    // The order here must match the four values pushed per profile record below.
    meter.channels = {{"1.5.0", "kW"}, {"2.5.0", "kW"}, {"3.5.0", "kvar"}, {"4.5.0", "kvar"}};
    const long step = meter.profileInterval * 60L;
    for (long end = midnightDatesAfter(now, -days) + step; end <= now; end += step) {
        // The slot cycles through 0 to 47; slot 10 gives 0.200 in the first channel and 0.100 in
        // the third.
        double phase = static_cast<double>((end / step) % 48);
        meter.profile.push_back({end, {0.100 + phase / 100, 0.010, 0.050 + phase / 200, 0.005}});
    }

    // Three billing periods, reset at the last three midnights, numbered by the
    // meter 15, 14 and 13 (newest first) after the counter line.
    std::vector<std::string>& lines = meter.readout;
    lines.push_back("F.F(00000000)");
    lines.push_back("0.0.0(" + meter.serial + ")");
    lines.push_back("0.1.0(15)");
    for (int k = 1; k <= 3; ++k) {
        lines.push_back("0.1.0*" + std::to_string(16 - k) + "(" + resetStamp(midnightDatesAfter(now, -(k - 1))) + ")");
    }
    // The current tariffs add up to the total: 750 + 450 + 300 = 1500 for dr = 1.
    for (int dr = 1; dr <= 4; ++dr) {
        const double total = 1500.0 * dr;
        const std::string code = std::to_string(dr) + ".8.";
        addRegister(lines, code + "0", total);
        addRegister(lines, code + "1", total * 0.5);
        addRegister(lines, code + "2", total * 0.3);
        addRegister(lines, code + "3", total * 0.2);
    }
    for (const char* line : {"14.7(50.00*Hz)", "31.7(5.000*A)", "51.7(4.000*A)", "71.7(3.000*A)",
                             "32.7(230.0*V)", "52.7(231.0*V)", "72.7(229.0*V)", "81.7.1(120*deg)",
                             "81.7.2(240*deg)", "81.7.4(60*deg)", "81.7.5(150*deg)", "81.7.6(270*deg)"}) {
        lines.push_back(line);
    }

    meter.events = {{now - 2 * kDay, 23}, {now - 2 * kDay + 600, 24}, {now - kDay, 17}, {now - 3600, 45}};
    return meter;
}

}  // namespace metersim
