/*
 * Exercises the TCP connection class against real loopback sockets, first as a client and then as
 * a server. Client tests mostly use a pair made of the connection and the accepted far end, while
 * server tests dial in with raw descriptors, so each side can be written, closed or reset on its
 * own. Everything runs in one thread, which works because the kernel queues connections and bytes
 * until the other side asks for them. Throughout, receive gives a positive count for data, 0 for
 * silence and a negative value for a closed or failed stream. Status is 0 before anything opens, 1
 * while connected, 3 while listening without a client and 4 after closing.
 */
#include "netconnection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "loopback.h"
#include "startprogram.h"
#include "temp_root.h"

namespace {

using connection::NETConnection;
using Bytes = std::vector<unsigned char>;
using testing_support::dial;
using testing_support::Fd;
using testing_support::freePort;
using testing_support::Listener;

Ports row(const std::string& address, int port) {
    Ports p;
    std::strncpy(p.ipadres, address.c_str(), sizeof p.ipadres - 1);
    p.ipport = port;
    return p;
}

// A failed ASSERT leaves only this helper, not the calling test, which goes on to its next line.
void writeAll(int fd, const Bytes& bytes) { ASSERT_EQ(ssize_t(bytes.size()), write(fd, bytes.data(), bytes.size())); }

// One read on a stream may return part of what was sent, so reading goes on until the count is
// reached. An end of stream or an error stops it early, and the shortened result then fails the
// caller's comparison. It blocks while the far end stays open and sends too little.
Bytes readExactly(int fd, size_t count) {
    Bytes bytes(count);
    size_t have = 0;
    while (have < count) {
        ssize_t got = read(fd, bytes.data() + have, count - have);
        if (got <= 0) break;
        have += size_t(got);
    }
    bytes.resize(have);
    return bytes;
}

// The buffer's size is the number of bytes asked for, so a buffer larger than the expected reply
// tests how a short read ends.
int receive(NETConnection& c, Bytes& buffer, int timeout = 50) {
    return c.receive(timeout, buffer.data(), int(buffer.size()));
}

// The client role connected to a listener, with the listener's side of the stream.
struct ClientPair {
    Listener listener;
    NETConnection client;
    Fd peer;
    // connecting can finish before accept is called, because the listening socket queues the
    // connection. When it fails, accept is skipped, as it could block, and peer stays unset; tests
    // therefore assert that peer.get() is not negative before using the pair.
    ClientPair() {
        client.setExternalParameter(row("127.0.0.1", listener.port()));
        if (client.connecting()) peer.reset(listener.accept());
    }
};

TEST(NetDeviceName, PortRowGivesAddressColonPortAndIsReplacedByTheNext) {
    NETConnection c;
    c.setExternalParameter(row("10.1.2.3", 4001));
    EXPECT_EQ("10.1.2.3:4001", c.getDeviceName());
    c.setExternalParameter(row("meter.local", 5002));
    EXPECT_EQ("meter.local:5002", c.getDeviceName());
}

TEST(NetDeviceName, TextSetsAddressAndKeepsThePortWhenNoneIsReadable) {
    Listener live;
    std::string port = std::to_string(live.port());
    struct Case {
        int rowPort;
        std::string text;
    } cases[] = {
        {live.port(), "127.0.0.1"},                 // no colon: the former port
        {live.port(), "127.0.0.1:"},                // nothing after the colon
        {live.port(), "127.0.0.1:abc"},             // not a number
        {live.port(), "127.0.0.1:99999"},           // no TCP port
        {1, "127.0.0.1:  " + port + "x"},           // blanks skipped, digits up to the x
        {1, "localhost:" + port},                   // a host name is looked up
    };
    for (const Case& c : cases) {
        NETConnection net;
        // The row's address is one the text must replace. Port 1 marks the cases in which the port
        // must come from the text as well, so reaching the listener proves that both parts were
        // taken correctly.
        net.setExternalParameter(row("10.9.9.9", c.rowPort));
        net.setDeviceName(c.text);
        EXPECT_EQ(c.text, net.getDeviceName());
        EXPECT_TRUE(net.connecting()) << c.text << ": " << net.getLastError();
        Fd accepted(live.accept());
    }
}

TEST(NetClient, NewObjectReportsNothingOpen) {
    NETConnection c;
    EXPECT_EQ(0, c.getConnectionStatus());
    EXPECT_EQ("none", c.getLastError());
    EXPECT_EQ("Ethernet", c.getName());
    EXPECT_EQ("Ethernet", c.getDescriptions());
    EXPECT_EQ("1.0.3", c.getVersion());
    unsigned char byte = 7;
    // Sending with nothing open gives 0 rather than a negative value, and the byte is not counted.
    EXPECT_EQ(0, c.send(0, &byte, 1));
    EXPECT_EQ(0, c.getTotalVolumeSend());
}

TEST(NetClient, ConnectingWithoutAnEndPointOpensNothingAndSaysWhy) {
    const struct {
        Ports row;
        const char* reason;
    } cases[] = {
        {row("", 2404), "No address to connect to"},
        {row("127.0.0.1", 0), "Port 0 is outside 1-65535"},
        {row("127.0.0.1", -5), "Port -5 is outside 1-65535"},
        {row("127.0.0.1", 65536), "Port 65536 is outside 1-65535"},
    };
    // The ports lie on both sides of the valid range. 65536 is the first value above it and would
    // become 0 if it were cut to 16 bits, so the check has to see the full integer.
    for (const auto& c : cases) {
        NETConnection net;
        net.setExternalParameter(c.row);
        EXPECT_FALSE(net.connecting()) << net.getDeviceName();
        EXPECT_EQ(0, net.getConnectionStatus());
        EXPECT_EQ(c.reason, net.getLastError());
    }
}

TEST(NetClient, RefusedConnectionGivesTheSystemsReason) {
    NETConnection c;
    c.setExternalParameter(row("127.0.0.1", freePort()));
    EXPECT_FALSE(c.connecting());
    EXPECT_EQ(std::strerror(ECONNREFUSED), c.getLastError());
    EXPECT_EQ(0, c.getConnectionStatus());
}

TEST(NetClient, EchoesBytesAndCountsThem) {
    ClientPair pair;
    ASSERT_GE(pair.peer.get(), 0);
    EXPECT_EQ(1, pair.client.getConnectionStatus());

    Bytes request{0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
    EXPECT_EQ(6, pair.client.send(0, request.data(), 6));
    Bytes echoed = readExactly(pair.peer.get(), 6);
    EXPECT_EQ(request, echoed);
    writeAll(pair.peer.get(), echoed);
    Bytes reply(6);
    EXPECT_EQ(6, receive(pair.client, reply));
    EXPECT_EQ(request, reply);
    EXPECT_EQ(6, pair.client.getTotalVolumeSend());
    EXPECT_EQ(6, pair.client.getTotalVolumeRecive());

    // Already connected: nothing new is opened and the counts stay.
    EXPECT_TRUE(pair.client.connecting());
    EXPECT_EQ(6, pair.client.getTotalVolumeRecive());
    EXPECT_TRUE(pair.client.disconnect());
    // A closed connection reports 4, unlike the 0 of one that was never opened. Closing also
    // clears the counters: the 6 bytes counted above read as 0 afterwards.
    EXPECT_EQ(4, pair.client.getConnectionStatus());
    EXPECT_EQ(0, pair.client.getTotalVolumeSend());
    EXPECT_EQ(0, pair.client.send(0, request.data(), 6));
}

TEST(NetClient, ShortReadReturnsWhatCameAfterTwoSilentWaits) {
    ClientPair pair;
    ASSERT_GE(pair.peer.get(), 0);
    writeAll(pair.peer.get(), {0x42});
    Bytes buffer(2);
    // Two bytes are asked for and one was sent, so the call ends by time-out and still hands over
    // that byte. The next call finds nothing and gives 0, which tells a silent peer from a closed
    // one.
    EXPECT_EQ(1, receive(pair.client, buffer));
    EXPECT_EQ(0x42, buffer[0]);
    EXPECT_EQ(0, receive(pair.client, buffer));
    EXPECT_EQ(1, pair.client.getTotalVolumeRecive());
}

TEST(NetClient, ClosedPeerIsReportedAtOnceAfterTheBytesItSent) {
    ClientPair pair;
    ASSERT_GE(pair.peer.get(), 0);
    writeAll(pair.peer.get(), {1, 2, 3});
    pair.peer.reset();
    // A long time-out: waiting it out instead of seeing the close would take 20 s and give 0.
    Bytes buffer(10);
    EXPECT_EQ(3, receive(pair.client, buffer, 10000));
    EXPECT_EQ((Bytes{1, 2, 3}), Bytes(buffer.begin(), buffer.begin() + 3));
    // The close was already met while reading the 3 bytes, but it is reported only now, once there
    // is no data left to hand over.
    EXPECT_LT(receive(pair.client, buffer, 10000), 0);
    EXPECT_EQ(3, pair.client.getTotalVolumeRecive());
}

// Closed with SO_LINGER 0, so the peer's side sends a reset instead of an orderly end.
void resetByPeer(Fd& peer) {
    linger abort{1, 0};
    ASSERT_EQ(0, setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort));
    peer.reset();
}

// A reset in the middle of a reply fails that read: handing over the bytes
// so far would look like a meter that fell silent, and the reset would show
// only at the next call, as "not connected".
TEST(NetClient, PeerResetInTheMiddleOfAReplyFailsThatRead) {
    struct Case {
        size_t sent, asked;
        int firstResult;
    } cases[] = {
        {1, 10, -ECONNRESET},
        {3, 10, -ECONNRESET},
        {5000, 6000, -ECONNRESET},  // more than one recv takes
        {10, 10, 10},               // the whole reply came before the reset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sent) + " of " + std::to_string(c.asked));
        ClientPair pair;
        ASSERT_GE(pair.peer.get(), 0);
        writeAll(pair.peer.get(), Bytes(c.sent, 0x5a));
        resetByPeer(pair.peer);
        Bytes buffer(c.asked);
        EXPECT_EQ(c.firstResult, receive(pair.client, buffer, 10000));
        EXPECT_LT(receive(pair.client, buffer, 10000), 0);
        // Only bytes handed to the caller count. With 3 of 10 bytes sent the read fails and the
        // total stays 0; with 10 of 10 it returns 10 and the total is 10, and the reset shows at
        // the following call.
        EXPECT_EQ(c.firstResult > 0 ? c.firstResult : 0, pair.client.getTotalVolumeRecive());
    }
}

TEST(NetClient, BytesReadAheadServeLaterCallsAndCountOnceHandedOver) {
    ClientPair pair;
    ASSERT_GE(pair.peer.get(), 0);
    writeAll(pair.peer.get(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    Bytes first(4);
    ASSERT_EQ(4, receive(pair.client, first, 1000));
    EXPECT_EQ((Bytes{1, 2, 3, 4}), first);
    // Ten bytes were sent and may all have left the kernel by now, but the total follows the 4
    // handed over. It reaches 10 only after the remaining 6 are delivered.
    EXPECT_EQ(4, pair.client.getTotalVolumeRecive());
    pair.peer.reset();
    // The rest comes before the close, whatever one recv took.
    Bytes rest(6);
    ASSERT_EQ(6, receive(pair.client, rest, 1000));
    EXPECT_EQ((Bytes{5, 6, 7, 8, 9, 10}), rest);
    EXPECT_LT(receive(pair.client, rest, 1000), 0);
    EXPECT_EQ(10, pair.client.getTotalVolumeRecive());
}

TEST(NetClient, InputReadAheadIsDroppedOnReconnect) {
    ClientPair pair;
    ASSERT_GE(pair.peer.get(), 0);
    writeAll(pair.peer.get(), {1, 2, 3});
    Bytes one(1);
    // Taking one of three bytes leaves 2 and 3 undelivered. Were they kept over the reconnect, the
    // three-byte read below would begin with 2 instead of returning the single 0x77.
    ASSERT_EQ(1, receive(pair.client, one, 1000));
    pair.client.disconnect();
    ASSERT_TRUE(pair.client.connecting());
    Fd next(pair.listener.accept());
    writeAll(next.get(), {0x77});
    Bytes buffer(3);
    EXPECT_EQ(1, receive(pair.client, buffer));
    EXPECT_EQ(0x77, buffer[0]);
}

TEST(NetClient, WritingToAClosedPeerFailsWithoutEndingTheProcess) {
    ClientPair pair;
    ASSERT_GE(pair.peer.get(), 0);
    pair.peer.reset();
    Bytes data(100, 0x55);
    int result = 0;
    int written = 0;
    // The first sends may succeed, since the kernel accepts data before it learns that the peer is
    // gone, so sending repeats until an error shows. That error must come back as a result: an
    // unhandled SIGPIPE would end the whole test run.
    for (int i = 0; i < 50 && (result = pair.client.send(0, data.data(), 100)) > 0; ++i) written += result;
    EXPECT_LT(result, 0);
    EXPECT_EQ(written, pair.client.getTotalVolumeSend());
}

TEST(NetClient, ReceiveWithNothingOpenReadsNoOtherDescriptor) {
    // Descriptor 0 holds a byte; a connection that took 0 for its socket would read it.
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    // Standard input is kept aside and put back before the checks, so the rest of the test process
    // finds it unchanged.
    Fd savedStdin(dup(0));
    dup2(pipeFds[0], 0);
    close(pipeFds[0]);
    Fd writer(pipeFds[1]);
    writeAll(writer.get(), {0x99});

    NETConnection fresh;
    NETConnection closed;
    closed.setExternalParameter(row("127.0.0.1", 1));
    closed.disconnect();
    Bytes buffer(1);
    int freshResult = receive(fresh, buffer);
    int closedResult = receive(closed, buffer);
    unsigned char left = 0;
    // Reading the byte here shows that neither connection consumed it, whether never configured or
    // disconnected without having been connected.
    ssize_t stillThere = read(0, &left, 1);
    dup2(savedStdin.get(), 0);

    EXPECT_LT(freshResult, 0);
    EXPECT_LT(closedResult, 0);
    EXPECT_EQ(1, stillThere);
    EXPECT_EQ(0x99, left);
}

// The server role on a free port, with raw clients dialling it.
struct Server {
    int port = freePort();
    NETConnection net;
    Server() { net.setExternalParameter(row("0.0.0.0", port)); }
};

TEST(NetServer, ServesClientsOneAfterAnotherOnOneListeningSocket) {
    Server server;
    ASSERT_TRUE(server.net.standby());
    EXPECT_EQ(3, server.net.getConnectionStatus());

    for (unsigned char n = 1; n <= 3; ++n) {
        Fd client(dial(server.port));
        ASSERT_GE(client.get(), 0);
        ASSERT_EQ(0, server.net.waitForConnect()) << server.net.getLastError();
        EXPECT_EQ(1, server.net.getConnectionStatus());
        EXPECT_EQ("127.0.0.1:2404", server.net.getDeviceName());

        writeAll(client.get(), {n, n});
        Bytes buffer(2);
        EXPECT_EQ(2, receive(server.net, buffer));
        EXPECT_EQ(2, server.net.send(0, buffer.data(), 2));
        EXPECT_EQ((Bytes{n, n}), readExactly(client.get(), 2));
        // The counters start afresh for each client: they read 2 in every round, not 2, 4 and 6.
        EXPECT_EQ(2, server.net.getTotalVolumeRecive());
        EXPECT_EQ(2, server.net.getTotalVolumeSend());

        // With a client attached, disconnect closes only that client and the status falls back to
        // 3, so the next round can dial the same port without another standby.
        EXPECT_TRUE(server.net.disconnect());
        EXPECT_EQ(3, server.net.getConnectionStatus());
        EXPECT_EQ(0, server.net.getTotalVolumeRecive());
        unsigned char byte;
        EXPECT_EQ(0, read(client.get(), &byte, 1)) << "the served client is closed";
    }

    // Without a client, disconnect ends the listening too.
    EXPECT_TRUE(server.net.disconnect());
    EXPECT_EQ(4, server.net.getConnectionStatus());
    EXPECT_LT(dial(server.port), 0);
}

TEST(NetServer, WaitingAgainClosesTheAttachedClientAndTakesTheNext) {
    Server server;
    ASSERT_TRUE(server.net.standby());
    Fd first(dial(server.port));
    ASSERT_EQ(0, server.net.waitForConnect());
    Fd second(dial(server.port));
    // The byte is written before the server accepts this client; the kernel holds it until the
    // accepted socket is read.
    writeAll(second.get(), {0x22});
    ASSERT_EQ(0, server.net.waitForConnect());

    Bytes buffer(1);
    EXPECT_EQ(1, receive(server.net, buffer));
    EXPECT_EQ(0x22, buffer[0]);
    unsigned char byte;
    EXPECT_EQ(0, read(first.get(), &byte, 1));
}

TEST(NetServer, InputReadAheadFromOneClientNeverReachesTheNext) {
    Server server;
    ASSERT_TRUE(server.net.standby());
    // Both ways of parting from a client must discard its leftover input. In each round two 0x11
    // bytes remain undelivered, and the next client's three-byte read must return just its own
    // 0x22.
    for (bool viaDisconnect : {true, false}) {
        SCOPED_TRACE(viaDisconnect ? "served client disconnected" : "next client accepted over it");
        Fd first(dial(server.port));
        ASSERT_EQ(0, server.net.waitForConnect());
        writeAll(first.get(), {0x11, 0x11, 0x11});
        Bytes one(1);
        ASSERT_EQ(1, receive(server.net, one, 1000));
        if (viaDisconnect) server.net.disconnect();
        Fd second(dial(server.port));
        ASSERT_EQ(0, server.net.waitForConnect());
        writeAll(second.get(), {0x22});
        Bytes buffer(3);
        EXPECT_EQ(1, receive(server.net, buffer));
        EXPECT_EQ(0x22, buffer[0]);
        // Drops only the attached client, so the listening socket is still there for the second
        // round.
        server.net.disconnect();
    }
}

TEST(NetServer, WaitingWithoutAListeningSocketFails) {
    NETConnection fresh;
    EXPECT_EQ(-1, fresh.waitForConnect());
    EXPECT_NE("none", fresh.getLastError());

    // A client-role connection must not accept on its stream socket.
    ClientPair pair;
    ASSERT_GE(pair.peer.get(), 0);
    EXPECT_EQ(-1, pair.client.waitForConnect());
    // The refused wait leaves the client's stream untouched: the status is still connected.
    EXPECT_EQ(1, pair.client.getConnectionStatus());
}

TEST(NetServer, FailedBindLeavesRoomForALaterStandby) {
    Server server;
    {
        // The occupant listens on the port only within this block. Its descriptor is closed at the
        // end of the scope, which frees the port for the second standby on the same object.
        Fd occupant(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(static_cast<uint16_t>(server.port));
        ASSERT_EQ(0, bind(occupant.get(), reinterpret_cast<sockaddr*>(&any), sizeof any));
        ASSERT_EQ(0, listen(occupant.get(), 1));
        EXPECT_FALSE(server.net.standby());
        EXPECT_EQ(0, server.net.getConnectionStatus());
    }
    ASSERT_TRUE(server.net.standby());
    Fd client(dial(server.port));
    EXPECT_EQ(0, server.net.waitForConnect());
}

TEST(NetServer, StandbyNeedsAnAddressInTheRow) {
    NETConnection c;
    c.setExternalParameter(row("", freePort()));
    EXPECT_FALSE(c.standby());
    EXPECT_EQ(0, c.getConnectionStatus());
}

TEST(NetServer, ConnectingEndsTheServerRole) {
    Server server;
    ASSERT_TRUE(server.net.standby());
    Listener upper;
    // The text replaces the row's address and port, so connecting dials the other listener and not
    // the object's own listening port.
    server.net.setDeviceName("127.0.0.1:" + std::to_string(upper.port()));
    ASSERT_TRUE(server.net.connecting());
    EXPECT_EQ(1, server.net.getConnectionStatus());
    EXPECT_LT(dial(server.port), 0) << "the listening socket is closed";
}

TEST(NetServer, DestroyingClosesClientAndListeningSocket) {
    int port = freePort();
    // Declared outside the block so that it outlives the connection and can observe the end of
    // stream its destructor causes.
    Fd client;
    {
        NETConnection net;
        net.setExternalParameter(row("0.0.0.0", port));
        ASSERT_TRUE(net.standby());
        client.reset(dial(port));
        ASSERT_EQ(0, net.waitForConnect());
    }
    unsigned char byte;
    EXPECT_EQ(0, read(client.get(), &byte, 1));
    EXPECT_LT(dial(port), 0);
}

TEST(NetSockets, AreNotInheritedByStartedPrograms) {
    Server server;
    ASSERT_TRUE(server.net.standby());
    Fd client(dial(server.port));
    ASSERT_EQ(0, server.net.waitForConnect());
    ClientPair pair;
    ASSERT_GE(pair.peer.get(), 0);

    testing_support::TempDir dir;
    std::string listing = dir.file("fds");
    // The shell lists its own descriptors, $$ being its process id, and gets the output path as
    // $1, so the path needs no quoting inside the script. A socket shows up there as a link to
    // "socket:" and a number. Sockets of the test helpers would be listed too, so they also have
    // to be closed on exec.
    ASSERT_EQ(0, tools::runProgram("/bin/sh", {"sh", "-c", "ls -l /proc/$$/fd > \"$1\"", "sh", listing}));
    EXPECT_EQ(std::string::npos, testing_support::readFile(listing).find("socket:"));
}

// The TCP_NODELAY setting of this process's socket whose far end is the
// given loopback port; -1 when there is none.
int noDelayOfSocketTo(int farPort) {
    // Tries each descriptor number from 3 to 1023. getpeername fails on anything that is not a
    // connected socket, which skips files, closed numbers and listening sockets.
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in far{};
        socklen_t size = sizeof far;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&far), &size) != 0 || far.sin_family != AF_INET ||
            ntohs(far.sin_port) != farPort)
            continue;
        int on = 0;
        socklen_t length = sizeof on;
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) != 0) return -1;
        return on;
    }
    return -1;
}

// Gives the port the kernel picked when a raw client connected. Seen from the server, that is the
// far port of the accepted socket.
int localPortOf(int fd) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

// Requests and answers are small: neither side may hold one back for the
// peer's delayed acknowledgement.
TEST(NetConnectionSockets, ConnectedAndAcceptedSocketsSendWithoutNagleDelay) {
    ClientPair pair;
    ASSERT_GE(pair.peer.get(), 0);
    // Both ends live in this process, so the far port tells them apart: only the dialling socket
    // has the listener's port at its far end.
    EXPECT_EQ(1, noDelayOfSocketTo(pair.listener.port()));

    Server server;
    ASSERT_TRUE(server.net.standby());
    Fd client(dial(server.port));
    ASSERT_GE(client.get(), 0);
    ASSERT_EQ(0, server.net.waitForConnect()) << server.net.getLastError();
    EXPECT_EQ(1, noDelayOfSocketTo(localPortOf(client.get())));
}

}  // namespace
