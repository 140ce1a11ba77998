// Which network clients the servers of an output port let in, shown on the
// Quorvel server of the real Relayworker with clients from two loopback
// addresses.
#include <gtest/gtest.h>

#include <string>

#include "quorvel_client.h"
#include "relay_fixture.h"

namespace {

using relay_test::Bytes;
using relay_test::QuorvelClient;
using relay_test::QuorvelWorker;
using relay_test::RelayPort;
using relay_test::request;

TEST(PeerAdmission, OnlyListedAddressesAreServedAndTheServerGoesOnListening) {
    RelayPort port(1);
    port.writeConfig({{"allowed_peers", "127.0.0.1"}});
    QuorvelWorker worker(port);
    ASSERT_TRUE(worker.listening) << port.logText();
    {
        QuorvelClient stranger(worker.tcpPort, "127.0.0.2");
        ASSERT_TRUE(stranger.connected());
        stranger.send(request(1, 0, 0, 0, 0));
        EXPECT_TRUE(stranger.closedByServer());
    }
    EXPECT_TRUE(worker.waitForLog("Peer refused, not in allowed_peers: 127.0.0.2")) << port.logText();
    QuorvelClient listed(worker.tcpPort, "127.0.0.1");
    EXPECT_EQ(Bytes{1}, listed.ask(request(1, 0, 0, 0, 0)).payload);
    EXPECT_TRUE(worker.waitForLog("Peer accepted: 127.0.0.1"));
}

TEST(PeerAdmission, ListDecidesForEachAddress) {
    struct Case {
        std::string allowed;
        bool fromTwoServed;
    } cases[] = {
        {"", true},
        {"  ", true},
        {"127.0.0.1, 127.0.0.2", true},
        {"127.0.0.1 127.0.0.2", true},
        {"127.0.0.1", false},
        {"127.0.0.20", false},
        // An entry that is no address lets nobody in through it; the list still restricts.
        {"localhost", false},
    };
    for (const Case& c : cases) {
        RelayPort port(1);
        port.writeConfig({{"allowed_peers", c.allowed}});
        QuorvelWorker worker(port);
        ASSERT_TRUE(worker.listening) << c.allowed;
        QuorvelClient client(worker.tcpPort, "127.0.0.2");
        Bytes payload = client.ask(request(1, 0, 0, 0, 0)).payload;
        EXPECT_EQ(c.fromTwoServed, payload == Bytes{1}) << "'" << c.allowed << "'";
    }
}

}  // namespace
