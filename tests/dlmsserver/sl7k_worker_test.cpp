// The real Relayworker on a port of mode 4: the emulated meter as the upper
// system meets it, behind the allow-list of the output ports.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "emulation_fixture.h"
#include "hdlc_test_client.h"
#include "open_files.h"
#include "sqlite_cli.h"
#include "supervisor_rig.h"

namespace {

using emulation_test::Bytes;
using emulation_test::HdlcTestClient;

class EmulationWorker : public ::testing::Test {
protected:
    ~EmulationWorker() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            testing_support::howItEnded(pid);
        }
    }

    void start(const std::string& allowedPeers) {
        db.writeConfig("allowed_peers:\t" + allowedPeers + "\nsl7k_aare_value:\tSECRET42\n");
        pid = testing_support::spawnProgram(KESTROVA_BINARY_DIR "/bin/Relayworker", {"30", db.config});
        ASSERT_TRUE(testing_support::eventually([&] { return logText().find("Ожидание входящих соединений") !=
                                                             std::string::npos; },
                                                20))
            << logText();
    }

    std::string logText() const { return db.logText(); }

    const int tcpPort = testing_support::freePort();
    emulation_test::EmulationPort db{tcpPort};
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
    EXPECT_TRUE(stranger.closedByServer());
    EXPECT_TRUE(stranger.received.empty());
}

// A restore renames another file over the data base while a client stays
// connected: its next handshake looks the meter up in the new file. The
// worker holds no file while it waits for a client or for a request.
TEST_F(EmulationWorker, AHandshakeReadsTheFileNowAtThePathAndNoFileIsHeldWhileWaiting) {
    namespace fs = std::filesystem;
    using testing_support::openFilesUnder;
    start("");
    EXPECT_EQ(openFilesUnder(db.dbPath, pid), std::vector<std::string>{});
    HdlcTestClient meter(tcpPort, 17);
    ASSERT_TRUE(meter.associate("ABCDEFGH"));
    EXPECT_EQ(openFilesUnder(db.dbPath, pid), std::vector<std::string>{});
    meter.send(meter.disc());
    ASSERT_FALSE(meter.readFrame().empty());

    testing_support::replaceByRename(db.dbPath, db.root.file("restored.db"),
                                     "UPDATE t_Schet SET CallNum = 18 WHERE CallNum = 17;");
    meter.send(meter.snrm());
    EXPECT_TRUE(meter.readFrame(3000).empty());
    EXPECT_TRUE(testing_support::eventually(
        [&] { return logText().find("запрашиваемый счетчик не обнаружен") != std::string::npos; }))
        << logText();
    EXPECT_EQ(openFilesUnder(db.dbPath, pid), std::vector<std::string>{});
}

}  // namespace
