// What the replies not taken yet of one user may hold, and that no user's
// replies refuse another user's page: Webpanel run as a program, users logged
// in as a browser does, their pages held by readers on small receive windows
// who take a little at a time.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser_script.h"
#include "head_tricklers.h"
#include "http/incomingconnections.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "web_rig.h"

using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

const char kLogDay[] = "2023-06-15";
const char kLogPath[] = "log.html?date=2023-06-15&idPorts=poller&";

// What a user whose sessions' replies hold his share is told.
std::string userShareSpent(const std::string& user) {
    return "503 Service unavailable\nВаша доля сервера исчерпана: страницы всех входов под именем " + user +
           ", ещё не полученные браузером, занимают " + std::to_string(IncomingConnections::kHeldBytesPerUser) +
           " байт или больше. Откройте страницу снова, когда они будут получены.\n";
}

std::string requestOf(const std::string& path, const std::string& session) {
    return "GET /" + path + " HTTP/1.0\r\nCookie: sid=" + session + "\r\n\r\n";
}

// Pages asked for one after the other, each by a session of its own from one
// address with a small receive window, the next once the one before has
// begun to come: every page served stays held, taken a little at a time so
// that it is not dropped as not taken. What each refused one was told is kept.
class HeldPages {
public:
    HeldPages(int port, const std::vector<std::string>& sessions, const std::string& path, const char* from) {
        // Taking begins with the first page: one not taken for seconds is dropped.
        taker_ = std::thread([this] {
            char bytes[4096];
            while (!stop_) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    for (int fd : held_) recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        for (const std::string& session : sessions) ask(port, requestOf(path, session), from);
    }
    ~HeldPages() {
        stop_ = true;
        taker_.join();
        for (int fd : held_) close(fd);
    }
    HeldPages(const HeldPages&) = delete;
    HeldPages& operator=(const HeldPages&) = delete;

    size_t served() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.size();
    }
    const std::vector<Reply>& refused() const { return refused_; }

private:
    void ask(int port, const std::string& request, const char* from) {
        int fd = testing_support::connectionSending(port, from, request, 4096);
        std::string head = received(fd, "\r\n");
        if (head.rfind("HTTP/1.0 200", 0) == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            held_.push_back(fd);
            return;
        }
        refused_.emplace_back(head + received(fd, ""));
        close(fd);
    }

    // What came on fd until it holds until, or the server closed it when
    // until is empty; what came when neither happens within the guard.
    static std::string received(int fd, const std::string& until) {
        std::string text;
        char bytes[4096];
        pollfd readable{fd, POLLIN, 0};
        while ((until.empty() || text.find(until) == std::string::npos) && poll(&readable, 1, 60000) > 0) {
            ssize_t got = recv(fd, bytes, until.empty() ? sizeof bytes : 1, 0);
            if (got <= 0) break;
            text.append(bytes, static_cast<size_t>(got));
        }
        return text;
    }

    std::vector<int> held_;
    std::vector<Reply> refused_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread taker_;
};

// The users: two who only read, the lowest rights, and a writer.
struct UserShares : ::testing::Test {
    WebRoot web;
    std::unique_ptr<RunningWebpanel> server;

    void SetUp() override {
        web.put("index.html", "START");
        web.put("testpass.html", "##testpass##");
        web.put("show_SystemUSPD.html", "USPD");
        web.put("restart.html", "[##restartKestrova##]");
        web.put("exit.html", "##exitFromWEB##BYE");
        web.put("small.html", "SMALL");
        web.put("log.html", "##show_logs##");
        const std::string logs = web.root.makeDir("/var/sd/programlogs/2023_06_15");
        std::ofstream poller(logs + "/Poller.log");
        const std::string line =
            "15_06_2023 10:00:00 : [info]: Pollworker_id01. Meter 12: 48 profile values stored\r\n";
        for (size_t written = 0; written < (5u << 20); written += line.size()) poller << line;
        poller.close();
        const std::string relayConf = web.root.path() + "/Relaymaster.conf";
        testing_support::writeFile(relayConf, "pathtologdir:\t" + web.root.path() + "/var/sd/programlogs/\n");
        web.writeConfig("pathtorelayconf:\t" + relayConf + "\nviewer:\tvpw@2\nthird:\ttpw@2\nwriter:\twpw@0\n");
        start();
    }

    void start() {
        server.reset();
        server = std::make_unique<RunningWebpanel>(web);
    }

    std::string logIn(const std::string& user) const {
        return web_testing::logIn(server->port(), user, user.substr(0, 1) + "pw");
    }
    std::vector<std::string> sessionsOf(const std::string& user, size_t count) const {
        std::vector<std::string> sessions;
        for (size_t i = 0; i < count; ++i) sessions.push_back(logIn(user));
        return sessions;
    }
    Reply ask(const std::string& path, const std::string& session, const char* from = "127.0.0.9") const {
        return Reply(web_testing::exchange(server->port(), requestOf(path, session), 60, from));
    }

    // The writer's start page, a system action and his logout; and the start
    // page of a client that has not logged in.
    void expectOthersServed() const {
        const std::string writer = logIn("writer");
        ASSERT_FALSE(writer.empty());
        EXPECT_EQ(ask("show_SystemUSPD.html", writer).body, "USPD");
        const std::string host = "127.0.0.1:" + std::to_string(server->port());
        const std::string restart = "GET /restart.html HTTP/1.0\r\nHost: " + host + "\r\nCookie: sid=" + writer +
                                    "\r\nReferer: http://" + host + "/show_SystemUSPD.html\r\n\r\n";
        EXPECT_EQ(Reply(web_testing::exchange(server->port(), restart, 60, "127.0.0.9")).body,
                  "[Не удалось перезапустить программы!]");
        EXPECT_EQ(ask("exit.html", writer).body, "BYE");
        EXPECT_EQ(ask("index.html", "").body, "START");
    }
};

// A user who opened the log page in three sessions held more than all
// replies might, and every page of every other session was refused: the
// writer's start page, restart and logout. Each user now has a share of
// his own; the third page of one refuses only him, and says so.
TEST_F(UserShares, OneUsersLogPagesRefuseNoOtherUsersPageAndHisOwnOnlyOnceHisShareIsSpent) {
    const std::string whole = ask(kLogPath, logIn("writer")).body;
    ASSERT_NE(whole.find("profile values stored"), std::string::npos) << "the log page of " << kLogDay;
    const size_t logPage = whole.size();
    // Three such pages passed what all replies might hold; two are more than a user's share.
    ASSERT_GE(3 * logPage, IncomingConnections::kHeldBytesInAll);
    const size_t fit = (IncomingConnections::kHeldBytesPerUser + logPage - 1) / logPage;
    ASSERT_GE(fit, 2u);

    const struct {
        std::vector<std::string> holders;
        size_t sessionsEach;
    } cases[] = {{{"viewer"}, 1}, {{"viewer"}, 3}, {{"viewer"}, 8}, {{"viewer", "third"}, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.holders.size()) + " users with " + std::to_string(c.sessionsEach) +
                     " log pages each");
        start();
        std::vector<std::unique_ptr<HeldPages>> held;
        for (const std::string& user : c.holders) {
            held.push_back(std::make_unique<HeldPages>(server->port(), sessionsOf(user, c.sessionsEach), kLogPath,
                                                       "127.0.0.2"));
            EXPECT_EQ(held.back()->served(), std::min(c.sessionsEach, fit)) << user;
            for (const Reply& refused : held.back()->refused()) {
                EXPECT_NE(refused.head.find("HTTP/1.0 503 Service unavailable\r\n"), std::string::npos);
                EXPECT_NE(refused.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
                EXPECT_EQ(refused.body, userShareSpent(user));
            }
        }
        expectOthersServed();
    }
}

// Held bytes counted per session and in all: another session of the same
// user was served however much the first held, up to what all might hold.
TEST_F(UserShares, AUsersNextPageIsRefusedOnceHisPagesHoldHisShareToTheByte) {
    const size_t share = IncomingConnections::kHeldBytesPerUser;
    const struct {
        size_t held;
        bool nextServed;
    } cases[] = {{share - 1, true}, {share, false}, {share + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("a page of " + std::to_string(c.held) + " bytes held");
        web.put("large.html", std::string(c.held, 'p'));
        start();
        const std::vector<std::string> sessions = sessionsOf("viewer", 2);
        HeldPages first(server->port(), {sessions[0]}, "large.html", "127.0.0.2");
        ASSERT_EQ(first.served(), 1u);
        EXPECT_EQ(ask("small.html", sessions[1]).body, c.nextServed ? "SMALL" : userShareSpent("viewer"));
        expectOthersServed();
    }
}

// A page larger than a user's share is still built while his share is not
// spent, one at a time: the next comes once the first is gone.
TEST_F(UserShares, APageLargerThanTheUsersShareComesOneAtATime) {
    const size_t large = IncomingConnections::kHeldBytesPerUser + (1 << 20);
    web.put("large.html", std::string(large, 'p'));
    start();
    const std::vector<std::string> sessions = sessionsOf("viewer", 2);
    auto first = std::make_unique<HeldPages>(server->port(), std::vector<std::string>{sessions[0]}, "large.html",
                                             "127.0.0.2");
    ASSERT_EQ(first->served(), 1u);
    EXPECT_EQ(ask("large.html", sessions[1]).body, userShareSpent("viewer"));
    expectOthersServed();
    first.reset();
    EXPECT_TRUE(testing_support::eventually([&] { return ask("large.html", sessions[1]).body.size() == large; }))
        << "the second page once the first is gone";
}

}  // namespace

namespace {

// The shipped pages in place of the test's own, the users and the log as above.
struct UserSharesInABrowser : UserShares {
    void SetUp() override {
        UserShares::SetUp();
        std::filesystem::copy(KESTROVA_SOURCE_DIR "/www", web.docRoot,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        start();
    }
};

// What a person sees: another user logs in through the form and opens his
// pages in chromium while one user holds his log page in three sessions.
TEST_F(UserSharesInABrowser, AnotherUserLogsInAndOpensHisPagesWhileOneUserHoldsThreeLogPages) {
    HeldPages held(server->port(), sessionsOf("viewer", 3), kLogPath, "127.0.0.2");
    ASSERT_GE(held.served(), 1u);
    testing_support::RunResult run =
        web_testing::runBrowserScript("pages_seen.js", {"http://127.0.0.1:" + std::to_string(server->port()) + "/",
                                                        "writer", "wpw", "show_SystemUSPD.html", "restart.html",
                                                        "show_logs.html", "exit.html"});
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* page : {"{\"path\":\"show_SystemUSPD.html\",\"status\":200,\"title\":\"УСПД\"}",
                             "{\"path\":\"restart.html\",\"status\":200,\"title\":\"УСПД: система\"}",
                             "{\"path\":\"show_logs.html\",\"status\":200,\"title\":\"УСПД: логи\"}",
                             "{\"path\":\"exit.html\",\"status\":200,\"title\":\"УСПД: выход\"}"})
        EXPECT_NE(run.output.find(page), std::string::npos) << page << "\n" << run.output;
}

}  // namespace
