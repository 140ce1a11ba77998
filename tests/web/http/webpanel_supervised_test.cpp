// The real web server under the real Relaymaster: started with the
// configured arguments, and ended with its supervisor.
#include <signal.h>

#include <gtest/gtest.h>

#include "loopback.h"
#include "supervisor_rig.h"
#include "web_rig.h"

using testing_support::SupervisorRig;

namespace {

const std::string kBin = KESTROVA_BINARY_DIR "/bin/";
const std::string kWorker = KESTROVA_BINARY_DIR "/tests/helpers/standin_relayworker";

TEST(SupervisedWebpanel, AnswersOnTheConfiguredPortAndEndsWithRelaymaster) {
    SupervisorRig rig(SupervisorRig::Relay, kBin + "Relaymaster", kWorker, kBin + "Webpanel", 1);
    std::string docRoot = rig.root.makeDir("/var/sd/Kestrova/html");
    testing_support::writeFile(docRoot + "/index.html", "<!DOCTYPE html>supervised");
    testing_support::writeFile(rig.webConfig, "pathtohtml:\t" + docRoot + "\npathtodb:\t" + rig.dbPath +
                                                  "\npathtologdir:\t" + rig.logDir + "\n");
    int port = testing_support::freePort();
    rig.set("webpanel_args", "-p " + std::to_string(port));
    rig.start();

    std::string reply;
    ASSERT_TRUE(testing_support::eventually([&] {
        testing_support::Fd probe(testing_support::dial(port));
        if (probe.get() < 0) return false;
        reply = web_testing::exchange(port, "GET / HTTP/1.0\r\n\r\n");
        return true;
    })) << rig.log();
    EXPECT_EQ(web_testing::Reply(reply).body, "<!DOCTYPE html>supervised");
    ASSERT_EQ(rig.webServers().size(), 1u);

    // The web server has no SIGTERM handler of its own: the supervisor's
    // SIGTERM to its children ends it.
    ASSERT_EQ(kill(rig.daemonPid(), SIGTERM), 0);
    EXPECT_TRUE(testing_support::waitUntilNoneRuns(rig.supervisor));
    EXPECT_TRUE(testing_support::waitUntilNoneRuns(rig.webpanel));
}

}  // namespace
