// Log lines that clients can cause in floods: one line in a gap for each kind
// and session or address, and the count of a burst written when it ends,
// with no further line to carry it.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dbman_fixture.h"
#include "fixture_support.h"
#include "head_tricklers.h"
#include "hurried_time.h"
#include "http/floodedwarning.h"
#include "http/incomingconnections.h"
#include "loopback.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "web_rig.h"

namespace {

const char kLeftOut[] = " more such left out of the log since the last";
const long kBurstStart = 1'000'000;
const long kGapSeconds = FloodedWarning::kGap.count();

std::string logBelow(const testing_support::TempRoot& root) {
    return web_testing::programLogIn(root.path() + "/var/sd/log/");
}

TEST(FloodedWarning, ABurstIsOneLineAndItsCountIsWrittenByTheTickOnceItsGapHasPassed) {
    testing_support::FakeClock clock(kBurstStart);
    testing_support::TempRoot root;
    root.makeDir("/var/sd/log");
    for (int i = 1; i <= 40; ++i)
        FloodedWarning::write("a family", "a burst", "10.0.0.1", kServerSender, "Refusal " + std::to_string(i),
                              tools::MSG_WARNING);
    EXPECT_TRUE(FloodedWarning::burstsOpen());
    clock.set(kBurstStart + kGapSeconds - 1);
    FloodedWarning::endBursts();
    EXPECT_EQ(testing_support::countOf(logBelow(root), "Refusal "), 1u) << "within the gap";
    clock.set(kBurstStart + kGapSeconds);
    FloodedWarning::endBursts();
    EXPECT_FALSE(FloodedWarning::burstsOpen());
    const std::string log = logBelow(root);
    EXPECT_NE(log.find("[warning]: WebServer.    Refusal 1\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[warning]: WebServer.    Refusal 40; 38" + std::string(kLeftOut) + "\r\n"), std::string::npos)
        << log;
    clock.set(kBurstStart + 10 * kGapSeconds);
    FloodedWarning::endBursts();
    EXPECT_EQ(testing_support::countOf(logBelow(root), "Refusal "), 2u) << "an ended burst is written once";
}

// Twenty sources of one kind, and twenty kinds of one source, at once: a
// family tells eight sources apart and a source eight kinds, the others
// sharing one line, so a gap holds a bounded number of lines; another
// family is not held back, and every event is accounted for once the
// bursts end.
TEST(FloodedWarning, KindsAndSourcesHaveTheirOwnGapsAndThoseBeyondTheBoundsShareOneLine) {
    testing_support::FakeClock clock(kBurstStart);
    testing_support::TempRoot root;
    root.makeDir("/var/sd/log");
    const int many = 20, rounds = 5;
    for (int round = 0; round < rounds; ++round)
        for (int n = 0; n < many; ++n) {
            FloodedWarning::write("sources", "the kind", "session " + std::to_string(n), kServerSender,
                                  "source line", tools::MSG_ERROR);
            FloodedWarning::write("kinds", "kind " + std::to_string(n), "the session", kServerSender,
                                  "kind line " + std::to_string(n), tools::MSG_ERROR);
        }
    FloodedWarning::write("another", "the kind", "session 0", kServerSender, "another family", tools::MSG_ERROR);
    EXPECT_EQ(testing_support::countOf(logBelow(root), "source line"), FloodedWarning::kMaxSourcesPerFamily + 1);
    EXPECT_EQ(testing_support::countOf(logBelow(root), "kind line "), FloodedWarning::kMaxKindsPerSource + 1);
    EXPECT_EQ(testing_support::countOf(logBelow(root), "another family"), 1u);
    clock.set(kBurstStart + kGapSeconds);
    FloodedWarning::endBursts();
    EXPECT_EQ(web_testing::eventsAccountedFor(logBelow(root), "source line"), many * rounds);
    EXPECT_EQ(web_testing::eventsAccountedFor(logBelow(root), "kind line "), many * rounds);

    // Once their gaps have passed the sources are told apart anew.
    clock.set(kBurstStart + 3 * kGapSeconds);
    for (int n = many - 1; n >= 0; --n)
        FloodedWarning::write("sources", "the kind", "session " + std::to_string(n), kServerSender, "told apart",
                              tools::MSG_ERROR);
    EXPECT_EQ(testing_support::countOf(logBelow(root), "told apart"), FloodedWarning::kMaxSourcesPerFamily + 1);
}

// 40 refusals followed by silence once left one line, the other 39 never
// mentioned; the refusals of all addresses shared one line, so another
// address's refusal was not told. The server's time stands still while the
// connections come: however slowly the machine lets them come, none of those
// it holds passes its deadline to free a place, and each address's refusals
// fall into one burst. Once every refused connection has been told so, time
// hurries past the gap.
TEST(FloodedWarningInTheListener, RefusedConnectionsAreCountedPerAddressWhenTheirBurstEndsWithoutAnotherConnection) {
    web_testing::WebRoot web;
    web.put("index.html", "START");
    web.writeConfig();
    const testing_support::HurriedTime time(web.root.file("speedup"), 1);
    web_testing::RunningWebpanel server(web, {}, web_testing::kHurriedWebpanel, time.environment());
    time.stop();
    std::vector<std::unique_ptr<testing_support::Fd>> connections;
    const size_t refused = 5;
    const char* const addresses[] = {"127.0.0.9", "127.0.0.10"};
    for (const char* address : addresses)
        for (size_t i = 0; i < IncomingConnections::kMaxPerAddress + refused; ++i)
            connections.push_back(std::make_unique<testing_support::Fd>(testing_support::dial(server.port(), address)));
    // A refused connection is told so and closed at once; a held one waits
    // for its request.
    size_t told = 0;
    ASSERT_TRUE(testing_support::eventually([&] {
        told = 0;
        for (const auto& connection : connections) told += testing_support::closedByServer(connection->get()) ? 1 : 0;
        return told == std::size(addresses) * refused;
    })) << told << " refused\n"
        << web_testing::programLog(web);
    const auto refusal = [](const char* address) {
        return "Connection from " + std::string(address) + " refused: " +
               std::to_string(IncomingConnections::kMaxPerAddress) + " connections from this address are waiting already";
    };
    for (const char* address : addresses)
        EXPECT_EQ(testing_support::countOf(web_testing::programLog(web), refusal(address)), 1u)
            << address << "\n" << web_testing::programLog(web);
    // Once time runs, the held connections' heads come late in bursts of
    // their own, counted as the machine lets them go: only the refusals'
    // lines are looked at.
    time.setSpeedup(100);
    const std::string last = "; " + std::to_string(refused - 2) + kLeftOut + "\r\n";
    for (const char* address : addresses)
        EXPECT_TRUE(testing_support::eventually([&] {
            return testing_support::countOf(web_testing::programLog(web), refusal(address) + last) == 1;
        })) << address << "\n" << web_testing::programLog(web);
}

// A running Webpanel on a hurried clock with a reader, writer pages, a page
// whose data base cannot be opened and the login: every line a client's
// request causes was written in full, thousands a minute. A flood is sent
// with the server's time stopped, so that it falls into one gap however long
// the machine takes to serve it.
struct RequestCausedLines : ::testing::Test {
    web_testing::WebRoot web;
    const testing_support::HurriedTime time{web.root.file("speedup"), 1};
    std::unique_ptr<web_testing::RunningWebpanel> server;

    RequestCausedLines() {
        web.put("index.html", "START");
        web.put("testpass.html", "##testpass##");
        web.put("dns.html", "##setNewDNS##");
        web.put("gprs.html", "##setGPRSSettings##");
        web.put("gateway.html", "##setNewGw eth0##");
        web.put("meters.html", "##show t_Schet##");
        web.writeConfig("pathtodb:\t" + web.root.path() + "/no/such.db\npathtos3:\t" +
                        testing_support::sqliteLibraryPath() + "\nviewer:\tlook@2\n");
        server = std::make_unique<web_testing::RunningWebpanel>(web, std::vector<std::string>{},
                                                                web_testing::kHurriedWebpanel, time.environment());
    }
    std::string log() const { return web_testing::programLog(web); }
    std::string reader() const { return web_testing::logIn(server->port(), "viewer", "look"); }
    void get(const std::string& sid, const std::string& path) const { web_testing::getPage(server->port(), sid, path); }

    // A flood of requests, each causing a line that holds marker, adds a few
    // short lines; once time has passed the gap the log accounts for each.
    void expectFloodBounded(const std::string& marker, int requests, const std::function<void(int)>& request) {
        const size_t size = log().size();
        const long before = web_testing::eventsAccountedFor(log(), marker);
        time.stop();
        for (int i = 0; i < requests; ++i) request(i);
        const std::string during = log().substr(size);
        EXPECT_LT(during.size(), 2000u) << during;
        // Time hurries past the gap: the last line comes without another request.
        time.setSpeedup(100);
        EXPECT_TRUE(testing_support::eventually(
            [&] { return web_testing::eventsAccountedFor(log(), marker) - before == requests; }, 20))
            << web_testing::eventsAccountedFor(log(), marker) - before << " of " << requests << "\n"
            << log().substr(size);
    }
};

TEST_F(RequestCausedLines, AReaderAskingForWriterPagesThousandsOfTimesAddsAFewLines) {
    const std::string sid = reader();
    ASSERT_FALSE(sid.empty());
    const char* const writerPages[] = {"dns.html", "gprs.html", "gateway.html"};
    expectFloodBounded("Not enought rights", 2000, [&](int i) { get(sid, writerPages[i % 3]); });
}

TEST_F(RequestCausedLines, APageWhoseReadFailsAskedForAgainAndAgainAddsAFewLines) {
    const std::string sid = reader();
    ASSERT_FALSE(sid.empty());
    expectFloodBounded("Read t_Schet attempt fault. Unable to open database file.", 500,
                       [&](int) { get(sid, "meters.html"); });
}

TEST_F(RequestCausedLines, LoginsRepeatedAddAFewLines) {
    expectFloodBounded("Authentication attempt successful", 500, [&](int) { reader(); });
}

// The limit is per kind and per session: a reader's flood of refusals hides
// neither another session's refusal nor the same session's failed read.
TEST_F(RequestCausedLines, AnotherSessionOrKindIsLoggedAtOnceDuringAFlood) {
    const std::string flooder = reader(), other = reader();
    time.stop();
    for (int i = 0; i < 200; ++i) get(flooder, "dns.html");
    get(flooder, "meters.html");
    EXPECT_EQ(testing_support::countOf(log(), "Unable to open database file."), 1u) << log();
    get(other, "gprs.html");
    EXPECT_EQ(testing_support::countOf(log(), "Save GPRS settings attempt fault. Not enought rights."), 1u) << log();
    EXPECT_EQ(testing_support::countOf(log(), "Save DNS attempt fault. Not enought rights."), 1u) << log();
}

}  // namespace
