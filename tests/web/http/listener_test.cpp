// The listener against clients that trickle their request or come in a
// burst: Webpanel run as a program and spoken to over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "dbman_fixture.h"
#include "http/incomingconnections.h"
#include "loopback.h"
#include "web_rig.h"

using testing_support::Fd;
using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

// True once the server has closed the connection (end of stream or reset);
// whatever it sent before is read away.
bool closedByServer(int fd) {
    char buffer[512];
    for (;;) {
        ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) continue;
        return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

// A connection to 127.0.0.1 at port begun without waiting for it; from:
// the loopback address it comes from, any when none.
int connectNonBlocking(int port, const char* from = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

using Connections = std::vector<std::unique_ptr<Fd>>;

// count connections from the address from, all connected or, after the
// guard, those that did.
Connections connectAll(int port, const char* from, size_t count) {
    Connections opened;
    std::vector<pollfd> waiting;
    for (size_t i = 0; i < count; ++i) {
        opened.push_back(std::make_unique<Fd>(connectNonBlocking(port, from)));
        waiting.push_back({opened.back()->get(), POLLOUT, 0});
    }
    size_t connected = 0;
    auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (connected < count && std::chrono::steady_clock::now() < guard) {
        poll(waiting.data(), waiting.size(), 100);
        for (pollfd& one : waiting) {
            if (one.fd < 0 || !(one.revents & POLLOUT)) continue;
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(one.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) ++connected;
            one.fd = -1;
        }
    }
    Connections live;
    for (size_t i = 0; i < count; ++i)
        if (waiting[i].fd < 0) live.push_back(std::move(opened[i]));
    return live;
}

// True when the server has closed none of connections.
bool allHeld(const Connections& connections) {
    for (const auto& connection : connections)
        if (closedByServer(connection->get())) return false;
    return true;
}

// What the server sends on fd until it closes it; what came when it does
// not within the guard.
std::string replyOn(int fd) {
    std::string reply;
    char buffer[4096];
    pollfd readable{fd, POLLIN, 0};
    while (poll(&readable, 1, 60000) > 0) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<size_t>(got));
    }
    return reply;
}

// The whole reply to request sent from the address from; what came when
// the server does not end it within the guard.
std::string askFrom(int port, const char* from, const std::string& request) {
    Connections one = connectAll(port, from, 1);
    if (one.empty()) return "";
    send(one[0]->get(), request.data(), request.size(), MSG_NOSIGNAL);
    return replyOn(one[0]->get());
}

// True once the server has closed connection, within the guard.
bool closedSoon(const Fd& connection) {
    pollfd readable{connection.get(), POLLIN, 0};
    for (int i = 0; i < 300; ++i) {
        if (closedByServer(connection.get())) return true;
        poll(&readable, 1, 100);
    }
    return false;
}

struct ListenerClients : ::testing::Test {
    WebRoot web;
    std::unique_ptr<RunningWebpanel> server;

    ListenerClients() {
        web.put("index.html", "START");
        web.put("pic/a.png", "PNG");
        web.writeConfig();
        server = std::make_unique<RunningWebpanel>(web);
    }
};

// One byte every half second kept the old server waiting for as long as the
// client liked, since every byte restarted the receive time-out.
TEST_F(ListenerClients, ATricklingClientIsCutOffAtItsDeadlineAndTheNextIsServed) {
    Fd trickler(testing_support::dial(server->port()));
    ASSERT_GE(trickler.get(), 0);
    ASSERT_GT(send(trickler.get(), "GET /index.html HTTP/1.0\r\nX-Slow: ", 34, MSG_NOSIGNAL), 0);
    // The trickler goes on for 20 s unless the server closes its connection.
    std::atomic<bool> cutOff{false}, gaveUp{false};
    std::thread trickle([&] {
        for (int i = 0; i < 40 && !cutOff; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (closedByServer(trickler.get()) || send(trickler.get(), "a", 1, MSG_NOSIGNAL) <= 0) cutOff = true;
        }
        gaveUp = !cutOff;
    });

    Reply second(web_testing::exchange(server->port(), "GET /index.html HTTP/1.0\r\n\r\n", 120));
    bool answeredBeforeTheTricklerGaveUp = !gaveUp;
    trickle.join();

    EXPECT_EQ(second.body, "START");
    EXPECT_TRUE(answeredBeforeTheTricklerGaveUp) << "the second client waited for the trickler";
    EXPECT_TRUE(cutOff);
    const std::string log = web_testing::programLog(web);
    EXPECT_NE(log.find("[warning]: WebServer.    Request from 127.0.0.1 not complete within 5 s of its connection; "
                       "connection closed\r\n"),
              std::string::npos)
        << log;
}

// While the server is busy, connections opened at once wait in the kernel's
// queue; with no room there they would be retried only after a second.
TEST_F(ListenerClients, ABurstOfConnectionsIsQueuedWhileTheServerIsBusy) {
    Fd busy(testing_support::dial(server->port()));
    ASSERT_GT(send(busy.get(), "GET /index.html HTTP/1.0\r\n", 26, MSG_NOSIGNAL), 0);

    const size_t kBurst = 12;
    std::vector<std::unique_ptr<Fd>> burst;
    std::vector<pollfd> waiting;
    for (size_t i = 0; i < kBurst; ++i) {
        burst.push_back(std::make_unique<Fd>(connectNonBlocking(server->port())));
        ASSERT_GE(burst.back()->get(), 0);
        waiting.push_back({burst.back()->get(), POLLOUT, 0});
    }
    size_t connected = 0;
    while (connected < kBurst && !closedByServer(busy.get())) {
        poll(waiting.data(), waiting.size(), 50);
        for (pollfd& one : waiting)
            if (one.fd >= 0 && (one.revents & POLLOUT)) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(one.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                EXPECT_EQ(error, 0);
                one.fd = -1;
                ++connected;
            }
    }
    EXPECT_EQ(connected, kBurst) << "connected before the busy client was served";

    for (auto& client : burst) {
        ASSERT_GT(send(client->get(), "GET /pic/a.png HTTP/1.0\r\n\r\n", 27, MSG_NOSIGNAL), 0);
    }
    for (auto& client : burst) {
        EXPECT_EQ(Reply(replyOn(client->get())).body, "PNG");
    }
}

// The old server read one connection at a time, each up to its deadline:
// twenty clients that trickle and twenty that send nothing held every other
// user for minutes, and the kernel's queue refused further connections.
TEST_F(ListenerClients, AnotherUserIsAnsweredWhileTwentyTricklingAndTwentySilentConnectionsAreHeld) {
    Connections trickling = connectAll(server->port(), "127.0.0.2", 20);
    Connections silent = connectAll(server->port(), "127.0.0.3", 20);
    ASSERT_EQ(trickling.size(), 20u);
    ASSERT_EQ(silent.size(), 20u);
    const std::string head = "GET /index.html HTTP/1.0\r\nX-Slow: ";
    for (const auto& client : trickling) ASSERT_GT(send(client->get(), head.data(), head.size(), MSG_NOSIGNAL), 0);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            for (const auto& client : trickling) send(client->get(), "a", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    Reply other(askFrom(server->port(), "127.0.0.1", "GET /index.html HTTP/1.0\r\n\r\n"));
    bool stillHeld = allHeld(trickling) && allHeld(silent);
    stop = true;
    trickle.join();
    EXPECT_EQ(other.body, "START");
    EXPECT_TRUE(stillHeld) << "the other user was answered only after the slow connections were dropped";

    // A trickler that ends its head in time is served like anyone.
    for (const auto& client : trickling) send(client->get(), "\r\n\r\n", 4, MSG_NOSIGNAL);
    for (const auto& client : trickling) EXPECT_EQ(Reply(replyOn(client->get())).body, "START");
    // The silent ones are all dropped at their deadlines, which ran side by
    // side, with one log line for all.
    for (const auto& client : silent) EXPECT_TRUE(closedSoon(*client));
    const std::string log = web_testing::programLog(web);
    EXPECT_EQ(testing_support::countOf(log, "not complete within 5 s of its connection"), 1u) << log;
}

TEST_F(ListenerClients, AConnectionBeyondTheCapOfItsAddressIsRefusedAtOnceAndOthersAreStillServed) {
    const size_t cap = IncomingConnections::kMaxPerAddress;
    Connections held = connectAll(server->port(), "127.0.0.4", cap);
    ASSERT_EQ(held.size(), cap);
    Connections surplus = connectAll(server->port(), "127.0.0.4", 5);
    ASSERT_EQ(surplus.size(), 5u);
    bool refused = true;
    for (const auto& connection : surplus) refused = closedSoon(*connection) && refused;
    bool stillHeld = allHeld(held);
    Reply other(askFrom(server->port(), "127.0.0.5", "GET /pic/a.png HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(refused);
    EXPECT_TRUE(stillHeld) << "refused only when the held ones were dropped";
    EXPECT_EQ(other.body, "PNG");
    const std::string log = web_testing::programLog(web);
    EXPECT_NE(log.find("[warning]: WebServer.    Connection from 127.0.0.4 refused: " + std::to_string(cap) +
                       " connections from this address are waiting already\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(testing_support::countOf(log, " refused: "), 1u) << "a flood of refusals, one log line";
}

TEST_F(ListenerClients, AConnectionBeyondTheCapOfAllIsRefusedAtOnce) {
    const size_t cap = IncomingConnections::kMaxHeld;
    Connections held;
    for (int address = 10; held.size() < cap && address < 250; ++address) {
        std::string from = "127.0.0." + std::to_string(address);
        size_t count = std::min(IncomingConnections::kMaxPerAddress, cap - held.size());
        for (auto& connection : connectAll(server->port(), from.c_str(), count)) held.push_back(std::move(connection));
    }
    ASSERT_EQ(held.size(), cap);
    Connections surplus = connectAll(server->port(), "127.0.0.250", 1);
    ASSERT_EQ(surplus.size(), 1u);
    bool refused = closedSoon(*surplus[0]);
    bool stillHeld = allHeld(held);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(stillHeld) << "refused only when the held ones were dropped";
    const std::string log = web_testing::programLog(web);
    EXPECT_NE(log.find("[warning]: WebServer.    Connection from 127.0.0.250 refused: " + std::to_string(cap) +
                       " connections are waiting already\r\n"),
              std::string::npos)
        << log;
}

// A client with a small receive window that asked for a large file; the
// first bytes of the reply have come when it returns.
// The socket, or -1.
int slowReaderOf(int port, const std::string& request) {
    int reader = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int window = 4096;
    setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char first[64];
    if (connect(reader, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(reader, request.data(), request.size(), MSG_NOSIGNAL) <= 0 ||
        recv(reader, first, sizeof first, MSG_WAITALL) != static_cast<ssize_t>(sizeof first)) {
        close(reader);
        return -1;
    }
    return reader;
}

// The old server sent a reply to its end before it served anyone else, each
// send waiting up to 5 s: a reader who took 64 bytes now and then held every
// other user for as long as it liked, and one who took nothing for 5 s.
TEST_F(ListenerClients, AnotherUserIsAnsweredWhileAReaderTakesALargeReplySlowlyOrNotAtAll) {
    web.put("big.txt", std::string(8 << 20, 'x'));
    for (bool trickles : {true, false}) {
        SCOPED_TRACE(trickles ? "a reader taking 64 bytes a second" : "a reader taking nothing");
        Fd reader(slowReaderOf(server->port(), "GET /big.txt HTTP/1.0\r\n\r\n"));
        ASSERT_GE(reader.get(), 0);
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            char bytes[64];
            while (trickles && !stop) {
                recv(reader.get(), bytes, sizeof bytes, MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        });
        Reply other(web_testing::exchange(server->port(), "GET /index.html HTTP/1.0\r\n\r\n", 20));
        stop = true;
        trickle.join();
        EXPECT_EQ(other.body, "START") << "the other user waited for the slow reader";
        // The trickler's reply is still on its way, not cut short for the other.
        char next;
        if (trickles) {
            EXPECT_NE(recv(reader.get(), &next, 1, MSG_PEEK | MSG_DONTWAIT), 0);
        }
    }
}

}  // namespace
