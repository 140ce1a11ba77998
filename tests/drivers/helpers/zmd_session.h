#pragma once

// The ZMD driver in the same process as a simulated ZMD meter, wired through
// an in-process line, logging at debug level into a logger that keeps every
// line, on a fake clock, in the time zone given (the caller reckons its times
// in it too).

#include <list>
#include <memory>
#include <string>

#include "engineconnection.h"
#include "link_driver.h"
#include "meterengine.h"
#include "temp_root.h"
#include "zmd.h"
#include "zmdmeter.h"

namespace testing_support {

// A getter's list, owned.
template <class T>
std::unique_ptr<std::list<T>> owned(std::list<T>* list) {
    return std::unique_ptr<std::list<T>>(list);
}

class ZmdSession {
public:
    static constexpr int kFeeder = 7;

    ZmdSession(metersim::ZmdData meter, long now, const char* zoneName = "Europe/Moscow")
        : zone(zoneName), clock(now), data(std::move(meter)), engine(metersim::zmdMeter(data)), line(engine) {
        driver.setLogFileName("poll.log");
        driver.setLogger(&log);
        driver.init(&line, logs.path() + "/", "1", kFeeder, 1, 500, 0, 0, 30, 0, 3);
        driver.address = "17";
    }
    ZmdSession(const std::string& name, long now) : ZmdSession(*metersim::zmdData(name, now), now) {}

    // The meter's next count frames from skip frames on are spoiled.
    void spoil(metersim::Fault fault, int skip = 0, int count = 1) {
        engine.injectFault(fault, engine.framesSent() + skip, count);
    }

    PinnedTimeZone zone;
    FakeClock clock;
    TempDir logs;
    metersim::ZmdData data;
    metersim::MeterEngine engine;
    metersim::EngineConnection line;
    RecordingLogger log;
    protocol::ZMD driver;
};

}  // namespace testing_support
