// The real Relayworker on a port of mode 4: the emulated meter as the upper
// system meets it, behind the allow-list of the output ports.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "emulation_fixture.h"
#include "hdlc_test_client.h"
#include "supervisor_rig.h"

namespace {

namespace fs = std::filesystem;
using emulation_test::Bytes;
using emulation_test::HdlcTestClient;

class EmulationWorker : public ::testing::Test {
protected:
    EmulationWorker() {
        fs::create_directories(conDir);
        fs::create_directories(logDir);
        fs::copy_file(KESTROVA_BINARY_DIR "/plugins/connections/link-net.so", conDir + "/link-net.so");
        db.sql("INSERT INTO t_Ports (idPorts, idUSPD, idTypePort, NamePorts, IPAdres, IPPort, active, ReadTm, PortMode)"
               " VALUES (30, 1, 2, 'out', '127.0.0.1', " + std::to_string(tcpPort) + ", 1, 3000, 4);");
    }
    ~EmulationWorker() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            testing_support::howItEnded(pid);
        }
    }

    void start(const std::string& allowedPeers) {
        testing_support::writeFile(config, "pathtodb:\t" + db.dbPath + "\npathtos3:\t" +
                                               testing_support::sqliteLibraryPath() + "\npathtologdir:\t" + logDir +
                                               "/\npathtocon:\t" + conDir + "/\nallowed_peers:\t" + allowedPeers +
                                               "\nsl7k_aare_value:\tSECRET42\n");
        pid = testing_support::spawnProgram(KESTROVA_BINARY_DIR "/bin/Relayworker", {"30", config});
        ASSERT_TRUE(testing_support::eventually([&] { return logText().find("Ожидание входящих соединений") !=
                                                             std::string::npos; },
                                                20))
            << logText();
    }

    std::string logText() const {
        std::string text;
        for (const auto& entry : fs::recursive_directory_iterator(logDir)) {
            if (entry.is_regular_file()) text += testing_support::readFile(entry.path().string());
        }
        return text;
    }

    emulation_test::EmulationDb db;
    const std::string conDir = db.root.file("con");
    const std::string logDir = db.root.file("log");
    const std::string config = db.root.file("Relaymaster.conf");
    const int tcpPort = testing_support::freePort();
    int pid = -1;
};

TEST_F(EmulationWorker, ServesTheMeterWithTheConfiguredResponderValue) {
    start("");
    HdlcTestClient meter(tcpPort, 17);
    meter.send(meter.snrm());
    ASSERT_FALSE(meter.readFrame().empty());
    meter.send(meter.aarq("ABCDEFGH"));
    Bytes aare = meter.readFrame();
    const std::string value = "SECRET42";
    EXPECT_NE(std::search(aare.begin(), aare.end(), value.begin(), value.end()), aare.end());
    meter.sequence.acceptIFrame();
    meter.send(meter.rr());
    ASSERT_FALSE(meter.readFrame().empty());
    EXPECT_EQ(std::vector<Bytes>{Bytes({0xE6, 0xE7, 0x00, 0xC4, 0x01, 0x81, 0x00, 0x0A, 0x06, '1', '2', '3', '4', '5',
                                        '6'})},
              meter.get(HdlcTestClient::getRequest(1, {0, 0, 96, 1, 255, 255}, 2)));
}

TEST_F(EmulationWorker, AClientOutsideTheAllowListIsDisconnectedWithoutAFrame) {
    start("127.0.0.2");
    HdlcTestClient stranger(tcpPort, 17);
    stranger.send(stranger.snrm());
    EXPECT_TRUE(stranger.closedByServer(20000));
    EXPECT_TRUE(stranger.received.empty());
}

}  // namespace
