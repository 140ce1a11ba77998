// Places held by replies nobody takes: another host and a browser against
// Webpanel while connections that never read hold every place, from a few
// addresses or many; and the listener itself, in this process over loopback,
// when newcomers come while whole requests wait their turn, when held
// replies hold more than memory may, when making and sending a reply
// keeps the server busy longer than its clients may take, and while readers
// take pages of megabytes as fast as they come.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "browser_script.h"
#include "clock/clock.h"
#include "head_tricklers.h"
#include "http/arrivingrequest.h"
#include "http/connectionreqv.h"
#include "http/incomingconnections.h"
#include "http/leavingreply.h"
#include "http/loginstate.h"
#include "http/sessiontable.h"
#include "templates/textstream.h"
#include "hurried_time.h"
#include "loopback.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "web_rig.h"

using testing_support::closedByServer;
using testing_support::connectionSending;
using testing_support::Fd;
using testing_support::loopbackAddresses;
using testing_support::NonReaders;
using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

namespace fs = std::filesystem;

using Opened = std::vector<std::unique_ptr<Fd>>;

void keep(Opened& opened, int fd) { opened.push_back(std::make_unique<Fd>(fd)); }

const char kScriptRequest[] = "GET /js/graph.js HTTP/1.0\r\n\r\n";
// Larger than one segment on loopback, which a client's receive buffer takes
// whole however small: over a network the script's 9 kB do not pass it.
const size_t kScriptBytes = 256 << 10;

std::string startPageFrom(int port, const std::string& from) {
    return Reply(web_testing::exchange(port, "GET /index.html HTTP/1.0\r\n\r\n", 60, from.c_str())).body;
}

using Guard = std::chrono::steady_clock::time_point;

Guard guardOf(int seconds) { return std::chrono::steady_clock::now() + std::chrono::seconds(seconds); }

// What came on fd until the server closed it, read at full speed; what came
// when it does not close by the guard.
std::string takenUntilClosed(int fd, Guard guard) {
    std::string text;
    std::vector<char> bytes(1 << 16);
    pollfd readable{fd, POLLIN, 0};
    while (poll(&readable, 1, 100) >= 0 && std::chrono::steady_clock::now() < guard) {
        if (readable.revents == 0) continue;
        ssize_t got = recv(fd, bytes.data(), bytes.size(), 0);
        if (got <= 0) break;
        text.append(bytes.data(), static_cast<size_t>(got));
    }
    return text;
}

// Past the time a reply's client may take nothing before its reply gives its
// place up, short of the time before it is dropped.
const std::chrono::milliseconds kIdleForSeconds(IncomingConnections::kIdleToGiveUpMs + 1000);

// A Webpanel whose time the test steers, serving the start page and a large
// public script.
struct HeldPlacesServer {
    WebRoot web;
    const testing_support::HurriedTime time{web.root.file("speedup"), 1};
    std::unique_ptr<RunningWebpanel> server;

    explicit HeldPlacesServer(bool wholeSite = false) {
        if (wholeSite) fs::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot, fs::copy_options::recursive);
        else web.put("index.html", "START");
        web.put("js/graph.js", std::string(kScriptBytes, 'g'));
        web.writeConfig();
        server = std::make_unique<RunningWebpanel>(web, std::vector<std::string>{}, web_testing::kHurriedWebpanel,
                                                   time.environment());
    }
    int port() const { return server->port(); }
    // Once every connection of holding has its reply, or waits for a place
    // (those beyond the places), they are made idle for seconds. Connections
    // asking again from an address whose earlier ones the server has not yet
    // seen go are refused at its cap, so the places may not all be held: the
    // newcomer waits only when they are.
    void idleWhenAnswered(NonReaders& holding) {
        ASSERT_TRUE(testing_support::eventually(
            [&] { return holding.unanswered() == web_testing::waitingForAPlace(*server); }));
        holding.acknowledge();
        web_testing::idleEveryHeldReply(time, *server, "127.0.0.199", kIdleForSeconds);
    }
};

// Connections asking for the public script with a receive buffer of one
// byte and never reading kept every place until their replies' bounds, and
// asked again before: every other host was refused, as was a browser. The
// hosts ask once every such request has been answered and none waits its
// turn, and their replies have taken nothing for seconds. The server's time
// stands still meanwhile, so that no reply gives its place up at its own
// deadline however slowly the machine lets the hosts ask: each host's place
// is made for it.
TEST(HeldPlaces, AnotherHostIsServedWhileConnectionsThatNeverReadHoldEveryPlace) {
    HeldPlacesServer server;
    server.time.stop();
    const struct {
        size_t addresses;
        size_t each;
    } cases[] = {{4, IncomingConnections::kMaxPerAddress}, {128, 1}, {200, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.addresses) + " addresses with " + std::to_string(c.each) +
                     " connections that never read");
        NonReaders holding(server.port(), loopbackAddresses(10, c.addresses), c.each, kScriptRequest);
        for (int round = 0; round < 2; ++round) {
            server.idleWhenAnswered(holding);
            for (int host = 0; host < 5; ++host)
                EXPECT_EQ(startPageFrom(server.port(), "127.0.0." + std::to_string(200 + host)), "START")
                    << "round " << round << "\n" << web_testing::programLog(server.web)
                    << web_testing::runningWebpanelsTraceTails();
            holding.askAgain();
        }
    }
    const std::string log = web_testing::programLog(server.web);
    EXPECT_NE(log.find("[warning]: WebServer.    Reply to 127.0.10."), std::string::npos) << log;
    EXPECT_NE(log.find(": its client has taken nothing for " + std::to_string(kIdleForSeconds.count() / 1000) + " s"),
              std::string::npos)
        << log;
}

// A browser opens a connection a moment before it sends its request on it.
// While 200 addresses held replies nobody read, such a connection was closed
// unanswered for the next newcomer, however young, before a reply whose
// client had taken nothing for seconds: chromium showed
// net::ERR_SOCKET_NOT_CONNECTED, or a page without its picture. A head
// younger than a second keeps its place while such a reply can go instead.
// A loaded machine's kernel may still pass every held reply a segment after
// the skip, and no reply is idle then: the browser's connection waits for a
// place, and so does the newcomer after it (it is answered at once only
// when the browser had its place). The round is then tried again with new
// addresses, once their waits are over.
TEST(HeldPlaces, ABrowsersFreshConnectionIsAnsweredWhileRepliesNobodyReadsHoldEveryPlace) {
    HeldPlacesServer server;
    server.time.stop();
    NonReaders holding(server.port(), loopbackAddresses(10, 200), 1, kScriptRequest);
    ASSERT_TRUE(testing_support::eventually(
        [&] { return holding.unanswered() == web_testing::waitingForAPlace(*server.server); }));
    holding.acknowledge();
    const std::string request = "GET /index.html HTTP/1.0\r\n\r\n";
    for (int round = 1;; ++round) {
        ASSERT_LE(round, 10) << "no round found a reply idle\n" << web_testing::programLog(server.web);
        web_testing::idleEveryHeldReply(server.time, *server.server, "127.0.0.199", kIdleForSeconds);
        Fd browser(connectionSending(server.port(), "127.0.1." + std::to_string(round), ""));
        const std::string newcomerFrom = "127.0.2." + std::to_string(round);
        Fd newcomer(connectionSending(server.port(), newcomerFrom, request));
        char first;
        bool waits = false;
        ASSERT_TRUE(testing_support::eventually([&] {
            waits = web_testing::timesWaitingForAPlace(*server.server, newcomerFrom) > 0;
            return waits || recv(newcomer.get(), &first, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
        }));
        if (waits) {
            server.time.stopAfterSkipping(std::chrono::milliseconds(2 * IncomingConnections::kLongestWaitForRoomMs));
            takenUntilClosed(newcomer.get(), guardOf(60));
            continue;
        }
        EXPECT_EQ(Reply(takenUntilClosed(newcomer.get(), guardOf(60))).body, "START");
        send(browser.get(), request.data(), request.size(), MSG_NOSIGNAL);
        const std::string page = Reply(takenUntilClosed(browser.get(), guardOf(60))).body;
        EXPECT_EQ(page, "START") << "round " << round << "\n"
                                 << web_testing::programLog(server.web) << web_testing::runningWebpanelsTraceTails();
        break;
    }
}

TEST(HeldPlacesInABrowser, TheLoginFormShowsWithItsPicturesWhileConnectionsThatNeverReadHoldEveryPlace) {
    HeldPlacesServer server(true);
    server.time.stop();
    NonReaders holding(server.port(), loopbackAddresses(10, 4), IncomingConnections::kMaxPerAddress, kScriptRequest);
    server.idleWhenAnswered(holding);
    testing_support::RunResult run =
        web_testing::runBrowserScript("load_page.js", {"http://127.0.0.1:" + std::to_string(server.port()) + "/"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("\"title\":\"УСПД: вход\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"formFields\":[\"UserName\",\"pass\",\"interface\",\"ok\"]"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"failed\":[]"), std::string::npos)
        << run.output << web_testing::programLog(server.web);
}

// A fake clock that does what a test gives it when the listener next waits
// on its sockets for a while: all the server had to do by then is done.
class ListenerClock : public testing_support::FakeClock {
public:
    using FakeClock::FakeClock;
    void atNextWait(std::function<void()> act) { act_ = std::move(act); }
    long long realWaitMs(long long milliseconds) override {
        if (milliseconds > 0 && act_) std::exchange(act_, nullptr)();
        return milliseconds;
    }

private:
    std::function<void()> act_;
};

// The listener of this process on a loopback port of its own, whose loop the
// test turns: each next() takes in what came and hands one request over.
struct ListenerInProcess : ::testing::Test {
    testing_support::TempRoot root;
    // No reply's bound passes however slowly the test runs.
    ListenerClock clock{1700000000};
    Fd listening;
    int port = 0;
    std::unique_ptr<IncomingConnections> incoming;

    void SetUp() override {
        root.makeDir("/var/sd/log");
        listenAnew();
    }

    void listenAnew() {
        incoming.reset();
        listening.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(listening.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        // Room in the kernel's queue for every connection the test makes
        // before the listener looks.
        ASSERT_EQ(listen(listening.get(), 512), 0);
        ASSERT_EQ(getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
        incoming = std::make_unique<IncomingConnections>(listening.get());
    }

    // The next request handed over, answered by a reply of text held.
    void answerNext(const std::string& text) {
        ArrivingRequest request = incoming->next();
        UnsentReply reply;
        reply.text = text;
        reply.pageBytes = static_cast<long long>(text.size());
        hold(request, std::move(reply));
    }

    void hold(ArrivingRequest& request, UnsentReply reply) {
        const std::string client = request.client();
        incoming->hold(LeavingReply(request.releaseSocket(), Requester{client, "", ""}, std::move(reply),
                                    tools::elapsedMs()));
    }

    // What came on each of readers once all are read at full speed and the
    // server closed them; the loop sends while it waits for a request, and
    // one comes once all is read.
    std::vector<std::string> takenWhole(const Opened& readers) {
        std::vector<std::string> taken(readers.size());
        std::vector<std::thread> reading;
        const Guard guard = guardOf(300);
        for (size_t i = 0; i < readers.size(); ++i)
            reading.emplace_back([&, i] { taken[i] = takenUntilClosed(readers[i]->get(), guard); });
        std::thread last([&] {
            for (std::thread& reader : reading) reader.join();
            Fd done(connectionSending(port, "127.0.0.99", "GET /index.html HTTP/1.0\r\n\r\n"));
            takenUntilClosed(done.get(), guard);
        });
        EXPECT_EQ(incoming->next().client(), "127.0.0.99");
        last.join();
        return taken;
    }
};

// Replies of 1 MB to count clients that do not read, from as many
// addresses, held by the listener.
Opened holdRepliesNobodyReads(ListenerInProcess& listener, size_t count) {
    Opened notReading;
    for (const std::string& from : loopbackAddresses(3, count)) {
        keep(notReading, connectionSending(listener.port, from, "GET /big.txt HTTP/1.0\r\n\r\n", 1));
        listener.answerNext(std::string(1 << 20, 'x'));
    }
    return notReading;
}

// Whole requests from the given addresses, kMaxPerAddress each, and then
// newcomers from 40 addresses.
void askFromEverywhere(int port, const std::vector<std::string>& waiting, Opened& whole, Opened& newcomers) {
    for (const std::string& from : waiting)
        for (size_t i = 0; i < IncomingConnections::kMaxPerAddress; ++i)
            keep(whole, connectionSending(port, from, "GET /index.html HTTP/1.0\r\n\r\n"));
    for (const std::string& from : loopbackAddresses(5, 40))
        keep(newcomers, connectionSending(port, from, "GET /index.html HTTP/1.0\r\n\r\n"));
}

// Every place holds a reply its client does not read; then three addresses
// send whole requests, and newcomers follow. A whole request takes the place
// of a reply whose client has taken nothing for seconds, and so does a
// newcomer, never that of a whole request waiting its turn; once no such
// reply is left, the newcomer waits for a place, which a request handed over
// leaves, and is refused once its wait is over; the log names who holds the
// places.
TEST_F(ListenerInProcess, AWholeRequestWaitingItsTurnIsNeverGivenUpForANewcomer) {
    Opened notReading = holdRepliesNobodyReads(*this, IncomingConnections::kMaxHeld);
    Opened whole, newcomers;
    Fd probe;
    // When the listener next waits, the last reply has gone as far as its
    // client takes it: every client acknowledges what came, and a newcomer
    // has the listener look at what each took then, and waits. Time moves
    // on by seconds before the requests come.
    clock.atNextWait([&] {
        std::vector<int> clients;
        for (const auto& client : notReading) clients.push_back(client->get());
        testing_support::acknowledgeWhatCame(clients);
        probe.reset(connectionSending(port, "127.0.6.1", "GET /index.html HTTP/1.0\r\n\r\n"));
        clock.atNextWait([&] {
            clock.set(clock.now() + kIdleForSeconds.count() / 1000);
            askFromEverywhere(port, loopbackAddresses(4, 3), whole, newcomers);
        });
    });
    // 64 connections are taken in at a time, one request handed over
    // between: the waiting newcomer, the 96 whole requests and 31 newcomers
    // take the places of replies, and two newcomers those of requests handed
    // over; the other seven wait.
    std::vector<ArrivingRequest> handedOver;
    for (int round = 0; round < 3; ++round) handedOver.push_back(incoming->next());
    const size_t newcomersPlaced = 33;
    const Guard guard = guardOf(testing_support::kGuardSeconds);
    EXPECT_FALSE(closedByServer(probe.get()));
    for (size_t i = 0; i < whole.size(); ++i) EXPECT_FALSE(closedByServer(whole[i]->get())) << "whole request " << i;
    // A reply closed is reset: its client's byte is left unread.
    for (size_t i = 0; i < notReading.size(); ++i)
        EXPECT_TRUE(testing_support::eventually([&] { return closedByServer(notReading[i]->get()); })) << "reply " << i;
    for (size_t i = 0; i < newcomers.size(); ++i) EXPECT_FALSE(closedByServer(newcomers[i]->get())) << "newcomer " << i;

    // Their wait is over: the first takes the place the third request
    // handed over left, the others are refused.
    clock.set(clock.now() + IncomingConnections::kLongestWaitForRoomMs / 1000);
    handedOver.push_back(incoming->next());
    for (size_t i = 0; i < newcomers.size(); ++i) {
        if (i <= newcomersPlaced)
            EXPECT_FALSE(closedByServer(newcomers[i]->get())) << "newcomer " << i;
        else
            EXPECT_EQ(Reply(takenUntilClosed(newcomers[i]->get(), guard)).body, "503 Service unavailable")
                << "newcomer " << i;
    }
    // The log's limiter keeps later lines of the kind to itself for a while.
    const std::string log = web_testing::programLogIn(root.path() + "/var/sd/log/");
    EXPECT_NE(log.find("[warning]: WebServer.    All 128 places are held, 127.0.5.35 refused: 31 by 127.0.4.1, 31 by "
                       "127.0.4.2, 31 by 127.0.4.3, "),
              std::string::npos)
        << log;
}

// Replies whose clients have taken nothing for a second only hold every
// place but one: each keeps its place, the first request that comes takes
// the one free, and every other waits, a whole request as a newcomer; a
// place a request handed over leaves goes to the first waiting. A reply its
// client may yet be taking is not given up for a request waiting its turn
// either. The waiting are as many as the places at most: those beyond are
// refused at once.
TEST_F(ListenerInProcess, RepliesIdleForASecondKeepTheirPlacesAndRequestsThatFindNoneWaitForThem) {
    Opened notReading = holdRepliesNobodyReads(*this, IncomingConnections::kMaxHeld - 1);
    Opened whole, newcomers;
    clock.atNextWait([&] {
        clock.set(clock.now() + 1);
        askFromEverywhere(port, loopbackAddresses(4, 3), whole, newcomers);
    });
    // 64 are taken in at a time, one request handed over between: the first
    // of the first 64 finds a place free, the first waiting each place a
    // request handed over leaves, and the last five find the waiting room
    // full.
    std::vector<ArrivingRequest> handedOver;
    for (int round = 0; round < 3; ++round) handedOver.push_back(incoming->next());
    const size_t newcomersWaiting = 35;

    const Guard guard = guardOf(testing_support::kGuardSeconds);
    for (size_t i = 0; i < notReading.size(); ++i) EXPECT_FALSE(closedByServer(notReading[i]->get())) << "reply " << i;
    for (size_t i = 0; i < whole.size(); ++i) EXPECT_FALSE(closedByServer(whole[i]->get())) << "whole request " << i;
    for (size_t i = 0; i < newcomers.size(); ++i) {
        if (i < newcomersWaiting)
            EXPECT_FALSE(closedByServer(newcomers[i]->get())) << "newcomer " << i;
        else
            EXPECT_EQ(Reply(takenUntilClosed(newcomers[i]->get(), guard)).body, "503 Service unavailable")
                << "newcomer " << i;
    }
    for (size_t i = 0; i < handedOver.size(); ++i)
        EXPECT_EQ(handedOver[i].received().rfind("GET /index.html", 0), 0u) << "request " << i;
}

// Every place held by a reply its client may still be taking, a burst of
// heads from four addresses that hold places filled the room where
// newcomers wait for one, and the next host was refused at once. The last
// head of the address holding most gives its turn up for him instead; he
// takes a place once the replies are idle and is handed over before a host
// that came after him.
TEST_F(ListenerInProcess, AWaitingRoomFilledByABurstOfHeadsMakesWayForANewcomer) {
    Opened notReading = holdRepliesNobodyReads(*this, IncomingConnections::kMaxHeld - 1);
    Opened heads, newcomers;
    const std::vector<std::string> attackers = loopbackAddresses(4, 5);
    bool waitingBeforeRoom = false;
    size_t headsRefused = 0;
    // 64 connections are taken in at a pass: the fourth looks at them all.
    std::function<void(int)> afterPasses = [&](int passes) {
        clock.atNextWait([&, passes] {
            if (passes > 0) return afterPasses(passes - 1);
            waitingBeforeRoom = !closedByServer(newcomers.back()->get());
            for (const auto& head : heads) headsRefused += closedByServer(head->get()) ? 1 : 0;
            clock.set(clock.now() + kIdleForSeconds.count() / 1000);
            keep(newcomers, connectionSending(port, "127.0.6.2", "GET /index.html HTTP/1.0\r\n\r\n"));
        });
    };
    clock.atNextWait([&] {
        clock.set(clock.now() + 1);
        // The first head takes the place left free, the others wait.
        for (size_t address = 0; address < attackers.size(); ++address)
            for (size_t i = 0; i < (address < 4 ? IncomingConnections::kMaxPerAddress : 1); ++i)
                keep(heads, connectionSending(port, attackers[address], "GET /index.html HTTP/1.0\r\n"));
        keep(newcomers, connectionSending(port, "127.0.6.1", "GET /index.html HTTP/1.0\r\n\r\n"));
        afterPasses(3);
    });
    const ArrivingRequest handedOver = incoming->next();
    EXPECT_TRUE(waitingBeforeRoom);
    EXPECT_EQ(headsRefused, 1u);
    EXPECT_EQ(handedOver.client(), "127.0.6.1");
}

// What the server sent on fd before it closed it; none while it is open.
std::optional<std::string> sentBeforeClose(int fd) {
    std::string text;
    std::vector<char> bytes(4096);
    for (;;) {
        ssize_t got = recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (got > 0) {
            text.append(bytes.data(), static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
        return text;
    }
}

// Sessions of user opened in this process's session table, as logins open
// them; ended with the test.
class Sessions {
public:
    Sessions(const std::string& user, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            LoginState login;
            login.passOk = true;
            login.userName = user;
            EXPECT_TRUE(SessionTable::instance().open(login));
            opened_.push_back(login);
        }
    }
    ~Sessions() {
        for (LoginState& login : opened_) SessionTable::instance().close(login);
    }
    Sessions(const Sessions&) = delete;
    Sessions& operator=(const Sessions&) = delete;

    std::string request(size_t session, const std::string& path) const {
        return "GET /" + path + " HTTP/1.0\r\nCookie: sid=" + opened_[session].sessionToken + "\r\n\r\n";
    }

private:
    std::vector<LoginState> opened_;
};

// The clients the requests handed over came from, in their order, for
// count requests.
std::vector<std::string> handedOverFrom(IncomingConnections& incoming, size_t count,
                                        std::vector<ArrivingRequest>& handedOver) {
    std::vector<std::string> order;
    for (size_t i = 0; i < count; ++i) {
        handedOver.push_back(incoming.next());
        order.push_back(handedOver.back().client());
    }
    return order;
}

// One logged-in user asking for a page from 200 addresses at once filled
// every place with whole requests waiting their turn, which are never given
// up, and new hosts were refused for as long as the server was busy making
// his pages (here it hands them over and goes on). His requests and replies
// hold half the places at most: his others are refused at once, the hosts
// are placed, and each has its turn before the user's next.
TEST_F(ListenerInProcess, OneUserAskingFromManyAddressesHoldsHalfThePlacesAtMostAndEachHostHasItsTurn) {
    const Sessions reader("reader", 1);
    Opened his, hosts;
    const std::vector<std::string> hisAddresses = loopbackAddresses(3, 200);
    for (const std::string& from : hisAddresses) keep(his, connectionSending(port, from, reader.request(0, "log.html")));
    const std::vector<std::string> hostAddresses = loopbackAddresses(5, 5);
    for (const std::string& from : hostAddresses)
        keep(hosts, connectionSending(port, from, "GET /index.html HTTP/1.0\r\n\r\n"));

    // 64 are taken in at a time, one request handed over between: the hosts
    // come with the fourth 64, and every host is a requester of its own.
    std::vector<ArrivingRequest> handedOver;
    handedOverFrom(*incoming, 3, handedOver);
    EXPECT_EQ(handedOverFrom(*incoming, hostAddresses.size(), handedOver), hostAddresses);

    size_t refused = 0;
    for (const auto& connection : his) {
        const std::optional<std::string> told = sentBeforeClose(connection->get());
        if (!told) continue;
        EXPECT_EQ(Reply(*told).body, "503 Service unavailable");
        ++refused;
    }
    EXPECT_EQ(refused, hisAddresses.size() - IncomingConnections::kMaxPerUser - 3)
        << "all but the places of half and the three handed over before them";
    const std::string log = web_testing::programLogIn(root.path() + "/var/sd/log/");
    EXPECT_NE(log.find(" refused: " + std::to_string(IncomingConnections::kMaxPerUser) +
                       " places are held by requests and replies of user reader already\r\n"),
              std::string::npos)
        << log;
}

// Turns went by session: a user with eight sessions had eight turns to
// another requester's one. They go by user now, as the user's shares do.
TEST_F(ListenerInProcess, ManySessionsOfOneUserHaveOneTurnBetweenAnotherRequestersRequests) {
    const size_t kSessions = SessionTable::kMaxSessionsPerUser;
    const Sessions user("reader", kSessions);
    Opened asking;
    for (size_t session = 0; session < kSessions; ++session)
        for (const std::string& from : loopbackAddresses(3 + static_cast<int>(session), 4))
            keep(asking, connectionSending(port, from, user.request(session, "log.html")));
    const size_t kOthers = 4;
    for (size_t i = 0; i < kOthers; ++i)
        keep(asking, connectionSending(port, "127.0.20.1", "GET /index.html HTTP/1.0\r\n\r\n"));

    std::vector<ArrivingRequest> handedOver;
    const std::vector<std::string> order = handedOverFrom(*incoming, 2 * kOthers, handedOver);
    EXPECT_EQ(std::count(order.begin(), order.end(), "127.0.20.1"), static_cast<long>(kOthers))
        << testing::PrintToString(order);
}

// A browser opens connections ahead of its requests and sends one on such a
// connection whenever it likes, also just as the server gives the connection
// up: a reply sent then is taken for that request's answer (a login page
// showing "400 Bad request", which no page leaves). A connection on which
// nothing came is closed unanswered, when a newcomer takes its place and at
// its head's deadline, and the browser sends its request again on another;
// one whose head began is told why.
TEST_F(ListenerInProcess, AConnectionOnWhichNothingCameIsClosedUnansweredAndABegunHeadIsToldWhy) {
    const struct {
        std::string sent;
        std::string toldForRoom;
        std::string toldAtDeadline;
    } cases[] = {{"", "", ""}, {"GET /index.html HTTP/1.0\r\nX-Slow: ", "503 Service unavailable", "400 Bad request"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.empty() ? "nothing sent" : "a head begun");
        listenAnew();
        Opened held;
        for (const std::string& from : loopbackAddresses(6, 4))
            for (size_t i = 0; i < IncomingConnections::kMaxPerAddress; ++i)
                keep(held, connectionSending(port, from, c.sent));
        Fd newcomer(connectionSending(port, "127.0.7.1", "GET /index.html HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(incoming->next().client(), "127.0.7.1");
        std::vector<size_t> closedForRoom;
        for (size_t i = 0; i < held.size(); ++i) {
            const std::optional<std::string> told = sentBeforeClose(held[i]->get());
            if (!told) continue;
            closedForRoom.push_back(i);
            EXPECT_EQ(Reply(*told).body, c.toldForRoom);
        }
        ASSERT_EQ(closedForRoom.size(), 1u);

        // Past the deadline each comes late and is dropped as the server does.
        clock.set(clock.now() + ConnectionReqv::requestHeadSeconds + 1);
        for (size_t i = 1; i < held.size(); ++i) {
            ArrivingRequest late = incoming->next();
            ASSERT_FALSE(late.ready());
            const std::string client = late.client();
            const std::string received = late.received();
            ConnectionReqv(late.releaseSocket()).handle_request(received, client, true);
        }
        for (size_t i = 0; i < held.size(); ++i) {
            if (i == closedForRoom[0]) continue;
            const std::optional<std::string> told = sentBeforeClose(held[i]->get());
            ASSERT_TRUE(told) << "connection " << i << " left open";
            EXPECT_EQ(Reply(*told).body, c.toldAtDeadline) << "connection " << i;
        }
    }
}

// However many users hold pages their clients do not take, what the replies
// hold in memory stays within its bound: the rest goes to files of their own,
// gone from the disk at once, and every reply still comes whole.
TEST_F(ListenerInProcess, RepliesPastWhatMemoryMayHoldAreSentFromFilesAndComeWhole) {
    const size_t kPage = 6 << 20;
    Opened readers;
    std::vector<std::string> pages;
    for (const std::string& from : loopbackAddresses(6, 5)) {
        keep(readers, connectionSending(port, from, "GET /large.html HTTP/1.0\r\n\r\n", 4096));
        pages.push_back(std::string(kPage, static_cast<char>('a' + pages.size())));
        answerNext(pages.back());
        EXPECT_LE(incoming->memoryHeld(), IncomingConnections::kHeldBytesInMemory);
    }
    EXPECT_TRUE(fs::is_empty(root.path() + "/tmp")) << "a reply's file is left on the disk";

    const std::vector<std::string> taken = takenWhole(readers);
    for (size_t i = 0; i < readers.size(); ++i) EXPECT_TRUE(taken[i] == pages[i]) << "reply " << i;
}

// The rest of a reply made a piece at a time, each piece taking the server
// msPerPiece of its time: a log read from a slow card, a machine busy with
// other work. What a test gives it runs each time the server asks for the
// next piece, once all made before is handed to the socket.
class MadeInPieces : public TextStream {
public:
    static constexpr size_t kPieceBytes = 16 << 10;

    MadeInPieces(size_t pieces, long msPerPiece) : pieces_(pieces), msPerPiece_(msPerPiece) {}
    void beforeEachPiece(std::function<void()> act) { beforeEach_ = std::move(act); }
    Piece next(std::string& into) override {
        if (beforeEach_) beforeEach_();
        if (made_ == pieces_) return Piece::Ended;
        tools::clock().sleepMs(msPerPiece_);
        into += pieceOf(made_++);
        return Piece::Given;
    }
    long long left() const override { return static_cast<long long>((pieces_ - made_) * kPieceBytes); }
    size_t madeBytes() const { return made_ * kPieceBytes; }

    static std::string whole(size_t pieces) {
        std::string text;
        for (size_t i = 0; i < pieces; ++i) text += pieceOf(i);
        return text;
    }

private:
    static std::string pieceOf(size_t i) { return std::string(kPieceBytes, static_cast<char>('a' + i % 26)); }

    const size_t pieces_;
    const long msPerPiece_;
    size_t made_ = 0;
    std::function<void()> beforeEach_;
};

// A stream the test keeps, lent to a reply that drops it once it ended.
class Lent : public TextStream {
public:
    explicit Lent(TextStream& stream) : stream_(stream) {}
    Piece next(std::string& into) override { return stream_.next(into); }
    long long left() const override { return stream_.left(); }

private:
    TextStream& stream_;
};

// Whether the client's end of a connection has read all that the server's
// end handed to it: none waits unacknowledged at the server's end, none
// unread at the client's.
bool allHandedRead(int client, int server) {
    int unacknowledged = 0;
    int unread = 0;
    ioctl(server, SIOCOUTQ, &unacknowledged);
    ioctl(client, SIOCINQ, &unread);
    return unacknowledged == 0 && unread == 0;
}

// Large enough that the reader's buffers take a good part of a reply at once.
const int kReaderWindow = 256 << 10;
const size_t kSlowPieces = 256;

// A reader's reply made slowly, held by the listener; the reader takes
// nothing yet.
struct SlowlyMadeReply : ListenerInProcess {
    Fd reader;
    int serverEnd = -1;
    std::unique_ptr<MadeInPieces> page;

    void holdForReader(long msPerPiece) {
        reader.reset(connectionSending(port, "127.0.0.2", "GET /log.html HTTP/1.0\r\n\r\n", kReaderWindow));
        ArrivingRequest request = incoming->next();
        serverEnd = request.socket();
        page = std::make_unique<MadeInPieces>(kSlowPieces, msPerPiece);
        UnsentReply reply;
        reply.streams.push_back(std::make_unique<Lent>(*page));
        hold(request, std::move(reply));
    }
    // The clock moves on by a piece's time at once: a reader at full speed
    // takes all it can meanwhile, however long the machine keeps its thread
    // from running.
    void readerTakesAllWhilePiecesAreMade() {
        page->beforeEachPiece([this] {
            const Guard guard = guardOf(testing_support::kGuardSeconds);
            while (!allHandedRead(reader.get(), serverEnd) && std::chrono::steady_clock::now() < guard)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
};

// The server sent until the reader's buffers were full, making pieces for
// longer than a client may stay silent, and dated what the reader had taken
// meanwhile by the time it began: looking again at once, it dropped the
// reply as taking nothing for 5 s. Pieces made slower than the slowest rate
// used up the reply's bound, and the reply was dropped as not taken in time
// however fast the reader took it. The reply comes whole.
TEST_F(SlowlyMadeReply, ComesWholeToAReaderThatTakesItHoweverLongTheServerSpendsMakingIt) {
    const struct {
        const char* what;
        long msPerPiece;
    } cases[] = {{"sending until the reader's buffers are full spans more than a client may stay silent", 1000},
                 {"pieces made at 1.6 kB/s, slower than the slowest rate", 10000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        listenAnew();
        holdForReader(c.msPerPiece);
        // Two other requests, while the reader takes nothing: before the first
        // the reply is sent until the reader's buffers are full, before the
        // second it is looked at again.
        Opened others;
        for (const char* from : {"127.0.0.3", "127.0.0.4"}) {
            keep(others, connectionSending(port, from, "GET /index.html HTTP/1.0\r\n\r\n"));
            EXPECT_EQ(incoming->next().client(), from);
        }
        std::string taken;
        readerTakesAllWhilePiecesAreMade();
        std::thread reading([&] {
            const Guard guard = guardOf(60);
            taken = takenUntilClosed(reader.get(), guard);
            // The loop sends while it waits for a request; one comes once all is read.
            Fd done(connectionSending(port, "127.0.0.99", "GET /index.html HTTP/1.0\r\n\r\n"));
            takenUntilClosed(done.get(), guard);
        });
        EXPECT_EQ(incoming->next().client(), "127.0.0.99");
        reading.join();
        EXPECT_EQ(taken.size(), kSlowPieces * MadeInPieces::kPieceBytes);
        EXPECT_TRUE(taken == MadeInPieces::whole(kSlowPieces)) << "the reply differs from what was made";
    }
}

// A browser opens a connection before it sends its request on it. Accepted
// after the server had spent longer than a request may take sending a
// reply, the connection was given a deadline already past, and its request,
// sent as the server went on waiting, was dropped as not complete in time.
// Its time runs from the accept.
TEST_F(SlowlyMadeReply, AConnectionAcceptedAfterALongSendingHasItsWholeTimeForItsRequest) {
    holdForReader(1000);
    Fd browser(connectionSending(port, "127.0.0.3", ""));
    clock.atNextWait([&] {
        const std::string request = "GET /index.html HTTP/1.0\r\n\r\n";
        send(browser.get(), request.data(), request.size(), MSG_NOSIGNAL);
    });
    ArrivingRequest request = incoming->next();
    clock.atNextWait(nullptr);
    EXPECT_EQ(request.client(), "127.0.0.3");
    EXPECT_TRUE(request.ready()) << "the request was handed over as late";
    EXPECT_EQ(request.received().rfind("GET /index.html HTTP/1.0", 0), 0u) << request.received();
}

// A client who takes its page as fast as the server sends it, on loopback,
// once it reads: each time the server asks for the next piece, the client
// has taken all made before and the server's end has it acknowledged, so
// that the socket is never full however long the server goes on sending.
struct FastReader {
    Fd fd;
    int serverEnd = -1;
    std::unique_ptr<MadeInPieces> page;
    std::string taken;
    // Done once when the server next asks for a piece.
    std::function<void()> atNextPiece;

    void takeAllHanded() {
        std::vector<char> bytes(1 << 16);
        const Guard guard = guardOf(testing_support::kGuardSeconds);
        while (!allHandedRead(fd.get(), serverEnd) && std::chrono::steady_clock::now() < guard) {
            pollfd readable{fd.get(), POLLIN, 0};
            if (poll(&readable, 1, 10) != 1) continue;
            ssize_t got = recv(fd.get(), bytes.data(), bytes.size(), 0);
            if (got <= 0) break;
            taken.append(bytes.data(), static_cast<size_t>(got));
        }
        if (atNextPiece) std::exchange(atNextPiece, nullptr)();
    }
};

struct FastReaders : ListenerInProcess {
    std::vector<std::unique_ptr<FastReader>> readers;

    // Every reader's request is taken in before any page is held: a page
    // the loop sent while its reader did not read yet would fill the socket,
    // and the reader, who reads only when the server asks for a piece, would
    // wait for a piece the server could not send until the kernel's probes
    // happened to open the window.
    void holdForFastReaders(const std::vector<std::string>& from, size_t pieces) {
        std::vector<ArrivingRequest> requests;
        for (const std::string& address : from) {
            auto reader = std::make_unique<FastReader>();
            reader->fd.reset(connectionSending(port, address, "GET /log.html HTTP/1.0\r\n\r\n"));
            requests.push_back(incoming->next());
            reader->serverEnd = requests.back().socket();
            readers.push_back(std::move(reader));
        }
        for (size_t i = 0; i < readers.size(); ++i) {
            FastReader& reader = *readers[i];
            reader.page = std::make_unique<MadeInPieces>(pieces, 0);
            reader.page->beforeEachPiece([taking = &reader] { taking->takeAllHanded(); });
            UnsentReply reply;
            reply.streams.push_back(std::make_unique<Lent>(*reader.page));
            hold(requests[i], std::move(reply));
        }
    }
    // What the server has made of the pages so far.
    size_t gone() const {
        size_t bytes = 0;
        for (const auto& reader : readers) bytes += reader->page->madeBytes();
        return bytes;
    }
    bool allTaken() const {
        for (const auto& reader : readers)
            if (reader->page->left() > 0 || reader->taken.size() < reader->page->madeBytes()) return false;
        return true;
    }
};

// A client who took a page as fast as the server sent it kept the loop
// sending it until all had gone, megabytes and seconds, while every other
// request waited. Other clients ask one after another while pages of
// megabytes go to such readers, the first before the loop sends or while
// it sends: each is handed over before more than 256 kB and a piece of
// every page has gone since it asked (twice that when it asked during a
// pass), and every page comes whole.
TEST_F(FastReaders, AnotherClientIsServedBeforeMoreThanAShareOfEachPageHasGone) {
    const size_t kPages = 8 << 20;
    const size_t kShareOfAPass = 256 << 10;
    const struct {
        const char* what;
        size_t readers;
        bool askingWhileSent;
    } cases[] = {{"one reader, the first asking before the loop sends", 1, false},
                 {"one reader, the first asking while the loop sends", 1, true},
                 {"four readers", 4, false},
                 {"four readers, the first asking while the loop sends", 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        listenAnew();
        readers.clear();
        holdForFastReaders(loopbackAddresses(7, c.readers), kPages / c.readers / MadeInPieces::kPieceBytes);
        const std::vector<std::string> others = loopbackAddresses(8, 200);
        Opened asked;
        for (size_t i = 0; !allTaken() && i < others.size(); ++i) {
            size_t goneWhenAsked = 0;
            const auto ask = [&] {
                goneWhenAsked = gone();
                keep(asked, connectionSending(port, others[i], "GET /index.html HTTP/1.0\r\n\r\n"));
            };
            const bool whileSent = c.askingWhileSent && i == 0;
            if (whileSent)
                readers[0]->atNextPiece = ask;
            else
                ask();
            EXPECT_EQ(incoming->next().client(), others[i]);
            const size_t passes = whileSent ? 2 : 1;
            EXPECT_LE(gone() - goneWhenAsked, passes * c.readers * (kShareOfAPass + MadeInPieces::kPieceBytes))
                << others[i];
        }
        for (size_t r = 0; r < readers.size(); ++r)
            EXPECT_TRUE(readers[r]->taken == MadeInPieces::whole(kPages / c.readers / MadeInPieces::kPieceBytes))
                << "reader " << r << " took " << readers[r]->taken.size() << " bytes";
    }
}

// Sends text on fd and returns once the server's end has taken all of it:
// it waits there, read or not.
void sendTaken(int fd, const std::string& text) {
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    ASSERT_TRUE(testing_support::eventually([fd] {
        int unacknowledged = 0;
        return ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    }));
}

// A browser opens connections ahead of its requests. While every place was
// held, its earlier connection, on which a request had come since the
// accept but was not read yet, was closed unread to make room for its next
// connection: the kernel reset it, and the request (a style sheet) was lost.
// A head's bytes are read before it is judged, and one whose request is
// whole waits its turn; a head just accepted, its request still to come,
// keeps its place too. The next connection waits for a place and has one
// once a reply nobody reads has shown it. Here the request comes while the
// server makes the next piece of a reply, after it took in what had come and
// before it takes in the next connection.
TEST_F(ListenerInProcess, ABrowsersEarlierConnectionIsServedNotClosedToMakeRoomForItsNext) {
    const std::string style = "GET /style.css HTTP/1.0\r\n\r\n";
    const struct {
        const char* what;
        bool requestWhileAPieceIsMade;
    } cases[] = {{"its request came after the accept and was not read yet", true},
                 {"its request comes once the next connection waits", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        listenAnew();
        Opened notReading = holdRepliesNobodyReads(*this, IncomingConnections::kMaxHeld - 2);
        Fd earlier(connectionSending(port, "127.0.9.1", ""));
        Fd reader(connectionSending(port, "127.0.9.2", "GET /log.html HTTP/1.0\r\n\r\n", 1));
        ArrivingRequest readers = incoming->next();
        ASSERT_EQ(readers.client(), "127.0.9.2");
        MadeInPieces page(64, 0);
        bool sent = false;
        page.beforeEachPiece([&] {
            if (c.requestWhileAPieceIsMade && !std::exchange(sent, true)) sendTaken(earlier.get(), style);
        });
        UnsentReply reply;
        reply.streams.push_back(std::make_unique<Lent>(page));
        hold(readers, std::move(reply));
        std::vector<int> clients;
        for (const auto& client : notReading) clients.push_back(client->get());
        testing_support::acknowledgeWhatCame(clients);

        Fd next(connectionSending(port, "127.0.9.1", "GET /index.html HTTP/1.0\r\n\r\n"));
        if (!c.requestWhileAPieceIsMade) clock.atNextWait([&] { sendTaken(earlier.get(), style); });
        ArrivingRequest first = incoming->next();
        clock.atNextWait(nullptr);
        ASSERT_EQ(first.received(), style) << "the earlier connection was closed for the next";
        EXPECT_FALSE(closedByServer(earlier.get()));
        EXPECT_FALSE(closedByServer(next.get())) << "the next connection waits for a place";

        clock.set(clock.now() + kIdleForSeconds.count() / 1000);
        ArrivingRequest second = incoming->next();
        EXPECT_EQ(second.client(), "127.0.9.1");
        EXPECT_EQ(second.received().rfind("GET /index.html HTTP/1.0", 0), 0u) << second.received();
    }
}

// A connection turned away was closed with what it had sent beyond what the
// server reads (a body) unread, and the kernel reset it: its answer could
// be lost. It has its 503 and the server's orderly close.
TEST_F(ListenerInProcess, AConnectionTurnedAwayHasItsAnswerAndAnOrderlyCloseNotAReset) {
    Opened held;
    for (size_t i = 0; i < IncomingConnections::kMaxPerAddress; ++i)
        keep(held, connectionSending(port, "127.0.9.1", ""));
    const std::string body(30 << 10, 'b');
    Fd refused(connectionSending(
        port, "127.0.9.1", "GET /index.html HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    Fd other(connectionSending(port, "127.0.9.2", "GET /index.html HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(incoming->next().client(), "127.0.9.2");

    std::string told;
    int endedWith = -1;
    std::vector<char> bytes(4096);
    for (const Guard guard = guardOf(testing_support::kGuardSeconds); std::chrono::steady_clock::now() < guard;) {
        pollfd readable{refused.get(), POLLIN, 0};
        if (poll(&readable, 1, 100) != 1) continue;
        ssize_t got = recv(refused.get(), bytes.data(), bytes.size(), 0);
        if (got > 0) {
            told.append(bytes.data(), static_cast<size_t>(got));
            continue;
        }
        endedWith = got == 0 ? 0 : errno;
        break;
    }
    EXPECT_EQ(Reply(told).body, "503 Service unavailable");
    EXPECT_EQ(endedWith, 0) << std::strerror(endedWith);
}

// Replies just asked for hold every place, as they do each time a flood of
// connections that never read asks again; none has shown yet that nobody
// reads it. A newcomer was refused at once, and a new host was refused for
// seconds at every round of the flood. It waits now: once a reply has shown
// for 2 s that its client takes nothing, whatever its client's buffers took
// before, the newcomer has its place; a reader who takes his page
// meanwhile keeps his.
TEST_F(ListenerInProcess, ANewcomerWaitsForAReplyNobodyReadsToGiveItsPlaceUpAndAReaderKeepsHis) {
    Opened notReading = holdRepliesNobodyReads(*this, IncomingConnections::kMaxHeld - 1);
    Fd reader(connectionSending(port, "127.0.9.2", "GET /big.txt HTTP/1.0\r\n\r\n", 4096));
    answerNext(std::string(1 << 20, 'r'));
    std::vector<int> clients;
    for (const auto& client : notReading) clients.push_back(client->get());
    testing_support::acknowledgeWhatCame(clients);
    Fd newcomer(connectionSending(port, "127.0.0.250", "GET /index.html HTTP/1.0\r\n\r\n"));
    // Each time the listener waits the reader takes what came since, and a
    // second of its time passes; then another host asks, whose request comes
    // after the newcomer's whatever the listener did with that.
    Fd later;
    std::function<void()> step = [&] {
        // What came is read and acknowledged, which opens the window: the
        // server's end sends more, and the listener refills its socket.
        closedByServer(reader.get());
        testing_support::acknowledgeWhatCame({reader.get()});
        clock.set(clock.now() + 1);
        if (clock.now() - 1700000000 < 2 * IncomingConnections::kLongestWaitForRoomMs / 1000)
            clock.atNextWait(step);
        else
            later.reset(connectionSending(port, "127.0.0.251", "GET /index.html HTTP/1.0\r\n\r\n"));
    };
    clock.atNextWait(step);
    ArrivingRequest request = incoming->next();
    clock.atNextWait(nullptr);
    EXPECT_EQ(request.client(), "127.0.0.250");
    EXPECT_FALSE(closedByServer(reader.get())) << "the reader's reply was closed";
    const std::string log = web_testing::programLogIn(root.path() + "/var/sd/log/");
    EXPECT_NE(log.find("[warning]: WebServer.    Reply to 127.0.3.1 closed to make room for 127.0.0.250: its client "
                       "has taken nothing for 2 s"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Reply to 127.0.9.2 closed"), std::string::npos) << log;
}

// Pages built whole, each by the template parser as the server does, and
// pages whose rows are made as they are sent; users who never read until
// all are served. What the page generator sees at the end of each page:
// what the held replies hold in memory then.
struct WholeBuiltPages : ListenerInProcess {
    char previous[PATH_MAX] = "";
    GeneratorFactory installed;
    std::vector<size_t> heldAtPagesEnd;
    static constexpr size_t kStreamedPieces = 256;

    // "held" looks at the held replies; "rows" answers with rows made as sent.
    class Generator : public PageGenerator {
    public:
        explicit Generator(WholeBuiltPages& test) : test_(test) {}
        void setParam(const RequestParams&) override {}
        std::string replace(const std::string& token) override {
            if (token == "held") test_.heldAtPagesEnd.push_back(test_.incoming->memoryHeld());
            if (token == "rows") rows_ = std::make_unique<MadeInPieces>(kStreamedPieces, 0);
            return "";
        }
        std::unique_ptr<TextStream> takeStream() override { return std::move(rows_); }

    private:
        WholeBuiltPages& test_;
        std::unique_ptr<TextStream> rows_;
    };

    void SetUp() override {
        ListenerInProcess::SetUp();
        const std::string docRoot = root.makeDir("/html");
        testing_support::writeFile(docRoot + "/log.html", "##rows##");
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(docRoot.c_str()), 0);
        installed = ConnectionReqv::generatorFactory;
        ConnectionReqv::generatorFactory = [this](LoginState&) { return std::make_unique<Generator>(*this); };
        ConnectionReqv::heldReplies = incoming.get();
    }
    void TearDown() override {
        ConnectionReqv::heldReplies = nullptr;
        ConnectionReqv::generatorFactory = installed;
        EXPECT_EQ(chdir(previous), 0);
    }

    // The next request, served as the server serves it.
    void serveNext() {
        ArrivingRequest request = incoming->next();
        const std::string received = request.received();
        const std::string client = request.client();
        const bool late = !request.ready();
        ConnectionReqv(request.releaseSocket()).handle_request(received, client, late);
    }
};

// Eight users each reading slowly a page of 6 MB built whole took Webpanel
// to 30 MB: the held replies kept what memory may hold, and the next page
// was built beside them. A page being built takes its room beside them now,
// the largest text going to a file first, theirs or its own, so that they
// and it stay within the bound together. Every user has his whole page,
// none a cut one; pages made as they are sent hold no memory and keep
// theirs. Only when no file can be written is a page refused, and its user
// told why; the pages held keep theirs.
TEST_F(WholeBuiltPages, HeldRepliesAndThePageBeingBuiltStayWithinWhatMemoryMayHold) {
    const size_t kBound = IncomingConnections::kHeldBytesInMemory;
    const std::string noRoom = "503 Service unavailable\nПамять сервера для страниц, ещё не полученных браузером, "
                               "занята, и освободить её не удалось. Откройте страницу снова позже.\n";
    const struct {
        const char* name;
        size_t users;
        size_t pageBytes;
        // Every second user asks for the page made as it is sent.
        bool streamedBeside;
        bool filesWritten;
    } cases[] = {
        {"8 users, 6 MB each", 8, 6 << 20, false, true},
        {"1 user, 6 MB", 1, 6 << 20, false, true},
        {"20 users, 5 MB each", 20, 5 << 20, false, true},
        {"2 users, the bound's size each", 2, kBound, false, true},
        {"2 users, a byte past the bound each", 2, kBound + 1, false, true},
        {"6 users, 6 MB each, beside the rows of 6 more", 12, 6 << 20, true, true},
        {"2 users, 6 MB each, no file can be written", 2, 6 << 20, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listenAnew();
        ConnectionReqv::heldReplies = incoming.get();
        heldAtPagesEnd.clear();
        if (!c.filesWritten) {
            EXPECT_TRUE(fs::is_empty(root.path() + "/tmp")) << "a reply's file is left on the disk";
            fs::remove_all(root.path() + "/tmp");
            testing_support::writeFile(root.path() + "/tmp", "not a directory");
        }
        const std::string page(c.pageBytes, 'p');
        testing_support::writeFile(root.path() + "/html/large.html", page + "##held##");
        std::vector<std::unique_ptr<Sessions>> users;
        Opened readers;
        std::vector<std::string> asked;
        const std::vector<std::string> addresses = loopbackAddresses(6, static_cast<int>(c.users));
        for (size_t i = 0; i < c.users; ++i) {
            users.push_back(std::make_unique<Sessions>("u" + std::to_string(i), 1));
            asked.push_back(c.streamedBeside && i % 2 == 1 ? "log.html" : "large.html");
            keep(readers, connectionSending(port, addresses[i], users.back()->request(0, asked.back()), 4096));
            serveNext();
            EXPECT_LE(incoming->memoryHeld(), kBound) << "after user " << i;
        }
        // A page within the bound is larger than what the replies hold here:
        // theirs make room, and its text up to the token is in memory.
        if (c.filesWritten && c.pageBytes <= kBound) {
            for (size_t held : heldAtPagesEnd) EXPECT_LE(held + c.pageBytes, kBound) << "at a page's end";
        }

        const std::vector<std::string> taken = takenWhole(readers);
        for (size_t i = 0; i < c.users; ++i) {
            const Reply reply(taken[i]);
            const bool streamed = asked[i] == "log.html";
            const bool refused = !c.filesWritten && i > 0;
            const std::string& expected = streamed ? MadeInPieces::whole(kStreamedPieces) : refused ? noRoom : page;
            EXPECT_EQ(reply.head.rfind(refused ? "HTTP/1.0 503" : "HTTP/1.0 200 OK", 0), 0u) << "user " << i;
            EXPECT_TRUE(reply.body == expected) << "user " << i << ": " << reply.body.size() << " bytes of "
                                                << expected.size() << " came";
        }
        if (!c.filesWritten) {
            const std::string log = web_testing::programLogIn(root.path() + "/var/sd/log/");
            EXPECT_NE(log.find("Reply to " + addresses[1] +
                               " refused: no temporary file to make room in memory for the page"),
                      std::string::npos)
                << log;
        }
    }
}

}  // namespace
