#pragma once

// An EPQS or LZQM driver against the simulated meter in the same process, on
// a fake clock, with Plugins.conf below a temporary platform root and a
// logger that keeps every line at debug level.

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engineconnection.h"
#include "epqs_secrets.h"
#include "link_driver.h"
#include "midnight_passes.h"
#include "summer_time_rows.h"
#include "temp_root.h"

namespace testing_support {

template <class Driver>
class SimulatedEpqs {
public:
    static constexpr int kFeeder = 9;

    // 15 May 2024, 10:07 Moscow time, unless the test sets the clock or the zone.
    explicit SimulatedEpqs(metersim::EpqsDialect dialect, const std::string& settings = bothSecrets(),
                           const char* timeZone = "MSK-3")
        : zone(timeZone), clock(localTime(2024, 5, 15, 10, 7, 0)), engine(epqsTestMeter(dialect)), line(engine) {
        writePluginSettings(root, settings);
        driver.setLogFileName("epqs.log");
        driver.setLogger(&log);
        driver.init(&line, root.path() + "/", "0123456789", kFeeder, 0, 0, 0, 0, 0, 0, 3);
    }

    std::string allLines() const {
        std::string all;
        for (const auto& l : log.lines) all += l.second + "\n";
        return all;
    }
    std::vector<std::string> leaks() const { return epqsLeaks(allLines(), engine, driver.password); }
    // The concentrator's clock at the pass and the meter's offset by it; the
    // meter's clock as the host reads it first in a visit.
    long visitAt(const MidnightPass& pass, long midnight) {
        clock.set(midnight + pass.at);
        engine.setClockOffset(pass.offset);
        return driver.getTime();
    }

    PinnedTimeZone zone;
    TempRoot root;
    FakeClock clock;
    metersim::EpqsEngine engine;
    metersim::EngineConnection line;
    RecordingLogger log;
    Driver driver;
};

// The slots of register 1 an EPQS or LZQM meter gives for the day from
// begins to ends (its next midnight) in the zone, read at 00:40 the next day
// from the moment before the day, each checked against meterValue(slot, day
// index).
template <class Driver, class MeterValue>
std::vector<long> clockChangeDaySlots(metersim::EpqsDialect dialect, const char* zone, long begins, long ends,
                                      MeterValue meterValue) {
    SimulatedEpqs<Driver> m(dialect, bothSecrets(), zone);
    const long meterTime = m.visitAt(kInStepAtTwentyToOne, ends);
    std::unique_ptr<std::list<DGR>> list(m.driver.getDGr(begins - 1));
    EXPECT_TRUE(list) << m.allLines();
    return list ? checkedHalfHoursOfRegister1(*list, meterTime, meterValue) : std::vector<long>{};
}

// The same for the day of a clock change in Eastern Europe in 2024 (31 March
// or 27 October), the zone pinned.
template <class Driver, class MeterValue>
std::vector<long> easternEuropeChangeDaySlots(metersim::EpqsDialect dialect, int month, int day,
                                              MeterValue meterValue) {
    return clockChangeDaySlots<Driver>(dialect, kEasternEurope, localTime(2024, month, day),
                                       localTime(2024, month, day + 1), meterValue);
}

}  // namespace testing_support
