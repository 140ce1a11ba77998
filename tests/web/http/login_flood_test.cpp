// Logins under floods: guessing from ever new addresses, made-up names meant
// to push a guesser's lock out of the throttle, and refusals meant to fill
// the disk with log lines. The throttle runs in-process on a fake clock; the
// log through Webpanel as a program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbman_fixture.h"
#include "fixture_support.h"
#include "http/loginthrottle.h"
#include "http/server.h"
#include "http/weblogin.h"
#include "hurried_time.h"
#include "loopback.h"
#include "supervisor_rig.h"
#include "temp_root.h"
#include "web_rig.h"

using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;

namespace {

const long kStart = 1'000'000;

// loginAttempt itself, with the users of Webpanel.conf, on a fake clock.
struct LoginsInProcess : ::testing::Test {
    testing_support::FakeClock clock{kStart};
    testing_support::TempRoot root;
    LoginsInProcess() {
        root.makeDir("/var/sd/log");
        Server::pathconfWebpanel = root.makeDir("/etc/Kestrova") + "/Webpanel.conf";
        testing_support::writeFile(Server::pathconfWebpanel, "viewer:\tlook@2\nadmin:\tright@0\n");
        LoginThrottle::instance() = LoginThrottle();
    }

    LoginState attempt(const std::string& address, const std::string& user, const std::string& pass) {
        LoginState state;
        state.clientAddress = address;
        loginAttempt(state, {{"UserName", user}, {"pass", pass}});
        return state;
    }

    // The seconds of the lock the client was refused with; 0 when its password was checked.
    static long lockShown(const LoginState& state) {
        const std::string before = "Повторите через ";
        size_t at = state.refusal.find(before);
        return at == std::string::npos ? 0 : std::stol(state.refusal.substr(at + before.size()));
    }
};

std::string addressOf(size_t i) {
    return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

// Once, 1,100 addresses of 7 guesses each had every guess checked: their
// failures pushed one another out of the table before any reached the lock.
TEST_F(LoginsInProcess, GuessingOneUserFromMoreAddressesThanTheTableHoldsIsLockedWhileItsOwnAddressGetsIn) {
    struct Case {
        size_t addresses;
        int rounds;
    } cases[] = {{1100, 6}, {LoginThrottle::kMaxEntries + 1, 6}, {5000, 1}, {300, 6}};
    for (const Case& c : cases) {
        LoginThrottle::instance() = LoginThrottle();
        clock.set(kStart);
        ASSERT_TRUE(attempt("192.168.1.5", "admin", "right").passOk) << "the user's own address, known before";
        int checked = 0;
        for (int round = 0; round < c.rounds; ++round)
            for (size_t i = 0; i < c.addresses; ++i) {
                clock.set(kStart + static_cast<long>((round * c.addresses + i) / 250));
                LoginState state = attempt(addressOf(i), "admin", "guess" + std::to_string(i));
                EXPECT_FALSE(state.passOk);
                checked += lockShown(state) == 0 ? 1 : 0;
            }
        EXPECT_EQ(checked, LoginThrottle::kUserFreeFailures) << c.addresses << " x " << c.rounds;
        EXPECT_GT(lockShown(attempt("172.16.0.1", "admin", "right")), 0) << "a new address of the guessers";
        EXPECT_TRUE(attempt("192.168.1.5", "admin", "right").passOk) << "the user from its own address";
        EXPECT_TRUE(attempt("172.16.0.2", "viewer", "look").passOk) << "another user from a new address";
    }
}

// A guesser's lock doubles with each failure after the last has run out,
// however many failures under made-up names come in between.
TEST_F(LoginsInProcess, AFloodOfMadeUpNamesChangesNoGuessersEscalation) {
    struct Flood {
        const char* what;
        size_t addresses;
        int namesEach;
        int failuresEach;
    } floods[] = {
        {"none", 0, 0, 0},
        {"3 names from 400 addresses", 400, 3, 1},
        {"4 names from 1,100 addresses, every address locked", 1100, LoginThrottle::kManyUsers, 1},
        {"one name locked from each of 1,100 addresses", 1100, 1, LoginThrottle::kFreeFailures},
    };
    for (const Flood& flood : floods) {
        LoginThrottle::instance() = LoginThrottle();
        long now = kStart;
        clock.set(now);
        const std::string guesser = "10.200.0.1";
        for (int i = 1; i < LoginThrottle::kFreeFailures; ++i) attempt(guesser, "viewer", "guess");
        std::vector<long> locks;
        size_t fresh = 0;
        for (int round = 0; round < 5; ++round) {
            attempt(guesser, "viewer", "guess");
            locks.push_back(lockShown(attempt(guesser, "viewer", "look")));
            // The flood comes once the lock has run out, before the guesser's next try.
            clock.set(now += locks.back());
            for (size_t a = 0; a < flood.addresses; ++a, clock.set(++now))
                for (int n = 0; n < flood.namesEach; ++n, ++fresh)
                    for (int f = 0; f < flood.failuresEach; ++f)
                        attempt(addressOf(a), "made-up" + std::to_string(fresh), "x");
        }
        EXPECT_EQ(locks, (std::vector<long>{60, 120, 240, 480, 900})) << flood.what;
        EXPECT_TRUE(attempt("10.200.0.2", "viewer", "look").passOk) << flood.what;
    }
}

// An unknown name was answered without a hash being computed, in a sixth
// of the time a user's wrong password takes.
TEST_F(LoginsInProcess, AnUnknownNameCostsTheSameHashAsAUsersPassword) {
    const std::string hash =
        "$6$rounds=7000$Kq7fZ2pLmN$Q6aWu0fOHHCBUWS71l7cO4YVZ90Z84DsTPsN1PHhjZgmzhlfeVw3KnbXYE7ThHeuf/"
        "ePc0YFBg2KKt6klx5411";
    testing_support::writeFile(Server::pathconfWebpanel, "viewer:\tlook@2\nadmin:\t" + hash + "@0\n");
    static std::vector<std::string> checkedAgainst;
    checkedAgainst.clear();
    auto saved = passwordCheck;
    passwordCheck = [](const std::string&, const std::string& stored) {
        checkedAgainst.push_back(stored);
        return false;
    };
    attempt("10.0.0.1", "admin", "guess");
    attempt("10.0.0.1", "nobody", "guess");
    attempt("10.0.0.1", std::string(5000, 'n'), "guess");
    passwordCheck = saved;
    EXPECT_EQ(checkedAgainst, (std::vector<std::string>{hash, hash, hash}));
}

TEST(LoggedUserName, IsCutToFortyWholeCharacters) {
    const std::string cyrillic40 = [] {
        std::string text;
        for (int i = 0; i < 40; ++i) text += "ж";
        return text;
    }();
    const std::pair<std::string, std::string> cases[] = {
        {std::string(40, 'a'), std::string(40, 'a')},
        {std::string(41, 'a'), std::string(40, 'a') + "..."},
        {std::string(15000, 'a'), std::string(40, 'a') + "..."},
        {cyrillic40, cyrillic40},
        {cyrillic40 + "ж", cyrillic40 + "..."},
        {std::string(39, 'a') + "€€", std::string(39, 'a') + "€..."},
        {std::string(1000, '\x80'), std::string(160, '\x80') + "..."},
        {"<" + std::string(41, 'b') + ">", std::string(40, 'b') + "..."},
    };
    for (const auto& [name, logged] : cases) EXPECT_EQ(loggableUserName(name), logged) << name.size();
}

// Every refused login wrote a line with the whole name in it: a client
// without a session wrote hundreds of megabytes in seconds.
struct LoginLog : ::testing::Test {
    WebRoot web;
    const testing_support::HurriedTime time{web.root.file("speedup"), 1};
    std::unique_ptr<RunningWebpanel> server;

    LoginLog() {
        web.put("index.html", "START ##show_errorAuth##");
        web.put("testpass.html", "##testpass##");
        web.writeConfig("viewer:\tlook@2\n");
        server = std::make_unique<RunningWebpanel>(web, std::vector<std::string>{}, web_testing::kHurriedWebpanel,
                                                   time.environment());
    }

    void login(const std::string& user, const std::string& pass) const {
        std::string body = "UserName=" + user + "&pass=" + pass + "&interface=1";
        std::string head = "POST /testpass.html HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n";
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        web_testing::exchange(server->port(), head + body, testing_support::kGuardSeconds, "127.0.0.7");
    }

    // The attempts the log accounts for.
    static long accountedFor(const std::string& log) {
        return web_testing::eventsAccountedFor(log, "Authentication attempt");
    }
};

TEST_F(LoginLog, RefusedLoginsWriteAFewShortLinesAndTheCountOnceTheBurstEnds) {
    const std::string longName(15000, 'n');
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> attempts;  // user, password
    } cases[] = {
        {"wrong passwords",
         std::vector<std::pair<std::string, std::string>>(LoginThrottle::kFreeFailures - 1, {"viewer", "guess"})},
        {"unknown long names", std::vector<std::pair<std::string, std::string>>(60, {longName, "guess"})},
        {"locked attempts", std::vector<std::pair<std::string, std::string>>(60, {"viewer", "guess"})},
        {"a mix", {}},
    };
    for (int i = 0; i < 60; ++i) {
        cases[3].attempts.push_back({std::string(5000, 'a' + i % 3), "guess"});
        cases[3].attempts.push_back({"viewer", "guess"});
        cases[3].attempts.push_back({"nobody" + std::to_string(i), "guess"});
    }
    long attempts = 0;
    for (const Case& c : cases) {
        const size_t before = web_testing::programLog(web).size();
        // The attempts fall into one gap however long the machine takes.
        time.stop();
        for (const auto& [user, pass] : c.attempts) login(user, pass);
        attempts += static_cast<long>(c.attempts.size());
        const std::string during = web_testing::programLog(web).substr(before);
        EXPECT_LT(during.size(), 4000u) << c.what << "\n" << during;
        // Time hurries past the gap: the last lines come without another request.
        time.setSpeedup(100);
        EXPECT_TRUE(
            testing_support::eventually([&] { return accountedFor(web_testing::programLog(web)) == attempts; }, 20))
            << c.what << ": " << accountedFor(web_testing::programLog(web)) << " of " << attempts << "\n"
            << web_testing::programLog(web);
        const std::string all = web_testing::programLog(web);
        EXPECT_EQ(all.find(std::string(41, 'n')), std::string::npos) << c.what;
        EXPECT_EQ(all.find(std::string(41, 'a')), std::string::npos) << c.what;
    }
    EXPECT_NE(web_testing::programLog(web).find("WebServer. User: " + std::string(40, 'n') +
                                                "...   Authentication attempt fault. User not found "),
              std::string::npos);
}

}  // namespace
