// The emulated SL7000 polled as a meter: the worker's cycle in this process,
// on the fake clock, reads it with the real SL7000 driver over the network
// plug-in into a data base of its own.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "emulation_server.h"
#include "worker_fixture.h"

namespace {

using emulation_test::kMeter17;

const std::string kPlugins = KESTROVA_BINARY_DIR "/plugins/";

class EmulationPolled : public emulation_test::EmulationServer {
protected:
    EmulationPolled() {
        std::filesystem::copy_file(kPlugins + "connections/link-net.so", poller.dir.file("con/link-net.so"));
        std::filesystem::copy_file(kPlugins + "drivers/meter-sl.so", poller.dir.file("pr/meter-sl.so"));
        poller.sql("update sp_TypePort set NameTypePort = 'Ethernet' where idTypePort = 2;"
                   "update sp_TypeSchet set NameTypeSchet = 'SL7000' where idTypeSchet = 1;"
                   "update t_Ports set ReadTm = " + std::to_string(worker_test::kAnsweringMeterReadTm) +
                   ", IPPort = " + std::to_string(tcpPort) + ";");
        worker_test::Meter meter;
        meter.callnum = 17;
        meter.passw = "ABCDEFGH";
        poller.addMeter(meter);
    }

    // The emulated meter's feeder: four channels, half-hourly, from day on.
    void storeProfile(long day, int slots) {
        db.sql("INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr)"
               " WITH RECURSIVE slot(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM slot WHERE i < " +
               std::to_string(slots - 1) + "), channel(dr) AS (VALUES (1), (2), (3), (4))"
               " SELECT " + std::to_string(kMeter17) + ", " + std::to_string(day) +
               " + 1800 * i, i % 48 + 1, (i % 97) * 0.03 + dr * 0.0001, 0, 0, dr FROM slot, channel;");
    }

    worker_test::WorkerPort poller;
};

TEST_F(EmulationPolled, TheProfileLandsWithItsChannelsTimesAndValuesWithinTheWirePrecision) {
    const long now = testing_support::localTime(2023, 6, 14, 10, 20, 30);
    const long start = testing_support::localTime(2023, 6, 11);
    storeProfile(start, 3 * 48 + 20);
    client().reset();  // the server listens
    poller.addExt(1, worker_test::Ext{0, 1, 3});
    poller.runPasses(now);

    const std::string log = poller.logText();
    ASSERT_NE(0, poller.lastconn(1, 0)) << log;
    // Every interval closed before now, per channel, as stored at the source.
    const std::string stored = "select Dr, DT, round(VAL, 4) from d_GR where DT < " + std::to_string(now - 1800) +
                               " order by Dr, DT;";
    const std::string source = db.sql("select Dr, DT, round(VAL, 4) from d_GR where idFiders = " +
                                      std::to_string(kMeter17) + " and DT < " + std::to_string(now - 1800) +
                                      " order by Dr, DT;");
    EXPECT_EQ(source, poller.sql(stored));
    EXPECT_EQ(std::to_string(4 * (3 * 48 + 20)), poller.sql("select count(*) from d_GR;"));
    EXPECT_EQ(std::to_string(start), poller.sql("select min(DT) from d_GR;"));
}

// Intervals past the 3.2767 kWh that 16 bits held (a 7 kW, a 9 kW and a
// 24.7 kW half hour, up to 10 MWh) land as stored, to the single precision
// the data base keeps them in.
TEST_F(EmulationPolled, LargeIntervalsComeBackExactly) {
    const long now = testing_support::localTime(2023, 6, 14, 10, 20, 30);
    const long start = testing_support::localTime(2023, 6, 13);
    const double values[] = {3.5, 4.5, 12.3456, 9999.5, 10000};
    std::string rows;
    for (std::size_t i = 0; i < std::size(values); ++i) {
        rows += (i ? ", (" : "(") + std::to_string(kMeter17) + ", " + std::to_string(start + 1800L * static_cast<long>(i)) +
                ", " + std::to_string(i + 1) + ", " + std::to_string(values[i]) + ", 0, 0, 1)";
    }
    db.sql("INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) VALUES " + rows + ";");
    client().reset();  // the server listens
    poller.addExt(1, worker_test::Ext{0, 1, 3});
    poller.runPasses(now);

    const auto polled = testing_support::sqliteRows(poller.db, "select DT, VAL from d_GR order by DT;");
    ASSERT_EQ(std::size(values), polled.size()) << poller.logText();
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(std::to_string(start + 1800L * static_cast<long>(i)), polled[i][0]);
        EXPECT_EQ(static_cast<float>(values[i]), std::stof(polled[i][1])) << values[i];
    }
}

}  // namespace
