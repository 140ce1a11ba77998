#pragma once

// An IEC 62056-21 driver in the same process as a simulated IEC meter, wired
// through an in-process line (a silent meter costs no time), logging at debug
// level into a directory of its own, on a fake clock. The caller pins the
// time zone.

#include <filesystem>
#include <string>
#include <vector>

#include "engineconnection.h"
#include "iecmeter.h"
#include "logger.h"
#include "temp_root.h"

namespace testing_support {

template <class Driver>
class IecSession {
public:
    static constexpr int kFeeder = 7;

    IecSession(long now, metersim::IecMeterDescription meter)
        : clock(now), engine(std::move(meter)), line(engine), logger(logs.path() + "/", "driver.log") {
        logger.setLogLevel(tools::LEVEL_DEBUG);
        driver.setLogFileName("driver.log");
        driver.setLogger(&logger);
        driver.init(&line, logs.path() + "/", "45678901", kFeeder, 0, 0, 0, 0, 30, 0, 3);
    }

    // The messages the driver sent, parity stripped.
    std::vector<std::string> sent() const {
        std::vector<std::string> messages;
        for (const metersim::IecBytes& m : engine.received()) messages.emplace_back(m.begin(), m.end());
        return messages;
    }
    // The message the meter sends next is spoiled.
    void spoilNext(metersim::IecFault fault, int count = 1) {
        engine.injectFault(fault, engine.framesSent(), count);
    }
    std::string log() const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(logs.path())) {
            if (entry.is_regular_file()) text += readFile(entry.path().string());
        }
        return text;
    }

    FakeClock clock;
    TempDir logs;
    metersim::IecMeterEngine engine;
    metersim::EngineConnection line;
    tools::Logger logger;
    Driver driver;
};

}  // namespace testing_support
