#pragma once

// The meters the simulator program knows by name.
//
// Usage:
//   std::optional<metersim::MeterDescription> meter = metersim::namedMeter("plain");

#include <optional>
#include <string>
#include <vector>

#include "iecmeter.h"
#include "meterdescription.h"

namespace metersim {

// The DLMS meters and the IEC 62056-21 meters, by name.
std::optional<MeterDescription> namedMeter(const std::string& name);
std::optional<IecMeterDescription> namedIecMeter(const std::string& name);
std::vector<std::string> meterNames();

// A small logical-name meter: lower address 1, password "12345678", serial
// register 0.0.96.1.0.255 and the clock.
MeterDescription plainMeter();

// An SL7000 with sixty days of profile up to now, twelve billing periods and
// a few events, for the demo: lower address 1 and no password.
MeterDescription sl7000DemoMeter();

}  // namespace metersim
