// How many silent waits a TCP receive makes. The waits are counted where the
// connection makes them, in poll (a look at once is no wait), so no test
// here depends on how long a wait takes on a busy machine.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "loopback.h"
#include "netconnection.h"

namespace {

// The waits of the receive under test: those that ended with nothing to read.
bool counting = false;
int silentWaits = 0;

}  // namespace

// Every poll of this program comes here first.
extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    using Poll = int (*)(pollfd*, nfds_t, int);
    static Poll next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    int ready = next(fds, count, timeout);
    if (counting && ready == 0 && timeout != 0) ++silentWaits;
    return ready;
}

namespace {

using testing_support::Fd;
using testing_support::Listener;

// A receive of up to want bytes with the given bytes already sent by the peer.
struct Received {
    int result;
    int silentWaits;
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
    silentWaits = 0;
    counting = true;
    int result = client.receive(5, buffer.data(), want);
    counting = false;
    return {result, silentWaits};
}

TEST(NetReceiveWaits, AReceiveEndsAfterTwoSilentWaitsWhateverCameBefore) {
    struct Case {
        const char* what;
        std::vector<unsigned char> sent;
        int want;
        int result;
        int silentWaits;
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
