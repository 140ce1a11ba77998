// Pollworker, Relaymaster and Relayworker as built for the product, and
// Pollmaster as built for the tests, whose start alone is hurried: with the
// test plug-ins in place of a meter, a reading of the scripted meter reaches
// the data base.
#include <signal.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "clock/clock.h"
#include "quorvel_client.h"
#include "supervisor_rig.h"

using testing_support::eventually;
using testing_support::SupervisorRig;
using testing_support::waitUntilNoneRuns;

namespace {

namespace fs = std::filesystem;

const std::string kBin = KESTROVA_BINARY_DIR "/bin/";
const std::string kTestPlugins = KESTROVA_BINARY_DIR "/tests/plugins/";
const char* const kWebStandin = KESTROVA_BINARY_DIR "/tests/helpers/standin_webpanel";
const char* const kHurriedPollmaster = KESTROVA_BINARY_DIR "/tests/helpers/pollmaster_hurried";

}  // namespace

// Pollmaster's start delay passes at once, its 2 s before it starts the
// worker take 0.2 s; from the start of the worker on its time is the real
// time.
TEST(PollmasterEndToEnd, ItsPollworkerStoresTheMeterReadingsInTheDataBase) {
    SupervisorRig rig(SupervisorRig::Poll, kHurriedPollmaster, kBin + "Pollworker", kWebStandin, 10);
    std::string connections = rig.root.makeDir("/var/sd/con") + "/";
    std::string drivers = rig.root.makeDir("/var/sd/pr") + "/";
    std::string scripts = rig.root.makeDir("/var/sd/scripts");
    fs::copy_file(kTestPlugins + "test-loopback.so", connections + "test-loopback.so");
    fs::copy_file(kTestPlugins + "test-meter-script.so", drivers + "test-meter-script.so");
    rig.set("pathtocon", connections);
    rig.set("pathtopr", drivers);
    rig.set("rdepth", "60");
    rig.sql("INSERT INTO sp_TypePort VALUES (2, 'LOOP');"
            "INSERT INTO sp_TypeSchet VALUES (1, 'SCRIPTED_METER');"
            "INSERT INTO sp_GRCom VALUES (1, '30', 30);"
            "INSERT INTO t_Ports (idPorts, idTypePort, IPAdres, active, Period, RepeatCnt, ReadTm, WriteTm,"
            " TimeOffset, PortMode, StartMode) VALUES (7, 2, '127.0.0.1', 1, 15, 3, 1000, 50, 0, 0, 0);"
            "INSERT INTO t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, CallNum, Passw, SysPassw,"
            " NeedSync, MinSync, MaxSync, dt_start, dt_end, NP, useextparam)"
            " VALUES (1, 3, 1, 1, 1001, 0, '', '', 0, 0, 0, 0, '', '01', 0);"
            "INSERT INTO t_PortDescr VALUES (7, 3);");
    std::string slot = std::to_string((tools::now() / 1800 - 2) * 1800);  // a profile slot an hour ago
    testing_support::writeFile(scripts + "/1001", "gr " + slot + " 20 1 1.5\n");

    rig.start({{"KESTROVA_METER_SCRIPTS", scripts}});
    ASSERT_TRUE(rig.waitForLog("Starting " + rig.worker + " successfully")) << rig.log();
    rig.setSpeedup(1);
    EXPECT_TRUE(rig.waitForWorkers({{"7", rig.configPath}}));
    // The worker may hold the file locked while the shell looks.
    auto stored = [&] {
        try {
            return rig.sql("SELECT idFiders, DT, Dr, VAL FROM d_GR;") == "3|" + slot + "|1|1.5";
        } catch (const std::runtime_error&) {
            return false;
        }
    };
    EXPECT_TRUE(eventually(stored)) << rig.workerLog(7);

    ASSERT_EQ(kill(rig.daemonPid(), SIGTERM), 0);
    ASSERT_TRUE(waitUntilNoneRuns(rig.supervisor));
    EXPECT_TRUE(waitUntilNoneRuns(rig.worker));
    EXPECT_TRUE(rig.waitForWorkerLog(7, "Has been stop by Pollmaster"));
}

// Relaymaster starts the real Relayworker on a Quorvel port at once; the
// worker serves a client from the data base until Relaymaster stops it.
TEST(RelaymasterEndToEnd, ItsRelayworkerServesAQuorvelClientUntilStopped) {
    SupervisorRig rig(SupervisorRig::Relay, kBin + "Relaymaster", kBin + "Relayworker", kWebStandin, 1);
    std::string connections = rig.root.makeDir("/var/sd/con") + "/";
    fs::copy_file(KESTROVA_BINARY_DIR "/plugins/connections/link-net.so", connections + "link-net.so");
    rig.set("pathtocon", connections);
    const int tcpPort = testing_support::freePort();
    rig.sql("INSERT INTO sp_TypePort VALUES (2, 'Ethernet');"
            "INSERT INTO t_Ports (idPorts, idTypePort, IPAdres, IPPort, active, ReadTm, WriteTm, TimeOffset, PortMode)"
            " VALUES (5, 2, '127.0.0.1', " + std::to_string(tcpPort) + ", 1, 3000, 0, 0, 10);"
            "INSERT INTO t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, NP, dt_start, dt_end)"
            " VALUES (1, 3, 1, 1, 4242, '01', 0, '');"
            "INSERT INTO d_Jurnal VALUES (3, 1700000000, 17);");

    rig.start();
    ASSERT_TRUE(rig.waitForWorkers({{"5", rig.configPath}})) << rig.log();
    std::unique_ptr<relay_test::QuorvelClient> client;
    ASSERT_TRUE(eventually([&] {
        client = std::make_unique<relay_test::QuorvelClient>(tcpPort);
        return client->connected();
    })) << rig.workerLog(5);
    relay_test::Reply events = client->ask(relay_test::request(5, 0, 0, 4242, 1));
    EXPECT_EQ(0, events.code);
    ASSERT_EQ(8u, events.payload.size());
    EXPECT_EQ(17u, relay_test::le32(events.payload, 4));
    client.reset();

    ASSERT_EQ(kill(rig.daemonPid(), SIGTERM), 0);
    ASSERT_TRUE(waitUntilNoneRuns(rig.supervisor));
    EXPECT_TRUE(waitUntilNoneRuns(rig.worker));
    EXPECT_TRUE(rig.waitForWorkerLog(5, "Has been stop by Relaymaster"));
}
