// The listener against clients that trickle their request, come in a burst,
// fill every place or take their replies slowly: Webpanel run as a program
// and spoken to over loopback from many addresses.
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
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "dbman_fixture.h"
#include "http/incomingconnections.h"
#include "http/leavingreply.h"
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

// Every place is held by an address of its own, so none holds more than the
// newcomer would: there is no room to make.
TEST_F(ListenerClients, AConnectionBeyondTheCapOfAllIsRefusedAtOnceWhenNoAddressHoldsMoreThanItsShare) {
    const size_t cap = IncomingConnections::kMaxHeld;
    Connections held;
    for (int address = 10; held.size() < cap && address < 250; ++address) {
        std::string from = "127.0.0." + std::to_string(address);
        for (auto& connection : connectAll(server->port(), from.c_str(), 1)) held.push_back(std::move(connection));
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

// Four addresses that filled every place with heads they trickled kept every
// other host at "503". The address holding the most now gives up the head
// that has waited longest for a new address; the four cannot push out one
// another's.
TEST_F(ListenerClients, AFifthAddressIsServedWhileFourFillEveryPlaceWithTrickledHeads) {
    const size_t cap = IncomingConnections::kMaxPerAddress;
    const char* const attackers[] = {"127.0.0.10", "127.0.0.11", "127.0.0.12", "127.0.0.13"};
    std::vector<Connections> held;
    const std::string head = "GET /index.html HTTP/1.0\r\nX-Slow: ";
    for (const char* from : attackers) {
        held.push_back(connectAll(server->port(), from, cap));
        ASSERT_EQ(held.back().size(), cap);
        for (const auto& connection : held.back()) send(connection->get(), head.data(), head.size(), MSG_NOSIGNAL);
    }
    ASSERT_EQ(cap * 4, IncomingConnections::kMaxHeld) << "the four fill every place";

    // A newcomer's connection, held while it is silent, is given a place.
    Connections newcomer = connectAll(server->port(), "127.0.0.20", 1);
    ASSERT_EQ(newcomer.size(), 1u);
    // The attacker who lost it cannot take another's: it holds only one
    // less than the busiest.
    Connections again = connectAll(server->port(), "127.0.0.10", 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(closedSoon(*again[0]));
    // Another newcomer's request is given a place too, and so is the first's.
    EXPECT_EQ(Reply(askFrom(server->port(), "127.0.0.21", "GET /index.html HTTP/1.0\r\n\r\n")).body, "START");
    const std::string request = "GET /index.html HTTP/1.0\r\n\r\n";
    send(newcomer[0]->get(), request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(Reply(replyOn(newcomer[0]->get())).body, "START");

    // Each newcomer cost one attacker its longest-waiting head; the rest are
    // still held.
    size_t closed = 0;
    for (const Connections& ofOne : held)
        for (const auto& connection : ofOne) closed += closedByServer(connection->get()) ? 1 : 0;
    EXPECT_EQ(closed, 2u);
    EXPECT_TRUE(closedByServer(held[0][0]->get()));
    const std::string log = web_testing::programLog(web);
    EXPECT_NE(log.find("[warning]: WebServer.    Connection from 127.0.0.10 closed to make room for 127.0.0.20: " +
                       std::to_string(IncomingConnections::kMaxHeld) + " connections are waiting already\r\n"),
              std::string::npos)
        << log;
}

// A client with a small receive window that asked for a large reply; the
// first bytes of the reply have come when it returns. from: its loopback
// address, 127.0.0.1 when none. The socket, or -1.
int slowReaderOf(int port, const std::string& request, const char* from = nullptr) {
    int reader = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int window = 4096;
    setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (bind(reader, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(reader);
            return -1;
        }
    }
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


// True when the server has sent something on fd that is still unread.
bool hasBytes(int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// What the server sends on fd until it closes it, taken at no more than
// bytesPerSecond of real time.
std::string readPaced(int fd, long bytesPerSecond) {
    const auto start = std::chrono::steady_clock::now();
    const auto guard = start + std::chrono::seconds(60);
    std::string taken;
    char buffer[2048];
    pollfd readable{fd, POLLIN, 0};
    while (std::chrono::steady_clock::now() < guard) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long allowed = static_cast<long>(seconds * static_cast<double>(bytesPerSecond)) - static_cast<long>(taken.size());
        if (allowed <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (poll(&readable, 1, 100) <= 0) continue;
        ssize_t got = recv(fd, buffer, std::min(sizeof buffer, static_cast<size_t>(allowed)), 0);
        if (got <= 0) break;
        taken.append(buffer, static_cast<size_t>(got));
    }
    return taken;
}

// A logged-in reader's large pages beside the small start page, served by a
// Webpanel whose clock the test hurries.
struct ListenerPages : ::testing::Test {
    // More than an address may hold in replies not taken before its next
    // page waits; two fit into what all may hold, three do not.
    static constexpr size_t kLargePage = 6 << 20;
    WebRoot web;
    const std::string speedupFile = web.root.path() + "/speedup";
    std::unique_ptr<RunningWebpanel> server;
    std::string sid;

    void SetUp() override {
        static_assert(kLargePage >= IncomingConnections::kHeldBytesPerAddress, "one page holds back the next");
        static_assert(2 * kLargePage <= IncomingConnections::kHeldBytesInAll, "two pages fit");
        static_assert(3 * kLargePage > IncomingConnections::kHeldBytesInAll, "three do not");
        web.put("index.html", "START");
        web.put("testpass.html", "##testpass##");
        web.put("large.html", std::string(kLargePage, 'p'));
        web.writeConfig("admin:\tpw@0\n");
        hurry(1);
        server = std::make_unique<RunningWebpanel>(
            web, std::vector<std::string>{}, web_testing::kHurriedWebpanel,
            testing_support::Environment{{"KESTROVA_TEST_SPEEDUP_FILE", speedupFile}});
        sid = web_testing::logIn(server->port(), "admin", "pw");
        ASSERT_FALSE(sid.empty());
    }

    // Time passes speedup times as fast for the server from now on.
    void hurry(long speedup) const { std::ofstream(speedupFile) << speedup; }

    std::string get(const std::string& path) const {
        return "GET /" + path + " HTTP/1.0\r\nCookie: sid=" + sid + "\r\n\r\n";
    }

    Reply ask(const std::string& path, const char* from) const {
        return Reply(web_testing::exchange(server->port(), get(path), 30, from));
    }
};

// A reader who asked for a large page from many connections and took nothing
// had each built and held whole. What an address's replies not taken hold
// now holds back its next page, not another address's, until the holder goes
// away or, taking nothing, is dropped.
TEST_F(ListenerPages, APageWaitsWhileItsAddressHoldsALargeReplyNotTakenWhileAnotherAddressIsServed) {
    for (bool holderLeaves : {true, false}) {
        SCOPED_TRACE(holderLeaves ? "the holder goes away" : "the holder takes nothing");
        hurry(1);
        Fd holder(slowReaderOf(server->port(), get("large.html"), "127.0.0.2"));
        ASSERT_GE(holder.get(), 0);
        Fd waiting(testing_support::dial(server->port(), "127.0.0.2"));
        const std::string request = get("large.html");
        ASSERT_GT(send(waiting.get(), request.data(), request.size(), MSG_NOSIGNAL), 0);

        EXPECT_EQ(ask("large.html", "127.0.0.3").body.size(), kLargePage);
        EXPECT_FALSE(hasBytes(waiting.get())) << "built while its address held a large reply not taken";

        if (holderLeaves) {
            holder.reset();
        } else {
            hurry(50);
            EXPECT_TRUE(closedSoon(holder));
            // The waiting page is taken at full speed, but not within a
            // fiftieth of the 5 s on a busy machine.
            hurry(1);
        }
        EXPECT_EQ(Reply(replyOn(waiting.get())).body.size(), kLargePage);
    }
}

// Large pages for readers who took nothing were all held whole: 128 of them
// took the server to 490 MB. A large page that would take what replies not
// taken hold past the bound is refused at once; a small one still comes.
TEST_F(ListenerPages, ALargePageIsRefusedWhileRepliesNotTakenHoldTheBoundAndASmallPageStillComes) {
    Fd first(slowReaderOf(server->port(), get("large.html"), "127.0.0.2"));
    Fd second(slowReaderOf(server->port(), get("large.html"), "127.0.0.3"));
    ASSERT_GE(first.get(), 0);
    ASSERT_GE(second.get(), 0);

    EXPECT_EQ(ask("large.html", "127.0.0.4").body, "503 Service unavailable");
    EXPECT_EQ(ask("index.html", "127.0.0.5").body, "START");
    const std::string log = web_testing::programLog(web);
    EXPECT_NE(log.find("[warning]: WebServer.    Reply to 127.0.0.4 of " + std::to_string(kLargePage) +
                       " bytes refused: replies not taken yet would hold more than " +
                       std::to_string(IncomingConnections::kHeldBytesInAll) + " bytes\r\n"),
              std::string::npos)
        << log;

    first.reset();
    second.reset();
    EXPECT_TRUE(testing_support::eventually([&] { return ask("large.html", "127.0.0.4").body.size() == kLargePage; }));
}

// Pages were built in the order asked: requests for a large page sent
// together by one reader kept another user waiting for all of them, whether
// the reader took them at full speed or not at all. The addresses now take
// turns.
TEST_F(ListenerPages, AnotherAddressIsServedBetweenTheRequestsOfOneThatAskedForManyPagesAtOnce) {
    const size_t kAsked = 8;
    const struct {
        bool reads;
        const char* asker;
        const char* other;
        size_t servedBefore;  // at most, of the asker's requests
    } cases[] = {{true, "127.0.0.2", "127.0.0.3", 2}, {false, "127.0.0.4", "127.0.0.5", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reads ? "the pages are taken at full speed" : "the pages are not taken");
        Connections asking = connectAll(server->port(), c.asker, kAsked);
        ASSERT_EQ(asking.size(), kAsked);
        const std::string request = get("large.html");
        for (const auto& connection : asking) send(connection->get(), request.data(), request.size(), MSG_NOSIGNAL);
        std::atomic<size_t> taken{0};
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            std::vector<pollfd> open;
            for (const auto& connection : asking) open.push_back({connection->get(), POLLIN, 0});
            char buffer[65536];
            while (c.reads && !stop && taken < kAsked) {
                poll(open.data(), open.size(), 100);
                for (pollfd& one : open) {
                    if (one.fd < 0 || one.revents == 0) continue;
                    ssize_t got = recv(one.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        one.fd = -1;
                        ++taken;
                    }
                }
            }
        });

        Reply other(ask("index.html", c.other));
        size_t servedBefore = taken;
        if (!c.reads)
            for (const auto& connection : asking) servedBefore += hasBytes(connection->get()) ? 1 : 0;
        stop = true;
        reader.join();
        EXPECT_EQ(other.body, "START");
        EXPECT_LE(servedBefore, c.servedBefore);
    }
}

// Each send that took a few bytes renewed the 5 s a reader had, so a reader
// taking 2 kB every 2 s held a large reply for as long as he liked. A reply
// now has a bound for the whole, set by its size at the slowest rate.
TEST_F(ListenerPages, AReaderSlowerThanTheSlowestRateIsDroppedAtTheWholeRepliesBoundAndAFasterOneGetsItWhole) {
    const size_t kLong = 256 << 10;
    web.put("long.txt", std::string(kLong, 'f'));
    web.put("long.html", std::string(kLong, 'h'));
    // 5 s without taking anything are a fifth of a second for the reader.
    const long kSpeedup = 25;
    const long kSlow = LeavingReply::kSlowestRate / 2;
    const struct {
        const char* path;
        long bytesPerSecond;
    } cases[] = {
        {"long.txt", kSlow},
        {"long.txt", LeavingReply::kSlowestRate * 4},
        {"long.html", kSlow},
        {"long.html", LeavingReply::kSlowestRate * 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " taken at " + std::to_string(c.bytesPerSecond) + " bytes a second");
        hurry(1);
        const size_t whole = web_testing::exchange(server->port(), get(c.path), 30, "127.0.0.7").size();
        Fd reader(slowReaderOf(server->port(), get(c.path), "127.0.0.6"));
        ASSERT_GE(reader.get(), 0);
        hurry(kSpeedup);
        // slowReaderOf took the first 64 bytes.
        const size_t taken = 64 + readPaced(reader.get(), c.bytesPerSecond * kSpeedup).size();
        if (c.bytesPerSecond >= LeavingReply::kSlowestRate) {
            EXPECT_EQ(taken, whole);
        } else {
            EXPECT_LT(taken, whole);
            // Not dropped as one that took nothing for 5 s, nor long before
            // the bound: about a minute for this size.
            EXPECT_GE(taken, static_cast<size_t>(c.bytesPerSecond) * 40);
        }
    }
    const std::string log = web_testing::programLog(web);
    EXPECT_EQ(testing_support::countOf(log, "[warning]: WebServer.    Reply to 127.0.0.6 not taken within "), 2u) << log;
}

}  // namespace
