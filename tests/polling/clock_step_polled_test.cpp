// The polling worker's cycle in this process, on a fake clock, with the real
// TCP connection and SL7000 driver plug-ins polling a simulated SL7000 over
// loopback TCP, while the box's clock is set in the middle of the meter's
// session (a master's clock command, a wrong year typed on the clock page),
// as the meter answers the first request for its profile or its
// instantaneous values. The meter's own clock runs on unmoved.
#include <algorithm>
#include <string>
#include <vector>

#include "meter_acting_on_bytes.h"
#include "meterengine.h"
#include "meterserver.h"
#include "sl7000meter.h"
#include "utils.h"
#include "worker_fixture.h"

namespace {

using testing_support::localTime;
using testing_support::PinnedTimeZone;
using worker_test::Ext;
using worker_test::Meter;
using worker_test::WorkerPort;

constexpr long kYear = 366 * 86400L;
constexpr long kMeterBehind = 40;

// The logical names the driver asks for first when it reads the profile
// (0.0.136.0.1.255, its capture period) and the instantaneous values
// (1.1.14.7.0.255, the frequency).
const metersim::Bytes kProfileRead{0x00, 0x00, 0x88, 0x00, 0x01, 0xFF};
const metersim::Bytes kMultimRead{0x01, 0x01, 0x0E, 0x07, 0x00, 0xFF};

// The tables in the order a session reads them: billing, profile,
// instantaneous values, journal.
const int kTableOrder[] = {1, 0, 2, 3};
const char* const kTableName[] = {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"};

struct SteppedPort {
    SteppedPort(long now, const metersim::Bytes& stepAt, long step)
        : data(metersim::demoSl7000(now, 3)),
          engine(metersim::sl7000Meter(data)),
          line(engine),
          server(metersim::MeterServer::tcp(line)) {
        engine.setClockOffset(-kMeterBehind);
        // The box's clock is set while the meter answers; the meter's own runs on.
        line.onBytes(stepAt, [this, step] {
            dynamic_cast<testing_support::FakeClock&>(tools::clock()).stepWall(step);
            engine.setClockOffset(engine.clockOffset() - step);
        });
        port.pollOverTcp("meter-sl.so", "SL7000", std::to_string(server->port()));
        port.sql("update t_Ports set WriteTm = 1;");
        Meter meter;
        meter.callnum = data.lowerAddress;
        meter.passw = data.password;
        // Corrected when the session goes to its end: 40 s off, within 5 s and 10 minutes.
        meter.needsync = 1;
        meter.minsync = 5;
        meter.maxsync = 600;
        port.addMeter(meter);
        for (int table : {0, 1, 2, 3}) port.addExt(1, Ext{table, 1, 2});
    }

    long latestRow() const {
        long latest = 0;
        for (const char* table : kTableName)
            latest = std::max(latest, std::stol("0" + port.sql(std::string("select max(DT) from ") + table + ";")));
        return latest;
    }

    WorkerPort port;
    metersim::Sl7000Data data;
    metersim::MeterEngine engine;
    worker_test::MeterActingOnBytes line;
    std::unique_ptr<metersim::MeterServer> server;
};

// Set by more than 2 s beyond the monotonic clock's run, the box's clock ends
// the meter's session at once, with a line at error level: the table the
// meter answered across the step is not stored, nor asked for after it, the
// meter's clock is not set to the moved clock, and the pass has finished
// with errors. The tables read before the step are stored, and no last-read
// time moves to the moved clock's time. A step within the tolerance changes
// nothing. In no case is a row stored dated ahead of the meter's clock, nor
// stamped by the box's clock: the instantaneous values are stamped by the
// meter's, 40 s behind.
TEST(ClockStepInASession, AStepOfTheBoxsClockEndsTheMetersSessionAndNothingReadAcrossItIsStored) {
    PinnedTimeZone zone("MSK-3");
    const long now = localTime(2024, 3, 10, 10, 20, 0);
    const struct {
        const char* what;
        const metersim::Bytes& at;
        int stepped;  // the first table, in the session's order, read across the step
        long step;
        bool ends;
    } cases[] = {
        {"a year ahead during the profile", kProfileRead, 1, kYear, true},
        {"a year back during the profile", kProfileRead, 1, -kYear, true},
        {"a year ahead during the instantaneous values", kMultimRead, 2, kYear, true},
        {"a year back during the instantaneous values", kMultimRead, 2, -kYear, true},
        {"20 s ahead", kMultimRead, 2, 20, true},
        {"just past the tolerance ahead", kMultimRead, 2, 3, true},
        {"just past the tolerance back", kMultimRead, 2, -3, true},
        {"just within the tolerance ahead", kMultimRead, 4, 1, false},
        {"just within the tolerance back", kMultimRead, 4, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SteppedPort m(now, c.at, c.step);
        m.port.runPasses(now);
        const std::string log = m.port.logText();
        EXPECT_LE(m.latestRow(), now - kMeterBehind + 60) << "a row dated ahead of the meter's clock";
        for (int i = 0; i < 4; ++i) {
            const int table = kTableOrder[i];
            SCOPED_TRACE(kTableName[table]);
            const long lastconn = m.port.lastconn(1, table);
            if (i < c.stepped) {
                EXPECT_GE(lastconn, now);
                EXPECT_LT(lastconn, now + 60);
                EXPECT_NE(m.port.sql(std::string("select count(*) from ") + kTableName[table] + ";"), "0");
            } else {
                EXPECT_EQ(lastconn, 0);
                EXPECT_EQ(m.port.sql(std::string("select count(*) from ") + kTableName[table] + ";"), "0");
            }
        }
        if (c.ends) {
            // The seconds are told to within one: the box's clock shows whole ones.
            const std::string said = "[error]:    The box's clock was set ";
            const size_t at = log.find(said);
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_NEAR(c.step > 0 ? c.step : -c.step, std::stol(log.substr(at + said.size())), 1);
            EXPECT_EQ(testing_support::countOf(log, std::string(" s ") + (c.step > 0 ? "ahead" : "back") +
                                                        " during the session of meter serial " +
                                                        std::to_string(Meter{}.serial) +
                                                        ": the session ends, nothing read since is stored, and the "
                                                        "meter is read again next pass"),
                      1u)
                << log;
            EXPECT_EQ(testing_support::countOf(log, said), 1u);
            EXPECT_FALSE(m.port.logged("Event journal. Requesting data")) << log;
            EXPECT_FALSE(m.port.logged("Begin synchronization procedure.")) << log;
            EXPECT_TRUE(m.port.logged("Requesting procedure has been finished with errors. Initiate sleep")) << log;
            EXPECT_FALSE(m.port.logged("All data has been requested")) << log;
        } else {
            EXPECT_FALSE(m.port.logged("The box's clock was set")) << log;
            const long stamped = std::stol("0" + m.port.sql("select dt from d_multim;"));
            EXPECT_GE(stamped, now - kMeterBehind);
            EXPECT_LT(stamped, now - kMeterBehind + 60);
            EXPECT_TRUE(m.port.logged("Begin synchronization procedure.")) << log;
            EXPECT_TRUE(m.port.logged("All data has been requested. Initiate sleep")) << log;
        }
    }
}

}  // namespace
