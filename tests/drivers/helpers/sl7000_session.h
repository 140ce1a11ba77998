#pragma once

// The SL7000 driver in the same process as a simulated SL7000, wired through
// an in-process line (a silent meter costs no time), logging at debug level
// into a directory of its own.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engineconnection.h"
#include "logger.h"
#include "meterengine.h"
#include "sl.h"
#include "sl7000meter.h"
#include "temp_root.h"

namespace testing_support {

class Sl7000Session {
public:
    explicit Sl7000Session(const metersim::Sl7000Data& data = {})
        : Sl7000Session(metersim::sl7000Meter(data), data.password) {}
    Sl7000Session(const metersim::MeterDescription& meter, const std::string& password)
        : engine(meter), line(engine), logger(logs.path() + "/", "sl.log") {
        logger.setLogLevel(tools::LEVEL_DEBUG);
        driver.setLogFileName("sl.log");
        driver.setLogger(&logger);
        driver.init(&line, logs.path() + "/", "36012345", kFeeder, 0, 0, 0, 0, 30, 0, 0);
        driver.address = "1";
        driver.password = password;
    }

    bool open() { return driver.HandShakeRemoute(3); }
    // Every frame the driver sent so far.
    std::vector<protocol::Bytes> sent() const { return engine.received(); }
    // The frame the meter sends next is spoiled.
    void spoilNext(metersim::Fault fault) { engine.injectFault(fault, engine.framesSent()); }

    // Everything logged so far.
    std::string log() const {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(logs.path())) {
            if (entry.is_regular_file()) text += readFile(entry.path().string());
        }
        return text;
    }

    static constexpr int kFeeder = 7;
    TempDir logs;
    metersim::MeterEngine engine;
    metersim::EngineConnection line;
    tools::Logger logger;
    protocol::SL driver;
};

}  // namespace testing_support
