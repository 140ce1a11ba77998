#pragma once

// The Elvin driver in the same process as a simulated Elvin meter, wired
// through an in-process line (a silent meter costs no time), logging at debug
// level into a logger that keeps every line, on a fake clock. The caller pins
// the time zone.

#include <string>
#include <vector>

#include "elvin.h"
#include "elvinmeter.h"
#include "engineconnection.h"
#include "link_driver.h"
#include "temp_root.h"

namespace testing_support {

class ElvinSession {
public:
    static constexpr int kFeeder = 9;

    ElvinSession(long now, metersim::ElvinMeterDescription meter)
        : clock(now), engine(std::move(meter)), line(engine) {
        driver.setLogFileName("elvin.log");
        driver.setLogger(&log);
        driver.init(&line, logs.path() + "/", "12345", kFeeder, 0, 0, 0, 0, 30, 0, 3);
    }

    // The messages the driver sent.
    std::vector<std::string> sent() const {
        std::vector<std::string> messages;
        for (const std::vector<unsigned char>& m : engine.received()) messages.emplace_back(m.begin(), m.end());
        return messages;
    }
    // The messages the meter sends next are spoiled.
    void spoilNext(metersim::ElvinFault fault, int count = 1) {
        engine.injectFault(fault, engine.framesSent(), count);
    }
    std::string allLines() const {
        std::string all;
        for (const auto& l : log.lines) all += l.second + "\n";
        return all;
    }

    FakeClock clock;
    TempDir logs;
    metersim::ElvinMeterEngine engine;
    metersim::EngineConnection line;
    RecordingLogger log;
    protocol::Elvin driver;
};

}  // namespace testing_support
