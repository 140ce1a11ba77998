// The listener against clients that trickle their request, come in a burst,
// fill every place or take their replies slowly: Webpanel run as a program
// and spoken to over loopback from many addresses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dbman_fixture.h"
#include "head_tricklers.h"
#include "hurried_time.h"
#include "http/httprequest.h"
#include "http/incomingconnections.h"
#include "http/leavingreply.h"
#include "loopback.h"
#include "process_table.h"
#include "program_start.h"
#include "web_rig.h"

using testing_support::Fd;
using testing_support::beginConnection;
using testing_support::closedByServer;
using testing_support::HeadTricklers;
using testing_support::loopbackAddresses;
using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

// What an attacker's connection sends before it trickles bytes that never end the head.
const char kTrickledHead[] = "GET /index.html HTTP/1.0\r\nX-Slow: ";

using Connections = std::vector<std::unique_ptr<Fd>>;

// count connections from the address from, all connected or, after the
// guard, those that did.
Connections connectAll(int port, const char* from, size_t count) {
    Connections opened;
    std::vector<pollfd> waiting;
    for (size_t i = 0; i < count; ++i) {
        opened.push_back(std::make_unique<Fd>(beginConnection(port, from)));
        waiting.push_back({opened.back()->get(), POLLOUT, 0});
    }
    size_t connected = 0;
    auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(testing_support::kGuardSeconds);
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
    return testing_support::eventually([&] { return closedByServer(connection.get()); });
}

// The server's time passes as the real one's unless a test stops it: a test
// that must see the server act before a deadline passes (5 s for a head, or
// for a reader taking nothing) stops it, so that a slow machine cannot let
// the deadline pass first.
struct ListenerClients : ::testing::Test {
    WebRoot web;
    const testing_support::HurriedTime time{web.root.file("speedup"), 1};
    std::unique_ptr<RunningWebpanel> server;

    ListenerClients() {
        web.put("index.html", "START");
        web.put("pic/a.png", "PNG");
        web.writeConfig();
        server = std::make_unique<RunningWebpanel>(web, std::vector<std::string>{}, web_testing::kHurriedWebpanel,
                                                   time.environment());
    }
};

// One byte every half second kept the old server waiting for as long as the
// client liked, since every byte restarted the receive time-out. The next
// client is served while the server's time stands still, so that the
// trickler is still held then however slowly the machine lets it ask; once
// time runs, the trickler is cut off at its deadline.
TEST_F(ListenerClients, ATricklingClientIsCutOffAtItsDeadlineAndTheNextIsServed) {
    time.stop();
    Fd trickler(testing_support::dial(server->port()));
    ASSERT_GE(trickler.get(), 0);
    ASSERT_GT(send(trickler.get(), "GET /index.html HTTP/1.0\r\nX-Slow: ", 34, MSG_NOSIGNAL), 0);
    std::atomic<bool> stop{false}, cutOff{false};
    std::thread trickle([&] {
        while (!stop && !cutOff) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (closedByServer(trickler.get()) || send(trickler.get(), "a", 1, MSG_NOSIGNAL) <= 0) cutOff = true;
        }
    });

    Reply second(web_testing::exchange(server->port(), "GET /index.html HTTP/1.0\r\n\r\n", 120));
    const bool heldMeanwhile = !cutOff;
    time.setSpeedup(10);
    EXPECT_TRUE(testing_support::eventually([&] { return cutOff.load(); }));
    stop = true;
    trickle.join();

    EXPECT_EQ(second.body, "START");
    EXPECT_TRUE(heldMeanwhile);
    const std::string log = web_testing::programLog(web);
    EXPECT_NE(log.find("[warning]: WebServer.    Request from 127.0.0.1 not complete within 5 s of its connection; "
                       "connection closed\r\n"),
              std::string::npos)
        << log;
}

// While the server is busy, connections opened at once wait in the kernel's
// queue; with no room there they would be retried only after a second. The
// server is stopped meanwhile: only the queue can take them.
TEST_F(ListenerClients, ABurstOfConnectionsIsQueuedWhileTheServerIsBusy) {
    const size_t kBurst = 12;
    std::vector<std::unique_ptr<Fd>> burst;
    size_t connected = 0;
    {
        testing_support::StoppedProcess busy(server->pid());
        std::vector<pollfd> waiting;
        for (size_t i = 0; i < kBurst; ++i) {
            burst.push_back(std::make_unique<Fd>(beginConnection(server->port())));
            ASSERT_GE(burst.back()->get(), 0);
            waiting.push_back({burst.back()->get(), POLLOUT, 0});
        }
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(testing_support::kGuardSeconds);
        while (connected < kBurst && std::chrono::steady_clock::now() < guard) {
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
    }
    EXPECT_EQ(connected, kBurst) << "connected while the server was busy";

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
    time.stop();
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
    // side (accepted while time stood still, they share one), with one log
    // line for all.
    time.setSpeedup(10);
    for (const auto& client : silent) EXPECT_TRUE(closedSoon(*client));
    const std::string log = web_testing::programLog(web);
    EXPECT_EQ(testing_support::countOf(log, "not complete within 5 s of its connection"), 1u) << log;
}

TEST_F(ListenerClients, AConnectionBeyondTheCapOfItsAddressIsRefusedAtOnceAndOthersAreStillServed) {
    time.stop();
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



// Room was made only from an address holding two more places than the
// newcomer: 128 or 200 addresses trickling one head each kept every other
// host at "503". Now the head that has waited longest gives up its place,
// whoever holds it.
TEST_F(ListenerClients, AnotherHostIsServedWhileAddressesTrickleHeadsIntoEveryPlace) {
    const struct {
        size_t addresses;
        size_t each;
    } cases[] = {{128, 1}, {200, 1}, {64, 2}, {4, IncomingConnections::kMaxPerAddress}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.addresses) + " addresses trickling " + std::to_string(c.each) + " heads each");
        HeadTricklers attack(server->port(), loopbackAddresses(10, c.addresses), c.each, kTrickledHead);
        for (int host = 0; host < 5; ++host) {
            const std::string from = "127.0.0." + std::to_string(200 + host);
            EXPECT_EQ(Reply(askFrom(server->port(), from.c_str(), "GET /index.html HTTP/1.0\r\n\r\n")).body, "START")
                << from << "\n" << web_testing::programLog(web);
        }
    }
    const std::string log = web_testing::programLog(web);
    EXPECT_NE(log.find(" closed to make room for 127.0.0.200: " + std::to_string(IncomingConnections::kMaxHeld) +
                       " connections are waiting already\r\n"),
              std::string::npos)
        << log;
}

// A client with a small receive window that asked for a large reply; the
// first bytes of the reply have come when it returns, into head when given.
// from: its loopback address, 127.0.0.1 when none. The socket, or -1.
int slowReaderOf(int port, const std::string& request, const char* from = nullptr, std::string* head = nullptr) {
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
    if (head) head->assign(first, sizeof first);
    return reader;
}

// A reader that takes a little of each of connections every 200 ms, so that
// none of their replies is dropped as not taken, and counts what came.
class Takers {
public:
    explicit Takers(const Connections& connections) {
        for (const auto& connection : connections) readers_.push_back({connection->get(), 0, false});
        thread_ = std::thread([this] {
            while (!stop_) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    for (Reader& reader : readers_) take(reader, 4096);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~Takers() {
        stop_ = true;
        thread_.join();
    }

    // True when the server closed none of the connections before at least
    // body bytes came. What waits is taken first: a close counts only once
    // nothing before it is left, and a reply that came whole was not cut.
    bool noneCutShort(size_t body) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Reader& reader : readers_) {
            take(reader, std::numeric_limits<size_t>::max());
            if (reader.closed && reader.received < body) return false;
        }
        return true;
    }

private:
    struct Reader {
        int fd;
        size_t received;
        bool closed;
    };

    // Takes up to most bytes that wait on reader's connection.
    static void take(Reader& reader, size_t most) {
        char bytes[4096];
        for (size_t taken = 0; !reader.closed && taken < most;) {
            ssize_t got = recv(reader.fd, bytes, std::min(sizeof bytes, most - taken), MSG_DONTWAIT);
            if (got > 0) {
                reader.received += static_cast<size_t>(got);
                taken += static_cast<size_t>(got);
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                reader.closed = true;
            } else {
                return;
            }
        }
    }

    std::vector<Reader> readers_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Slow readers of big.txt, one connection each from the addresses from.
Connections slowReaders(int port, const std::vector<std::string>& from, size_t each = 1) {
    Connections readers;
    for (const std::string& address : from)
        for (size_t i = 0; i < each; ++i)
            readers.push_back(std::make_unique<Fd>(slowReaderOf(port, "GET /big.txt HTTP/1.0\r\n\r\n", address.c_str())));
    return readers;
}

// With two places per address across many addresses, a user whose browser
// held three connections was "the busiest", and each new attacking address
// closed one of his. A connection whose request came whole is never given
// up for a newcomer.
TEST_F(ListenerClients, AUsersWholeRequestsAreNotClosedWhileManyAddressesTrickleTwoHeadsEach) {
    time.stop();
    web.put("big.txt", std::string(8 << 20, 'x'));
    Connections user = slowReaders(server->port(), {"127.0.0.2"}, 3);
    for (const auto& connection : user) ASSERT_GE(connection->get(), 0);
    Takers taking(user);
    {
        HeadTricklers attack(server->port(), loopbackAddresses(10, 80), 2, kTrickledHead);
        // Newcomers keep coming while the tricklers fill every place.
        for (int host = 0; host < 5; ++host) {
            const std::string from = "127.0.0." + std::to_string(200 + host);
            EXPECT_EQ(Reply(askFrom(server->port(), from.c_str(), "GET /index.html HTTP/1.0\r\n\r\n")).body, "START");
        }
    }
    EXPECT_TRUE(taking.noneCutShort(8 << 20)) << "a reply being taken was closed for a newcomer";
    const std::string log = web_testing::programLog(web);
    EXPECT_EQ(log.find("Reply to 127.0.0.2 closed"), std::string::npos) << log;
}

// Every place holds a reply whose reader takes a little at every second of
// the server's time, which stands still between. The reply whose client had
// taken nothing for longest gave its place up, whatever the time, 0 s here:
// a flood of newcomers cut readers taking their pages steadily at 8 to
// 32 kB/s. Only a reply whose client took nothing for seconds gives its
// place up now; the newcomer waits for one and is refused once its wait is
// over, and every reply goes on.
TEST_F(ListenerClients, ANewcomerIsRefusedWhileEveryPlaceHoldsAReplyItsReaderIsTaking) {
    time.stop();
    web.put("big.txt", std::string(1 << 20, 'x'));
    Connections readers = slowReaders(server->port(), loopbackAddresses(10, IncomingConnections::kMaxHeld));
    for (const auto& connection : readers) ASSERT_GE(connection->get(), 0);
    Fd newcomer(testing_support::connectionSending(server->port(), "127.0.0.250", "GET /index.html HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(testing_support::eventually(
        [&] { return web_testing::timesWaitingForAPlace(*server, "127.0.0.250") > 0; }));
    // Whenever the server looks, each reader has taken something within the
    // last second of its time.
    for (long long waited = 0; waited <= IncomingConnections::kLongestWaitForRoomMs; waited += 1000) {
        for (const auto& reader : readers) testing_support::takeMoreAndAcknowledge(reader->get());
        time.stopAfterSkipping(std::chrono::seconds(1));
    }
    EXPECT_EQ(Reply(replyOn(newcomer.get())).body, "503 Service unavailable");
    for (size_t i = 0; i < readers.size(); ++i) EXPECT_FALSE(closedByServer(readers[i]->get())) << "reader " << i;
    const std::string log = web_testing::programLog(web);
    EXPECT_EQ(log.find(" closed to make room"), std::string::npos) << log;
    EXPECT_NE(log.find("[warning]: WebServer.    All " + std::to_string(IncomingConnections::kMaxHeld) +
                       " places are held, 127.0.0.250 refused: 1 by 127.0.10.1, "),
              std::string::npos)
        << log;
}

// One reader takes his page among 127 whose clients took nothing for
// seconds: the newcomer takes the place of one of those, never his. With the
// server's time standing still every reply was equally idle, and closing the
// reply taken most recently passed every case. The reader comes last, so
// that among replies equally idle his would be the first to go.
TEST_F(ListenerClients, AReaderTakingHisPageKeepsHisPlaceAndOneWhoseClientTookNothingForSecondsGivesItsUp) {
    time.stop();
    web.put("big.txt", std::string(1 << 20, 'x'));
    const std::vector<std::string> addresses = loopbackAddresses(10, IncomingConnections::kMaxHeld);
    Connections idle = slowReaders(server->port(), {addresses.begin(), addresses.end() - 1});
    Connections reader = slowReaders(server->port(), {addresses.back()});
    for (const auto& connection : idle) ASSERT_GE(connection->get(), 0);
    ASSERT_GE(reader[0]->get(), 0);
    std::vector<int> idleFds;
    for (const auto& connection : idle) idleFds.push_back(connection->get());
    testing_support::acknowledgeWhatCame(idleFds);
    const std::chrono::milliseconds idleFor(IncomingConnections::kIdleToGiveUpMs + 1000);
    // The first newcomer waits and takes the place of a reply idle since,
    // all of them equally: the first held. The place it leaves once served
    // goes to a browser's fresh connection, which keeps it.
    EXPECT_EQ(web_testing::idleEveryHeldReply(time, *server, "127.0.0.249", idleFor).body, "START");
    Fd fresh(testing_support::connectionSending(server->port(), "127.0.0.248", ""));
    ASSERT_TRUE(testing_support::eventually([&] {
        return testing_support::readFile(server->trace()).find("Connection from 127.0.0.248::") != std::string::npos;
    }));

    testing_support::takeMoreAndAcknowledge(reader[0]->get());
    EXPECT_EQ(Reply(askFrom(server->port(), "127.0.0.250", "GET /index.html HTTP/1.0\r\n\r\n")).body, "START");
    const std::string log = web_testing::programLog(web);
    EXPECT_NE(log.find(" closed to make room for 127.0.0.250: its client has taken nothing for " +
                       std::to_string(idleFor.count() / 1000) + " s and "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Reply to " + addresses.back() + " closed"), std::string::npos) << log;
}

// True once the connection fd was reset or closed by the server, read or
// not: nothing waiting is read, which would open the client's window.
bool endedByServer(int fd) {
    pollfd state{fd, POLLRDHUP, 0};
    return poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A reply whose client took nothing for 5 s was dropped with a line in the
// trace alone: the program's log showed nothing of it. It says so now,
// naming the client and what it left.
TEST_F(ListenerClients, AReplyDroppedForItsClientsSilenceIsSaidInTheLog) {
    time.stop();
    web.put("big.txt", std::string(1 << 20, 'x'));
    Fd reader(slowReaderOf(server->port(), "GET /big.txt HTTP/1.0\r\n\r\n", "127.0.0.7"));
    ASSERT_GE(reader.get(), 0);
    testing_support::acknowledgeWhatCame({reader.get()});
    time.setSpeedup(10);
    EXPECT_TRUE(testing_support::eventually([&] { return endedByServer(reader.get()); }));
    const std::string log = web_testing::programLog(web);
    const size_t said = log.find("[warning]: WebServer.    Reply to 127.0.0.7 dropped: its client has taken nothing for ");
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_NE(log.find(" bytes of it are not taken; connection closed\r\n", said), std::string::npos) << log;
}

// A reply is done with once its client has it and closes; clients that
// keep their connections open after taking their replies hold the places
// only until a newcomer needs one, from another address or their own. The
// server's time stands still, so that no place is given up for a client's
// idle time: only for a reply its client's end has acknowledged, which a
// newcomer waits for (it is refused until then).
TEST_F(ListenerClients, RepliesTheirClientsHaveWholeGiveTheirPlacesUpToNewcomers) {
    time.stop();
    const size_t cap = IncomingConnections::kMaxPerAddress;
    Connections kept;
    for (const std::string& from : loopbackAddresses(10, IncomingConnections::kMaxHeld / cap)) {
        Connections some = connectAll(server->port(), from.c_str(), cap);
        ASSERT_EQ(some.size(), cap);
        for (auto& connection : some) {
            send(connection->get(), "GET /pic/a.png HTTP/1.0\r\n\r\n", 27, MSG_NOSIGNAL);
            kept.push_back(std::move(connection));
        }
    }
    for (const auto& connection : kept) ASSERT_EQ(Reply(replyOn(connection->get())).body, "PNG");
    for (const char* newcomer : {"127.0.0.250", "127.0.10.1"})
        EXPECT_TRUE(testing_support::eventually([&] {
            return Reply(askFrom(server->port(), newcomer, "GET /index.html HTTP/1.0\r\n\r\n")).body == "START";
        })) << newcomer;
}

// The old server sent a reply to its end before it served anyone else, each
// send waiting up to 5 s: a reader who took 64 bytes now and then held every
// other user for as long as it liked, and one who took nothing for 5 s.
TEST_F(ListenerClients, AnotherUserIsAnsweredWhileAReaderTakesALargeReplySlowlyOrNotAtAll) {
    time.stop();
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
        Reply other(web_testing::exchange(server->port(), "GET /index.html HTTP/1.0\r\n\r\n"));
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


// What the server sends on fd until it closes it, taken at bytesPerSecond
// of the server's time, which stands still but for the reader's steps: a
// second's share is taken and acknowledged at once, then the server's time
// moves on by a second. However slowly the machine lets the reader read, the
// server sees it take at that rate.
std::string readInStepsOfServerTime(int fd, long bytesPerSecond, const testing_support::HurriedTime& time) {
    const std::chrono::milliseconds kStep(1000);
    const size_t share = static_cast<size_t>(bytesPerSecond * kStep.count() / 1000);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::string taken;
    char buffer[4096];
    pollfd readable{fd, POLLIN, 0};
    for (bool closed = false; !closed && std::chrono::steady_clock::now() < guard;) {
        for (size_t step = 0; step < share && !closed && std::chrono::steady_clock::now() < guard;) {
            if (poll(&readable, 1, 100) <= 0) continue;
            ssize_t got = recv(fd, buffer, std::min(sizeof buffer, share - step), 0);
            closed = got <= 0;
            if (closed) break;
            taken.append(buffer, static_cast<size_t>(got));
            step += static_cast<size_t>(got);
        }
        testing_support::acknowledgeWhatCame({fd});
        time.stopAfterSkipping(kStep);
    }
    return taken;
}

// A logged-in reader's large pages beside the small start page, served by a
// Webpanel whose clock the test hurries.
struct ListenerPages : ::testing::Test {
    // More than a session may hold in replies not taken before its next page
    // is refused; two fit into what all may hold, three pass it.
    static constexpr size_t kLargePage = 6 << 20;
    WebRoot web;
    const testing_support::HurriedTime time{web.root.file("speedup"), 1};
    std::unique_ptr<RunningWebpanel> server;
    std::string sid;

    void SetUp() override {
        static_assert(kLargePage >= IncomingConnections::kHeldBytesPerSession, "one page spends a session's share");
        static_assert(2 * kLargePage < IncomingConnections::kHeldBytesInAll, "two pages fit");
        static_assert(3 * kLargePage >= IncomingConnections::kHeldBytesInAll, "three spend all");
        web.put("index.html", "START");
        web.put("testpass.html", "##testpass##");
        web.put("large.html", std::string(kLargePage, 'p'));
        web.put("small.html", "SMALL");
        // Built, it ends the session that asked for it.
        web.put("bye.html", "##exitFromWEB##BYE");
        web.writeConfig("admin:\tpw@0\n");
        // The trace names each request as the server takes it up.
        server = std::make_unique<RunningWebpanel>(web, std::vector<std::string>{"-l", "trace.log"},
                                                   web_testing::kHurriedWebpanel, time.environment());
        sid = logIn();
        ASSERT_FALSE(sid.empty());
    }

    // Time passes speedup times as fast for the server from now on.
    void hurry(long speedup) const { time.setSpeedup(speedup); }

    // A new session of admin, logged in from the address from; its token.
    std::string logIn(const char* from = "127.0.0.1") const {
        Reply login(web_testing::exchange(server->port(),
                                          "GET /testpass.html?UserName=admin&pass=pw& HTTP/1.0\r\n\r\n", testing_support::kGuardSeconds, from));
        size_t at = login.head.find("sid=");
        return at == std::string::npos ? "" : login.head.substr(at + 4, 32);
    }

    std::string get(const std::string& path, const std::string& session) const {
        return "GET /" + path + " HTTP/1.0\r\nCookie: sid=" + session + "\r\n\r\n";
    }
    std::string get(const std::string& path) const { return get(path, sid); }

    Reply ask(const std::string& path, const char* from, const std::string& session) const {
        return Reply(web_testing::exchange(server->port(), get(path, session), testing_support::kGuardSeconds, from));
    }
    Reply ask(const std::string& path, const char* from) const { return ask(path, from, sid); }

    // session's slow reader of large.html from the address from, whose
    // first bytes are in head.
    Connections slowReaderOfLargePage(const std::string& session, const char* from, std::string* head = nullptr) {
        Connections reader;
        reader.push_back(std::make_unique<Fd>(slowReaderOf(server->port(), get("large.html", session), from, head)));
        return reader;
    }
};

// What a session whose share is spent is told.
const std::string kPageRefused =
    "503 Service unavailable\nВаша доля сервера исчерпана: страницы этого входа, ещё не полученные браузером, "
    "занимают " + std::to_string(IncomingConnections::kHeldBytesPerSession) +
    " байт или больше. Откройте страницу снова, когда они будут получены.\n";

// A session's pages were held back by address: asked for from another
// address, a page was built (here: one that ends the session) and sent while
// the session's large reply was not taken; and another user behind the
// reader's address (a NAT) waited for him, his login too. A session's share
// now refuses its next page before anything of it is built, whatever address
// it comes from, and holds back no other user at its address.
TEST_F(ListenerPages, ASessionHoldingItsShareIsRefusedItsNextPageBeforeItIsBuiltAndAnotherUserAtItsAddressIsServed) {
    // No reader is dropped for its idle time, however slowly the machine lets it read.
    time.stop();
    Connections holder = slowReaderOfLargePage(sid, "127.0.0.2");
    ASSERT_GE(holder[0]->get(), 0);
    std::unique_ptr<Takers> taking = std::make_unique<Takers>(holder);

    EXPECT_EQ(ask("bye.html", "127.0.0.3").body, kPageRefused);
    EXPECT_EQ(ask("small.html", "127.0.0.2").body, kPageRefused);
    const std::string neighbour = logIn("127.0.0.2");
    EXPECT_FALSE(neighbour.empty()) << "the login of another user at the reader's address";
    EXPECT_EQ(ask("large.html", "127.0.0.2", neighbour).body.size(), kLargePage);
    const std::string log = web_testing::programLog(web);
    EXPECT_NE(log.find("[warning]: WebServer.    Reply to 127.0.0.3 refused: replies not taken yet of this session hold " +
                       std::to_string(IncomingConnections::kHeldBytesPerSession) + " bytes or more\r\n"),
              std::string::npos)
        << log;

    taking.reset();
    holder.clear();
    EXPECT_TRUE(testing_support::eventually([&] { return ask("small.html", "127.0.0.3").body == "SMALL"; }))
        << "the refused page was built after all: the session has ended";
}

// The held bytes were counted per address: one session reading slowly from
// two addresses held all that replies may, and every other user's large page
// was refused for as long as it read.
TEST_F(ListenerPages, AnotherUsersLargePageComesWhileOneSessionReadsSlowlyFromSeveralAddresses) {
    const struct {
        size_t addresses;
        size_t each;
    } cases[] = {{1, 2}, {2, 1}, {4, 1}, {4, 3}};
    const std::string other = logIn("127.0.0.9");
    ASSERT_FALSE(other.empty());
    // The first page is held while the others are asked for (its reader
    // takes nothing until all have been), however long that takes.
    time.stop();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.addresses) + " addresses, " + std::to_string(c.each) + " readers each");
        ASSERT_TRUE(testing_support::eventually([&] { return ask("small.html", "127.0.0.8").body == "SMALL"; }))
            << "the readers before are gone";
        Connections readers;
        size_t pages = 0;
        for (const std::string& from : loopbackAddresses(20, c.addresses))
            for (size_t i = 0; i < c.each; ++i) {
                std::string head;
                Connections one = slowReaderOfLargePage(sid, from.c_str(), &head);
                ASSERT_GE(one[0]->get(), 0);
                pages += head.rfind("HTTP/1.0 200", 0) == 0 ? 1 : 0;
                readers.push_back(std::move(one[0]));
            }
        Takers taking(readers);
        EXPECT_EQ(pages, 1u) << "the session's pages beyond its share were built";
        EXPECT_EQ(ask("large.html", "127.0.0.9", other).body.size(), kLargePage);
    }
}

// Pages for a client that had gone were built all the same. One whose client
// closed or reset the connection while it waited for its turn (here: the
// server stopped) is passed over; a client that ended its request by
// closing its side is still answered.
TEST_F(ListenerPages, ARequestWhoseClientWentAwayBeforeItsTurnIsNotServed) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "the client reset the connection" : "the client closed the connection");
        Fd endedBySending;
        {
            testing_support::StoppedProcess stopped(server->pid());
            Fd gone(testing_support::dial(server->port(), "127.0.0.3"));
            const std::string request = get("bye.html");
            ASSERT_GT(send(gone.get(), request.data(), request.size(), MSG_NOSIGNAL), 0);
            linger abort{1, 0};
            if (reset) setsockopt(gone.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            endedBySending.reset(testing_support::dial(server->port(), "127.0.0.4"));
            ASSERT_GT(send(endedBySending.get(), "GET /index.html", 15, MSG_NOSIGNAL), 0);
            shutdown(endedBySending.get(), SHUT_WR);
        }
        EXPECT_EQ(Reply(replyOn(endedBySending.get())).body, "400 Bad request");
        EXPECT_EQ(ask("small.html", "127.0.0.5").body, "SMALL") << "the page was built for nobody: the session ended";
    }
}

// Pages were built in the order asked, and then by address: one session
// asking for a large page from many addresses at once had a turn for each,
// and another user waited for all of them, whether the pages were taken at
// full speed or not at all. Turns now go by session. Every request is in
// before the server looks (it is stopped meanwhile), so which it takes up
// first is its own choice; its trace tells the order.
TEST_F(ListenerPages, AnotherUserIsServedBetweenThePagesOfOneSessionAskingFromManyAddresses) {
    const struct {
        bool reads;
        size_t addresses;
        size_t each;
    } cases[] = {{true, 1, 8}, {true, 8, 1}, {true, 16, 1}, {false, 1, 8}, {false, 16, 1}};
    int third = 20;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reads ? "taken at full speed" : "not taken") + " from " +
                     std::to_string(c.addresses) + " addresses");
        // The round tells this case's requests from those of the cases before.
        const std::string query = "?round=" + std::to_string(++round);
        Connections asking;
        for (const std::string& from : loopbackAddresses(third++, c.addresses)) {
            Connections some = connectAll(server->port(), from.c_str(), c.each);
            ASSERT_EQ(some.size(), c.each);
            for (auto& connection : some) asking.push_back(std::move(connection));
        }
        Fd other;
        {
            testing_support::StoppedProcess stopped(server->pid());
            const std::string request = get("large.html" + query);
            for (const auto& connection : asking) send(connection->get(), request.data(), request.size(), MSG_NOSIGNAL);
            other.reset(testing_support::dial(server->port(), "127.0.0.5"));
            const std::string otherRequest = "GET /index.html" + query + " HTTP/1.0\r\n\r\n";
            ASSERT_GT(send(other.get(), otherRequest.data(), otherRequest.size(), MSG_NOSIGNAL), 0);
        }
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            std::vector<pollfd> open;
            for (const auto& connection : asking) open.push_back({connection->get(), POLLIN, 0});
            std::vector<char> buffer(1 << 20);
            size_t closed = 0;
            while (c.reads && !stop && closed < asking.size()) {
                poll(open.data(), open.size(), 100);
                for (pollfd& one : open) {
                    if (one.fd < 0 || one.revents == 0) continue;
                    ssize_t got = recv(one.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        one.fd = -1;
                        ++closed;
                    }
                }
            }
        });
        Reply reply(replyOn(other.get()));
        stop = true;
        reader.join();
        EXPECT_EQ(reply.body, "START");
        // The session's requests taken up before the other user's: at most
        // the one whose turn it was.
        const std::string trace = testing_support::readFile(web.docRoot + "/trace.log");
        const size_t otherTaken = trace.find("GET /index.html" + query + " ");
        ASSERT_NE(otherTaken, std::string::npos) << trace;
        EXPECT_LE(testing_support::countOf(trace.substr(0, otherTaken), "GET /large.html" + query + " "), 1u);
    }
}

// Closed while it still held input the server had not read (a body beyond
// what it reads, or requests sent after the first), a socket was reset and
// the kernel dropped the end of the reply it still held.
TEST_F(ListenerPages, AReplyToARequestCarryingMoreThanTheServerReadsComesWhole) {
    web.put("big.txt", std::string(kLargePage, 'b'));
    const std::string body(30 << 10, 'q');
    const struct {
        const char* path;
        const char* carried;
    } cases[] = {{"big.txt", "body"}, {"big.txt", "pipelined"}, {"large.html", "body"},
                 {"large.html", "pipelined"}, {"small.html", "body"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " asked for with a " + c.carried);
        const std::string head = "GET /" + std::string(c.path) + " HTTP/1.0\r\nCookie: sid=" + sid + "\r\n";
        std::string request;
        if (std::string(c.carried) == "body")
            request = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        else
            for (int i = 0; i < 3; ++i) request += head + "\r\n";
        std::string first;
        Fd reader(slowReaderOf(server->port(), request, "127.0.0.6", &first));
        ASSERT_GE(reader.get(), 0);
        Reply reply(first + replyOn(reader.get()));
        const size_t length = std::stoul(headerValue(reply.head, "Content-Length"));
        EXPECT_GT(length, 0u);
        EXPECT_EQ(reply.body.size(), length);
    }
}

// A client that never stops sending after its request has its whole reply
// and is closed at the bound: the server drains, but not for ever.
TEST_F(ListenerPages, AClientThatNeverStopsSendingHasItsWholeReplyAndIsClosedAtTheBound) {
    Fd client(testing_support::dial(server->port(), "127.0.0.7"));
    const std::string request = get("small.html");
    ASSERT_GT(send(client.get(), request.data(), request.size(), MSG_NOSIGNAL), 0);
    Reply reply(replyOn(client.get()));
    EXPECT_EQ(reply.body, "SMALL");
    hurry(25);
    const std::string more(1024, 'm');
    bool closed = false;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(testing_support::kGuardSeconds);
    while (!closed && std::chrono::steady_clock::now() < guard) {
        closed = send(client.get(), more.data(), more.size(), MSG_NOSIGNAL) < 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(closed) << "still draining after the guard, on a server hurried twenty-five times";
}

// A client's end takes what its buffers hold at once, then nothing until its
// reader has read a good part of it: curl reading a page of megabytes at
// 8 kB/s with its default receive buffer had nothing acknowledged for longer
// than 5 s, and was cut with no attack at all. What a client took carries it
// at the slowest rate: a stored file and a built page both go on coming for
// as long as curl reads them, here 12 s of its own, at the same time. The
// server's time runs as the real one, as curl's rate does.
TEST_F(ListenerPages, AReaderSlowerThanHisLinkKeepsHisReplyWhileWhatHeTookLastsAtTheSlowestRate) {
    web.put("big.txt", std::string(7 << 20, 'b'));
    const std::vector<std::string> paths{"big.txt", "large.html"};
    std::vector<pid_t> readers;
    for (const std::string& path : paths)
        readers.push_back(testing_support::startChild(
            {"/usr/bin/curl", "--silent", "--limit-rate", "8k", "--max-time", "12", "--header", "Cookie: sid=" + sid,
             "--output", web.root.file(path + ".taken"),
             "http://127.0.0.1:" + std::to_string(server->port()) + "/" + path}));
    for (size_t i = 0; i < paths.size(); ++i) {
        int status = -1;
        ASSERT_EQ(waitpid(readers[i], &status, 0), readers[i]);
        // 28: curl's own time was over; 18: the server closed before the end.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 28)
            << paths[i] << " ended with status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    // What curl's buffers still held would have lasted it past its time: the
    // server's trace says whether it dropped a reply.
    const std::string trace = testing_support::readFile(web.docRoot + "/trace.log");
    EXPECT_EQ(trace.find("; reply dropped"), std::string::npos) << web_testing::runningWebpanelsTraceTails();
    const std::string log = web_testing::programLog(web);
    EXPECT_EQ(log.find("Reply to 127.0.0.1 dropped"), std::string::npos) << log;
    EXPECT_EQ(log.find("Reply to 127.0.0.1 not taken"), std::string::npos) << log;
}

// Each send that took a few bytes renewed the 5 s a reader had, so a reader
// taking 2 kB every 2 s held a large reply for as long as he liked. A reply
// now has a bound for the whole, set by its size at the slowest rate.
TEST_F(ListenerPages, AReaderSlowerThanTheSlowestRateIsDroppedAtTheWholeRepliesBoundAndAFasterOneGetsItWhole) {
    const size_t kLong = 256 << 10;
    web.put("long.txt", std::string(kLong, 'f'));
    web.put("long.html", std::string(kLong, 'h'));
    // Small enough for the socket to take at once: its time to reach the
    // client counts all the same.
    const size_t kMid = 24 << 10;
    web.put("mid.txt", std::string(kMid, 'f'));
    web.put("mid.html", std::string(kMid, 'h'));
    const long kSlow = LeavingReply::kSlowestRate / 2;
    const struct {
        const char* path;
        long bytesPerSecond;
    } cases[] = {
        {"long.txt", kSlow},
        {"long.txt", LeavingReply::kSlowestRate * 4},
        {"long.html", kSlow},
        {"long.html", LeavingReply::kSlowestRate * 4},
        {"mid.txt", LeavingReply::kSlowestRate},
        {"mid.html", LeavingReply::kSlowestRate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " taken at " + std::to_string(c.bytesPerSecond) + " bytes a second");
        hurry(1);
        const size_t whole = web_testing::exchange(server->port(), get(c.path), testing_support::kGuardSeconds, "127.0.0.7").size();
        Fd reader(slowReaderOf(server->port(), get(c.path), "127.0.0.6"));
        ASSERT_GE(reader.get(), 0);
        // slowReaderOf took the first 64 bytes.
        const size_t taken = 64 + readInStepsOfServerTime(reader.get(), c.bytesPerSecond, time).size();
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
