// Log lines that clients can cause in floods: one line in a gap, and the
// count of a burst written when it ends, with no further line to carry it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dbman_fixture.h"
#include "fixture_support.h"
#include "http/floodedwarning.h"
#include "http/incomingconnections.h"
#include "loopback.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "web_rig.h"

namespace {

const char kLeftOut[] = " more such left out of the log since the last";

TEST(FloodedWarning, ABurstIsOneLineAndItsCountIsWrittenByTheTickOnceItsGapHasPassed) {
    testing_support::FakeClock clock(1'000'000);
    testing_support::TempRoot root;
    root.makeDir("/var/sd/log");
    FloodedWarning warning(std::chrono::seconds(10));
    for (int i = 1; i <= 40; ++i) warning.write("Refusal " + std::to_string(i));
    EXPECT_TRUE(FloodedWarning::burstsOpen());
    clock.set(1'000'000 + 9);
    FloodedWarning::endBursts();
    EXPECT_EQ(testing_support::countOf(web_testing::programLogIn(root.path() + "/var/sd/log/"), "Refusal "), 1u)
        << "within the gap";
    clock.set(1'000'000 + 10);
    FloodedWarning::endBursts();
    EXPECT_FALSE(FloodedWarning::burstsOpen());
    const std::string log = web_testing::programLogIn(root.path() + "/var/sd/log/");
    EXPECT_NE(log.find("[warning]: WebServer.    Refusal 1\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[warning]: WebServer.    Refusal 40; 38" + std::string(kLeftOut) + "\r\n"), std::string::npos)
        << log;
    clock.set(1'000'000 + 100);
    FloodedWarning::endBursts();
    EXPECT_EQ(testing_support::countOf(web_testing::programLogIn(root.path() + "/var/sd/log/"), "Refusal "), 2u)
        << "an ended burst is written once";
}

// 40 refusals followed by silence once left one line, the other 39 never
// mentioned.
TEST(FloodedWarningInTheListener, RefusedConnectionsAreCountedWhenTheirBurstEndsWithoutAnotherConnection) {
    web_testing::WebRoot web;
    web.put("index.html", "START");
    web.writeConfig();
    const std::string speedupFile = web.root.path() + "/speedup";
    std::ofstream(speedupFile) << 1;
    web_testing::RunningWebpanel server(web, {}, web_testing::kHurriedWebpanel,
                                        {{"KESTROVA_TEST_SPEEDUP_FILE", speedupFile}});
    std::vector<std::unique_ptr<testing_support::Fd>> connections;
    const size_t refused = 5;
    for (size_t i = 0; i < IncomingConnections::kMaxPerAddress + refused; ++i)
        connections.push_back(std::make_unique<testing_support::Fd>(testing_support::dial(server.port(), "127.0.0.9")));
    const std::string first = "Connection from 127.0.0.9 refused: ";
    ASSERT_TRUE(
        testing_support::eventually([&] { return web_testing::programLog(web).find(first) != std::string::npos; }, 20));
    std::ofstream(speedupFile) << 100;
    const std::string last = "; " + std::to_string(refused - 2) + kLeftOut + "\r\n";
    EXPECT_TRUE(
        testing_support::eventually([&] { return web_testing::programLog(web).find(last) != std::string::npos; }, 20))
        << web_testing::programLog(web);
}

}  // namespace
