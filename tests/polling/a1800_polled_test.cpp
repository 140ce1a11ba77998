// The polling worker's cycle in this process, on a fake clock, with the real
// TCP connection and A1800 driver plug-ins polling a simulated A1800 served
// over loopback TCP: the logon the meter checks, the clock read, the four
// tables stored, and faults on
// the line ending in the driver's result, with no secret in the log.
#include <string>

#include "c1218meter.h"
#include "meterserver.h"
#include "../drivers/helpers/c1218_leaks.h"
#include "utils.h"
#include "worker_fixture.h"

namespace {

using testing_support::localTime;
using testing_support::PinnedTimeZone;
using worker_test::Ext;
using worker_test::Meter;
using worker_test::WorkerPort;

const std::string kPassword = "Zx81Qp";

class PolledA1800 {
public:
    explicit PolledA1800(const std::string& meterPassword = kPassword)
        : engine(metersim::a1800Meter(meterPassword)), server(metersim::MeterServer::tcp(engine)) {
        port.pollOverTcp("meter-a1800.so", "A1800", std::to_string(server->port()));
        port.peerQuiet = metersim::MeterServer::allQuiet;
        Meter meter;
        meter.callnum = 1;
        meter.passw = kPassword;
        port.addMeter(meter);
        for (int table : {0, 1, 2, 3}) port.addExt(1, Ext{table});
    }

    // Clear of the hour that daylight saving's end repeats, which a meter clock without
    // a zone cannot tell apart.
    void pollOnce() { port.runPasses(localTime(2024, 10, 28, 3, 20, 0)); }

    std::vector<std::string> leaks() const {
        return testing_support::c1218Leaks(port.logText(), engine, kPassword);
    }

    PinnedTimeZone zone{"EET-2EEST,M3.5.0/3,M10.5.0/4"};
    WorkerPort port;
    metersim::C1218Engine engine;
    std::unique_ptr<metersim::MeterServer> server;
};

TEST(A1800Polled, LogsOnReadsTheClockAndStoresTheFourTables) {
    PolledA1800 m;
    m.pollOnce();
    EXPECT_TRUE(m.engine.authenticated()) << m.port.logText();
    EXPECT_TRUE(m.port.logged("Meter time is: 28_10_2024 03:2")) << m.port.logText();
    EXPECT_FALSE(m.port.logged("Handshake error"));
    // The dumps are there, the authentication's cipher hidden in them.
    EXPECT_TRUE(m.port.logged(">> EE 01 00 00 00 01 20 38 14"));
    EXPECT_TRUE(m.port.logged(">> EE 01 00 00 00 0B 53 09 01 ** ** ** ** ** ** ** ** "));
    EXPECT_TRUE(m.port.logged("Read config tables"));
    for (int table : {0, 1, 2, 3}) EXPECT_NE(0, m.port.lastconn(1, table)) << table << m.port.logText();
    for (const char* table : {"d_GR", "d_AUTOREAD", "d_multim", "d_Jurnal"})
        EXPECT_NE("0", m.port.sql(std::string("select count(*) from ") + table + ";")) << table;
    EXPECT_TRUE(m.leaks().empty()) << ::testing::PrintToString(m.leaks());
}

TEST(A1800Polled, FaultsOnTheLineEndInTheDriversResult) {
    struct Case {
        const char* what;
        const char* fault;  // "" for none
        int packet;
        std::string meterPassword;
        bool loggedOn;
        const char* logged;
    };
    const Case cases[] = {
        {"a spoiled CRC is read again", "corrupt-crc", 1, kPassword, true, "Meter time is: "},
        {"noise before a packet", "garbage", 3, kPassword, true, "Meter time is: "},
        {"a silent identification reply", "silence", 0, kPassword, false, "Handshake error 2"},
        {"a configuration reply from another identity", "foreign-identity", 4, kPassword, true, "Handshake error 0"},
        {"a clock reply from another identity", "foreign-identity", 7, kPassword, true,
         "Ошибка чтения даты-времени"},
        {"another password", "", 0, "other", false, "Handshake error 8"},
    };
    for (const Case& c : cases) {
        PolledA1800 m(c.meterPassword);
        if (*c.fault) m.engine.injectFault(c.fault, c.packet);
        // A reply that is not there, or not what was asked, is waited out:
        // a second of the clock, passed once the meter is quiet.
        m.port.sql("update t_Ports set ReadTm = 1000;");
        m.pollOnce();
        EXPECT_EQ(c.loggedOn, m.engine.authenticated()) << c.what << "\n" << m.port.logText();
        EXPECT_TRUE(m.port.logged(c.logged)) << c.what << "\n" << m.port.logText();
        EXPECT_TRUE(m.leaks().empty()) << c.what << ::testing::PrintToString(m.leaks());
    }
}

}  // namespace
