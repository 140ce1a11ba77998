#pragma once

// A simulated SL7000 polled the way the host does it, through the meter-sl
// plug-in (see polled_meter.h).

#include <string>

#include "meterengine.h"
#include "polled_meter.h"
#include "sl7000meter.h"

namespace testing_support {

class PolledSl7000 : public PolledMeter<metersim::MeterEngine> {
public:
    static constexpr int kFeeder = 12;

    PolledSl7000(const metersim::Sl7000Data& data, Line line)
        : PolledMeter(metersim::sl7000Meter(data), line, "meter-sl.so", "SL7000") {
        init(data.serial, kFeeder, std::to_string(data.lowerAddress), data.password);
    }
};

}  // namespace testing_support
