// Every driver's instantaneous read, through its plug-in and the real TCP
// connection against its simulated meter, stores one unit per column of
// d_multim: kW, kVA, V, A, Hz and angles in degrees, whatever unit the meter
// itself speaks. The web diagram, the IEC 104 station, Quorvel and the SL7000
// emulation read the columns so. Each meter's clock runs three minutes behind
// the box's, and the values are stamped by the meter's clock as read: the
// worker refuses a row dated ahead of it, so values stamped by the box's
// clock would be refused at every pass.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "a1140meter.h"
#include "alphameter.h"
#include "c1218meter.h"
#include "elvinmeter.h"
#include "energo9meter.h"
#include "epqsmeter.h"
#include "helpers/polled_meter.h"
#include "iecmeter.h"
#include "mercurymeter.h"
#include "meterengine.h"
#include "nikmeter.h"
#include "sl7000meter.h"
#include "temp_root.h"
#include "zmdmeter.h"

namespace {

using testing_support::Line;
using testing_support::localTime;

constexpr int kMultimFeeder = 3;

// How far each meter's clock runs behind the box's.
constexpr long kMeterBehind = 180;

struct MultimReading {
    std::unique_ptr<std::list<DMultim>> rows;
    std::string log;
    long meterTime = 0;  // as the driver read it
    // The box's clock before and after the instantaneous read.
    long before = 0;
    long after = 0;
};

struct Access {
    std::string serial;
    std::string address;
    std::string password;
};

// The host's calling order, up to the instantaneous read, from a meter
// whose clock runs behind the box's.
template <class Engine, class Description>
MultimReading readThrough(Description meter, const char* plugin, const char* name, const Access& access) {
    meter.clockOffset = -kMeterBehind;
    testing_support::PolledMeter<Engine> m(std::move(meter), Line::Tcp, plugin, name);
    MultimReading r;
    if (!m.init(access.serial, kMultimFeeder, access.address, access.password)) return r;
    m.driver->HandShakeRemoute(3);
    r.meterTime = m.driver->getTime();
    r.before = tools::now();
    r.rows.reset(m.driver->getDMultim(0));
    r.after = tools::now();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m.logs.path())) {
        if (entry.is_regular_file()) r.log += testing_support::readFile(entry.path().string());
    }
    return r;
}

struct Column {
    const char* name;
    float DMultim::*field;
    double expected;
};

struct MultimCase {
    const char* driver;
    std::function<MultimReading(long now)> read;
    // What the simulated meter holds, in the units of the columns.
    std::vector<Column> columns;
};

#define COLUMN(field, value) Column{#field, &DMultim::field, value}

const double kDegree = M_PI / 180;

TEST(InstantaneousValues, EveryDriverStoresKilowattsKilovoltAmperesAndDegrees) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::FakeClock clock{localTime(2024, 3, 10, 10, 20, 0)};
    const MultimCase cases[] = {
        {"SL7000",
         [](long) {
             metersim::Sl7000Data d;
             return readThrough<metersim::MeterEngine>(metersim::sl7000Meter(d), "meter-sl.so", "SL7000",
                                                       {d.serial, std::to_string(d.lowerAddress), d.password});
         },
         // 1150 W, 1160 VA, current A at 10.0 degrees.
         {COLUMN(WA, 1.15), COLUMN(VAA, 1.16), COLUMN(PFANGA, 10), COLUMN(UA, 230.1), COLUMN(IA, 5)}},
        {"NIK",
         [](long now) {
             return readThrough<metersim::MeterEngine>(metersim::nikMeter(metersim::demoNik(now)), "meter-nik.so",
                                                       "NIK", {"12345678", "", "6085137490316857"});
         },
         // Its register of 1,15 kW; 5 A at 230 V; the power factor 0.5.
         {COLUMN(WA, 1.15), COLUMN(VAA, 1.15), COLUMN(PFANGA, 60), COLUMN(UA, 230), COLUMN(IA, 5)}},
        {"ZMD",
         [](long now) {
             return readThrough<metersim::MeterEngine>(metersim::zmdMeter(*metersim::zmdData("zmd-default", now)),
                                                       "meter-zmd.so", "ZMD", {"1", "17", ""});
         },
         // 5.5 A at 231 V, current B 20 degrees from its voltage.
         {COLUMN(VAB, 5.5 * 231 / 1000), COLUMN(WB, 5.5 * 231 * std::cos(20 * kDegree) / 1000), COLUMN(PFANGB, 20),
          COLUMN(FREQ, 50)}},
        {"ZMD_IEC",
         [](long now) {
             return readThrough<metersim::IecMeterEngine>(metersim::zmdIecMeter(now), "meter-zmd-iec.so", "ZMD_IEC",
                                                          {"45678901", "", ""});
         },
         // 5 A at 230 V, 60 degrees: 1150 VA and 575 W.
         {COLUMN(VAA, 1.15), COLUMN(WA, 0.575), COLUMN(PFANGA, 60), COLUMN(UA, 230), COLUMN(IA, 5)}},
        {"LZQJ",
         [](long now) {
             return readThrough<metersim::IecMeterEngine>(metersim::lzqjMeter(now), "meter-lzqj.so", "LZQJ",
                                                          {"30456789", "7", ""});
         },
         // 1.150 kW, 1.200 kVA, the power factor 0.500.
         {COLUMN(WA, 1.15), COLUMN(VAA, 1.2), COLUMN(PFANGA, 60), COLUMN(UA, 230), COLUMN(IA, 5)}},
        {"Elvin",
         [](long now) {
             metersim::ElvinMeterDescription meter = metersim::mt16uMeter(now);
             meter.address = "42";
             return readThrough<metersim::ElvinMeterEngine>(meter, "meter-elvin.so", "Elvin", {"12345", "42", ""});
         },
         // 1.2 kW, 1.3 kVA, the power factor 0.5.
         {COLUMN(WA, 1.2), COLUMN(VAA, 1.3), COLUMN(PFANGA, 60), COLUMN(UA, 230.5), COLUMN(IA, 5.25)}},
        {"A1140",
         [](long now) {
             return readThrough<metersim::A1140Engine>(metersim::a1140Meter(now), "meter-a1140.so", "A1140",
                                                       {"123456", "1", ""});
         },
         // 5 A at 230 V, 30 degrees.
         {COLUMN(VAA, 1.15), COLUMN(WA, 1.15 * std::cos(30 * kDegree)), COLUMN(PFANGA, 30), COLUMN(PFANGB, -30),
          COLUMN(UA, 230), COLUMN(IA, 5)}},
        {"A1800",
         [](long) {
             return readThrough<metersim::C1218Engine>(metersim::a1800Meter(), "meter-a1800.so", "A1800",
                                                       {"36012345", "1", ""});
         },
         // 4 A at 231 V, 60 degrees.
         {COLUMN(VAB, 4 * 231.0 / 1000), COLUMN(WB, 4 * 231.0 / 2000), COLUMN(PFANGB, 60), COLUMN(UB, 231),
          COLUMN(IB, 4)}},
        {"EPQS",
         [](long) {
             return readThrough<metersim::EpqsEngine>(metersim::epqsMeter(metersim::EpqsDialect::Epqs),
                                                      "meter-epqs.so", "EPQS", {"0123456789", "", ""});
         },
         // 1178 kW, the power factor 0.866.
         {COLUMN(WA, 1178), COLUMN(PFANGB, std::acos(0.866) / kDegree), COLUMN(UA, 230.1), COLUMN(IA, 5.12)}},
        {"LZQM",
         [](long) {
             return readThrough<metersim::EpqsEngine>(metersim::epqsMeter(metersim::EpqsDialect::Lzqm),
                                                      "meter-lzqm.so", "LZQM", {"0123456789", "", ""});
         },
         {COLUMN(WA, 0.575), COLUMN(PFANGA, 60), COLUMN(IC, 5)}},
        {"EA",
         [](long now) {
             metersim::AlphaMeterData meter = metersim::eaMeterData(now);
             return readThrough<metersim::AlphaEngine>(meter, "meter-ea.so", "ABBEAlpha1_1", {"100023", "23", meter.password});
         },
         // The meter gives 1200 VA, 1100 W and the power factor 0.5.
         {COLUMN(VAA, 1.2), COLUMN(WA, 1.1), COLUMN(PFANGA, 60), COLUMN(UA, 230.5), COLUMN(IA, 5.25)}},
        {"Energo9",
         [](long now) {
             return readThrough<metersim::Energo9Engine>(*metersim::energo9Meter("energo9-newer", now),
                                                         "meter-energo9.so", "Energo9", {"31000042", "", ""});
         },
         // 3000 W and 4000 var: 5000 VA.
         {COLUMN(WA, 3), COLUMN(VAA, 5), COLUMN(UA, 230), COLUMN(IA, 5)}},
        {"Mercury",
         [](long now) {
             return readThrough<metersim::MercuryEngine>(*metersim::mercuryMeter("mercury-230", now),
                                                         "meter-mercury.so", "Mercury", {"1234", "44", "123456"});
         },
         // 1000 W of 2000 VA measured; 5 A at 230 V.
         {COLUMN(WA, 1), COLUMN(VAA, 1.15), COLUMN(PFANGA, 60), COLUMN(UA, 230), COLUMN(IA, 5)}},
    };
    for (const MultimCase& c : cases) {
        SCOPED_TRACE(c.driver);
        MultimReading r = c.read(tools::now());
        ASSERT_TRUE(r.rows) << r.log;
        ASSERT_EQ(r.rows->size(), 1u) << r.log;
        const DMultim& row = r.rows->front();
        // Stamped by the meter's clock, told to the second.
        EXPECT_NEAR(r.before - kMeterBehind, r.meterTime, 1) << r.log;
        EXPECT_GE(row.dt, r.before - kMeterBehind - 1) << r.log;
        EXPECT_LE(row.dt, r.after - kMeterBehind + 1) << r.log;
        for (const Column& column : c.columns) {
            EXPECT_NEAR(row.*column.field, column.expected, 1e-4 * std::max(1.0, std::fabs(column.expected)))
                << column.name;
        }
    }
}

}  // namespace
