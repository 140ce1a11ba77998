// How many silent waits a TCP receive makes. The peer has sent all it will
// before the receive, so every wait of the receive is a silence, and a test
// clock passes each at once by its whole length: the time the receive took
// on that clock counts its silent waits, however long a busy machine keeps
// the test from running.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "loopback.h"
#include "netconnection.h"
#include "temp_root.h"

namespace {

using testing_support::Fd;
using testing_support::Listener;

constexpr int kTimeoutMs = 5;

// A receive of up to want bytes with the given bytes already sent by the peer.
struct Received {
    int result;
    long long silentWaits;
};

Received receiveAfter(const std::vector<unsigned char>& sent, int want) {
    Listener listener;
    Ports row{};
    std::strncpy(row.ipadres, "127.0.0.1", sizeof row.ipadres - 1);
    row.ipport = listener.port();
    connection::NETConnection client;
    client.setExternalParameter(row);
    EXPECT_TRUE(client.connecting());
    Fd peer(listener.accept());
    if (!sent.empty()) {
        EXPECT_EQ(ssize_t(sent.size()), write(peer.get(), sent.data(), sent.size()));
    }
    std::vector<unsigned char> buffer(static_cast<std::size_t>(want));
    testing_support::FakeClock clock(1700000000);
    clock.passSilencesWhen([] { return true; });
    const long long before = clock.elapsedMs();
    int result = client.receive(kTimeoutMs, buffer.data(), want);
    return {result, (clock.elapsedMs() - before) / kTimeoutMs};
}

TEST(NetReceiveWaits, AReceiveEndsAfterTwoSilentWaitsWhateverCameBefore) {
    struct Case {
        const char* what;
        std::vector<unsigned char> sent;
        int want;
        int result;
        long long silentWaits;
    } cases[] = {
        {"silent peer", {}, 4, 0, 2},
        {"fewer bytes than asked", {1, 2, 3}, 8, 3, 2},
        {"exactly the bytes asked", {1, 2, 3}, 3, 3, 0},
    };
    for (const Case& c : cases) {
        Received got = receiveAfter(c.sent, c.want);
        EXPECT_EQ(c.result, got.result) << c.what;
        EXPECT_EQ(c.silentWaits, got.silentWaits) << c.what;
    }
}

}  // namespace
