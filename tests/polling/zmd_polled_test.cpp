// The polling worker's cycle in this process, on a fake clock, with the real
// TCP connection and ZMD driver plug-ins polling simulated ZMD meters served
// over loopback TCP: the four tables land, "P06" profiles as Dr 5 to 8, and
// the disconnect pause passes on the fake clock.
#include <optional>
#include <string>

#include "meterengine.h"
#include "meterserver.h"
#include "utils.h"
#include "worker_fixture.h"
#include "zmdmeter.h"

namespace {

using testing_support::localTime;
using testing_support::PinnedTimeZone;
using worker_test::Ext;
using worker_test::Meter;
using worker_test::WorkerPort;


class PolledZmd {
public:
    // deviation: the meter's clock runs on it and says so.
    PolledZmd(const std::string& name, long now, std::optional<int> deviation = std::nullopt)
        : engine(metersim::zmdMeter(withDeviation(*metersim::zmdData(name, now), deviation))),
          server(metersim::MeterServer::tcp(engine)) {
        port.pollOverTcp("meter-zmd.so", "ZMD", std::to_string(server->port()));
        port.sql("update t_Ports set WriteTm = 1;");
        Meter meter;
        meter.callnum = 17;
        port.addMeter(meter);
        // One day deep: every table starts at yesterday's midnight.
        for (int table : {0, 1, 2, 3}) port.addExt(1, Ext{table, 1, 1});
    }

    static metersim::ZmdData withDeviation(metersim::ZmdData data, std::optional<int> deviation) {
        data.clockZone.deviation = deviation;
        return data;
    }

    PinnedTimeZone zone{"Europe/Moscow"};
    WorkerPort port;
    metersim::MeterEngine engine;
    std::unique_ptr<metersim::MeterServer> server;
};

TEST(ZmdPolled, EveryTableOfEveryVariantLands) {
    PinnedTimeZone zone{"Europe/Moscow"};
    const long now = localTime(2024, 10, 27, 11, 10, 0);
    for (const std::string& name : metersim::zmdMeterNames()) {
        PolledZmd m(name, now);
        long paused = 0;
        m.port.onEverySleep = [&](long ms) {
            if (ms == 30000) ++paused;
        };
        m.port.runPasses(now);
        const std::string log = m.port.logText();
        for (const char* table : {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"}) {
            EXPECT_NE("0", m.port.sql(std::string("select count(*) from ") + table + " where idFiders = 1;"))
                << name << " " << table << "\n" << log;
        }
        for (int table : {0, 1, 2, 3}) EXPECT_GE(m.port.lastconn(1, table), now) << name << " " << table;
        EXPECT_EQ("4", m.port.sql("select count(*) from d_AUTOREAD where tp = 1;")) << name;
        EXPECT_EQ(name == "zmd-p06" ? "5|8" : "1|4", m.port.sql("select min(Dr), max(Dr) from d_GR;")) << name;
        EXPECT_EQ("19", m.port.sql("select IDSOB from d_Jurnal order by dt desc limit 1;")) << name;
        EXPECT_EQ(1, paused) << name;
        EXPECT_NE(std::string::npos, log.find("Meter software ID = ")) << name;
    }
}

// A ZMD whose clock runs on UTC and says so (deviation 0), polled from
// Moscow time: its clock reads right, and the profile, asked for by a range
// in the meter's own zone, lands at the half hours the meter recorded,
// exactly as from a meter on local time.
TEST(ZmdPolled, AClockOnUtcThatSaysSoReadsRightAndItsProfileLandsAtItsTimes) {
    PinnedTimeZone zone{"Europe/Moscow"};
    const long now = localTime(2024, 10, 27, 11, 10, 0);
    std::string profiles[2];
    for (int utc = 0; utc < 2; ++utc) {
        PolledZmd m("zmd-p06", now, utc ? std::optional<int>(0) : std::nullopt);
        m.port.runPasses(now);
        const std::string log = m.port.logText();
        EXPECT_FALSE(m.port.logged("difference is too big")) << log;
        profiles[utc] = m.port.sql("select count(*), min(DT), max(DT) from d_GR;");
        EXPECT_NE("0", m.port.sql("select count(*) from d_GR;")) << log;
    }
    EXPECT_EQ(profiles[0], profiles[1]);
}

}  // namespace
