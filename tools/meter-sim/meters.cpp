/*
 * Turns a meter's name into a freshly built description. Two tables, one per protocol family, pair
 * each name with a function that builds the meter, and the lookup calls that function only once
 * the name has matched. Data dated by the clock is therefore generated at the moment of the
 * request, and two requests for one name can differ in their times. The name listing walks the
 * same two tables, so an entry added to either becomes findable and listed together.
 */
#include "meters.h"

#include <utility>

#include "clock/clock.h"
#include "nikmeter.h"
#include "sl7000meter.h"
#include "zmdmeter.h"

namespace metersim {

namespace {

using Factory = MeterDescription (*)();
using IecFactory = IecMeterDescription (*)();

// Filled on first use and then kept. The lambdas capture nothing, which is what lets them convert
// to the plain function pointer Factory.
const std::vector<std::pair<std::string, Factory>>& table() {
    static const std::vector<std::pair<std::string, Factory>> meters = {
        {"plain", plainMeter},
        {"sl7000", sl7000DemoMeter},
        {"sl7000-long-lengths", [] {
             // Starts from the demo meter and sets one flag, so this entry differs from "sl7000"
             // in that behaviour alone.
             MeterDescription meter = sl7000DemoMeter();
             meter.longBlockLengths = true;
             return meter;
         }},
        {"sl7000-strict-pdu", [] {
             MeterDescription meter = sl7000DemoMeter();
             meter.refuseZeroPduSize = true;
             return meter;
         }},
        {"nik", [] { return nikMeter(demoNik(tools::now())); }},
        {"zmd-p06", [] { return zmdMeter(*zmdData("zmd-p06", tools::now())); }},
        {"zmd-p04", [] { return zmdMeter(*zmdData("zmd-p04", tools::now())); }},
        {"zmd-p03", [] { return zmdMeter(*zmdData("zmd-p03", tools::now())); }},
        {"zmd-b23", [] { return zmdMeter(*zmdData("zmd-b23", tools::now())); }},
        {"zmd-default", [] { return zmdMeter(*zmdData("zmd-default", tools::now())); }},
    };
    return meters;
}

IecMeterDescription zmdIecDemoMeter() { return zmdIecMeter(tools::now()); }
IecMeterDescription lzqjDemoMeter() { return lzqjMeter(tools::now()); }
IecMeterDescription ed2500DemoMeter() { return ed2500Meter(tools::now()); }

const std::vector<std::pair<std::string, IecFactory>>& iecTable() {
    static const std::vector<std::pair<std::string, IecFactory>> meters = {
        {"zmd-iec", zmdIecDemoMeter},
        {"lzqj", lzqjDemoMeter},
        {"ed2500", ed2500DemoMeter},
    };
    return meters;
}

// Description appears only in the return type and cannot be deduced, so callers name it and leave
// Table to the compiler.
template <class Description, class Table>
std::optional<Description> find(const Table& meters, const std::string& name) {
    for (const auto& [known, make] : meters) {
        // The first match wins: a name repeated further down would be listed but never built.
        if (known == name) return make();
    }
    return std::nullopt;
}

}  // namespace

MeterDescription sl7000DemoMeter() {
    Sl7000Data data = demoSl7000(tools::now());
    // The demo's meter has no password provisioned: the driver then sends eight zero bytes.
    data.password.clear();
    return sl7000Meter(data);
}

MeterDescription plainMeter() {
    MeterDescription meter;
    meter.address = {0x11, 1, 0x03};
    meter.authentication = {'1', '2', '3', '4', '5', '6', '7', '8'};
    meter.serial = "10000001";
    meter.set(1, "0.0.96.1.0.255", 2, encode::octets(Bytes(meter.serial.begin(), meter.serial.end())));
    return meter;
}

std::optional<MeterDescription> namedMeter(const std::string& name) {
    return find<MeterDescription>(table(), name);
}

std::optional<IecMeterDescription> namedIecMeter(const std::string& name) {
    return find<IecMeterDescription>(iecTable(), name);
}

std::vector<std::string> meterNames() {
    std::vector<std::string> names;
    // Table order is listing order, the DLMS names before the IEC ones.
    for (const auto& entry : table()) names.push_back(entry.first);
    for (const auto& entry : iecTable()) names.push_back(entry.first);
    return names;
}

}  // namespace metersim
