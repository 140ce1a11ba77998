// The SL7000 and NIK drivers against a simulated meter that freezes on one
// request and answers it after the driver's read time-out, on the fake
// clock. The meter checks N(R) and N(S) as a standard one does, so a late
// reply the driver does not count would cost every later read and the clock
// write. Here the frozen read alone fails; the reads after it and the clock
// write go through, and the clock lands on the concentrator's second.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "helpers/pausing_line.h"
#include "meterengine.h"
#include "nik.h"
#include "nikmeter.h"
#include "sl.h"
#include "sl7000meter.h"

namespace {

using testing_support::FakeClock;
using testing_support::PausingLine;

constexpr long kDay = 86400;
// Past the driver's default read time-out of 3 s, and past the 2 s the
// journal read waits before it reads.
constexpr long kFrozenMs = 9000;
constexpr long kMeterAhead = 120;

enum class Frozen { Profile, Billing, Instant, Journal };

const char* name(Frozen f) {
    switch (f) {
        case Frozen::Profile: return "profile";
        case Frozen::Billing: return "billing";
        case Frozen::Instant: return "instantaneous values";
        case Frozen::Journal: return "journal";
    }
    return "";
}

// One visit in the host's order, the meter frozen on the first request of
// one getter; which getters came back with a list.
template <class Driver>
struct Visit {
    Visit(const metersim::MeterDescription& meter, long start) : clock(start), engine(meter), line(engine, clock) {
        engine.setClockOffset(kMeterAhead);
    }

    std::map<Frozen, bool> run(Frozen frozen, const std::string& serial, const std::string& address,
                               const std::string& password) {
        driver.init(&line, "", serial, 7, 0, 0, 0, 0, 30, 0, 3);
        driver.address = address;
        if (!password.empty()) driver.password = password;
        std::map<Frozen, bool> read;
        EXPECT_TRUE(driver.HandShakeRemoute(3));
        EXPECT_NE(0, driver.getTime());
        long from = clock.now() - kDay;
        auto getter = [&](Frozen which, auto call) {
            if (which == frozen) line.pauseOnNext(kFrozenMs);
            auto* list = call();
            read[which] = list != nullptr;
            delete list;
        };
        getter(Frozen::Profile, [&] { return driver.getDGr(from); });
        getter(Frozen::Billing, [&] { return driver.getDAutoread(from); });
        getter(Frozen::Instant, [&] { return driver.getDMultim(from); });
        getter(Frozen::Journal, [&] { return driver.getDJournal(from); });
        driver.SetTime();
        return read;
    }

    FakeClock clock;
    metersim::MeterEngine engine;
    PausingLine line;
    Driver driver;
};

TEST(FrozenMeter, Sl7000LosesOnlyTheFrozenReadAndItsClockIsSetToTheSecond) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    for (Frozen frozen : {Frozen::Profile, Frozen::Billing, Frozen::Instant, Frozen::Journal}) {
        const long start = testing_support::localTime(2024, 3, 10, 10, 20, 0);
        metersim::Sl7000Data data = metersim::demoSl7000(start, 3);
        Visit<protocol::SL> visit(metersim::sl7000Meter(data), start);
        std::map<Frozen, bool> read = visit.run(frozen, data.serial, std::to_string(data.lowerAddress), data.password);
        for (const auto& [which, came] : read) EXPECT_EQ(which != frozen, came) << name(which) << " frozen " << name(frozen);
        EXPECT_LE(std::labs(visit.engine.clockOffset()), 1) << "frozen " << name(frozen);
    }
}

// NIK reads its profile day by day: a day frozen on the line leaves the days
// read before it, and the visit goes on.
TEST(FrozenMeter, NikLosesOnlyTheFrozenReadAndItsClockIsSetToTheSecond) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    for (Frozen frozen : {Frozen::Billing, Frozen::Instant, Frozen::Journal}) {
        const long start = testing_support::localTime(2024, 3, 10, 10, 20, 0);
        metersim::NikData data = metersim::demoNik(start);
        Visit<protocol::NIK> visit(metersim::nikMeter(data), start);
        std::map<Frozen, bool> read = visit.run(frozen, data.serial, "", "");
        for (const auto& [which, came] : read) EXPECT_EQ(which != frozen, came) << name(which) << " frozen " << name(frozen);
        EXPECT_LE(std::labs(visit.engine.clockOffset()), 1) << "frozen " << name(frozen);
    }
}

}  // namespace
