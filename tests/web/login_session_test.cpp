// The login, the sessions and the access levels: Webpanel run as a program
// and spoken to over loopback HTTP, and the session table under a fake clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "dbman_fixture.h"
#include "fixture_support.h"
#include "httprequest.h"
#include "loopback.h"
#include "sessiontable.h"
#include "temp_root.h"
#include "web_rig.h"
#include "weblogin.h"

using testing_support::readFile;
using web_testing::Reply;
using web_testing::RunningWebpanel;
using web_testing::WebRoot;
using web_testing::programLog;

namespace {

namespace fs = std::filesystem;

// "s3cret" hashed by `openssl passwd -6 -salt Kq7fZ2pLmN s3cret`.
const char kAdminHash[] =
    "$6$Kq7fZ2pLmN$Q6aWu0fOHHCBUWS71l7cO4YVZ90Z84DsTPsN1PHhjZgmzhlfeVw3KnbXYE7ThHeuf/ePc0YFBg2KKt6klx5411";
const char kRefused[] = "Нет прав!";

// Each byte becomes two lower-case digits, high half first, so "A" (0x41) gives "41". The loop
// variable is unsigned because a byte of Cyrillic text could be negative as a plain char and would
// then index before the digit table.
std::string hexOf(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The sid value of a reply's Set-Cookie header; empty when none.
std::string sidOf(const Reply& reply) {
    // The pattern wants lower-case hex digits closed by a semicolon. The cookie a logout sends,
    // "sid=;", matches too with nothing captured, so it also comes back as an empty string.
    std::smatch match;
    std::regex cookie("Set-Cookie: sid=([0-9a-f]*);");
    return std::regex_search(reply.head, match, cookie) ? match[1].str() : "";
}

// Each test gets its own web root and server process. The pages are reduced to a word or a
// ##token##, so a reply's body tells both which page was served and what its token turned into.
struct Login : ::testing::Test {
    WebRoot web;
    // Held by pointer because the pages and the configuration must be on disk before the program
    // starts. Declared after web, it is destroyed first, while the directory it serves still
    // exists.
    std::unique_ptr<RunningWebpanel> server;

    Login() {
        web.put("index.html", "START ##show_errorAuth##");
        web.put("testpass.html", "##testpass##");
        web.put("show_SystemUSPD.html", "USPD");
        web.put("small/show_SystemUSPD.html", "SMALL USPD");
        web.put("write.html", "[##restartKestrova##]");
        web.put("exit.html", "##exitFromWEB##bye");
        web.put("pic/add.png", "PNG");
        // The part after "@" is the access level. Here admin has a hash and level 0, viewer a
        // clear-text password and level 2, and odd a level that is no number.
        web.writeConfig(std::string("admin:\t") + kAdminHash + "@0\nviewer:\tlook@2\nodd:\tplain@abc\n");
        server = std::make_unique<RunningWebpanel>(web, std::vector<std::string>{"-l", "trace.log"});
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

    // The path goes in without its leading slash. An empty sid sends no Cookie header at all, and
    // fromOwnPage adds a Referer built from the same host() as the Host header, which is what lets
    // a writing token through.
    Reply get(const std::string& path, const std::string& sid = "", bool fromOwnPage = false) {
        std::string request = "GET /" + path + " HTTP/1.0\r\nHost: " + host() + "\r\n";
        if (!sid.empty()) request += "Cookie: sid=" + sid + "\r\n";
        if (fromOwnPage) request += "Referer: http://" + host() + "/show_SystemUSPD.html\r\n";
        return Reply(web_testing::exchange(server->port(), request + "\r\n"));
    }

    // The values go into the query as they are, so a caller must encode special characters itself.
    // A sid given here makes the login arrive from a browser that already has a session.
    Reply login(const std::string& user, const std::string& pass, const std::string& sid = "",
                const std::string& interface = "1") {
        return get("testpass.html?UserName=" + user + "&pass=" + pass + "&interface=" + interface + "&", sid);
    }
};

// The body "START " is index.html with its error token replaced by nothing; the requests carry no
// cookie.
TEST_F(Login, EveryPageShowsTheStartPageUntilLoggedInButPicturesAreServed) {
    EXPECT_EQ(get("show_SystemUSPD.html").body, "START ");
    EXPECT_EQ(get("pic/add.png").body, "PNG");
}

TEST_F(Login, AHashedPasswordOpensAnHttpOnlyStrictSession) {
    Reply reply = login("admin", "s3cret");
    // A successful login doesn't answer with the page itself but with a refresh that sends the
    // browser on to it.
    EXPECT_EQ(reply.body, "<META HTTP-EQUIV = \"refresh\" content = \" 1; URL = show_SystemUSPD.html\">");
    std::string sid = sidOf(reply);
    EXPECT_TRUE(std::regex_match(sid, std::regex("[0-9a-f]{32}"))) << reply.head;
    EXPECT_NE(reply.head.find("; Path=/; HttpOnly; SameSite=Strict\r\n"), std::string::npos) << reply.head;
    EXPECT_EQ(get("show_SystemUSPD.html", sid).body, "USPD");
    EXPECT_NE(programLog(web).find("[info]: WebServer. User: admin   Authentication attempt successful \r\n"),
              std::string::npos);
}

// All four users are refused with the same text on the page, so it doesn't reveal whether the name
// exists; only the log tells the reasons apart.
TEST_F(Login, FailedAttemptsShowTheMessageInTheSameReplyAndOpenNoSession) {
    struct Case {
        const char* user;
        const char* pass;
        const char* logLine;
    } cases[] = {
        {"admin", "wrong", "[error]: WebServer. User: admin   Authentication attempt fault \r\n"},
        {"nobody", "s3cret", "[error]: WebServer. User: nobody   Authentication attempt fault. User not found \r\n"},
        {"pathtohtml", "x", "Authentication attempt fault. User not found "},
        // A level that is no number refuses the user rather than giving full rights.
        {"odd", "plain", "[error]: WebServer. User: odd   Authentication attempt fault. Access level is not a number"},
    };
    for (const Case& c : cases) {
        Reply reply = login(c.user, c.pass);
        EXPECT_EQ(reply.body, "START <font color=red>Неправильный логин или пароль!</font>") << c.user;
        EXPECT_EQ(sidOf(reply), "") << c.user;
        EXPECT_NE(programLog(web).find(c.logLine), std::string::npos) << c.user;
        // A second request without a cookie must find the error token empty again, which would
        // fail if the message were kept in state shared between requests.
        EXPECT_EQ(get("show_SystemUSPD.html").body, "START ") << "the message belongs to one reply";
    }
}

TEST_F(Login, AClearTextEntryLogsInWithAWarning) {
    EXPECT_NE(sidOf(login("viewer", "look")), "");
    EXPECT_NE(programLog(web).find("[warning]: WebServer. User: viewer   Password stored in clear text"),
              std::string::npos);
}

// The three requests differ from each other in one point: admin from the server's page passes,
// admin without a Referer is refused, and viewer with the right Referer is refused for its level
// 2.
TEST_F(Login, WritersNeedAWritingLevelAndARequestFromTheServersOwnPage) {
    std::string admin = sidOf(login("admin", "s3cret"));
    std::string viewer = sidOf(login("viewer", "look"));
    // Let through: no init script stands in here, so the restart says it failed.
    EXPECT_EQ(get("write.html", admin, true).body, "[Не удалось перезапустить программы!]");
    EXPECT_EQ(get("write.html", admin, false).body, std::string("[") + kRefused + "]");
    EXPECT_EQ(get("write.html", viewer, true).body, std::string("[") + kRefused + "]");
}

// Levels are followed through three logins of one browser: admin opens at 0, viewer with that
// cookie moves it to 2, and admin with the second cookie stays at 2 instead of returning to 0.
// Each login must pass on the token of the one before, or it would start a fresh session with full
// rights.
TEST_F(Login, ASecondLoginRotatesTheTokenAndKeepsTheMoreRestrictedLevel) {
    std::string first = sidOf(login("admin", "s3cret"));
    std::string second = sidOf(login("viewer", "look", first));
    ASSERT_NE(second, "");
    EXPECT_NE(second, first);
    EXPECT_EQ(get("show_SystemUSPD.html", first).body, "START ") << "the old token is dead";
    EXPECT_EQ(get("write.html", second, true).body, std::string("[") + kRefused + "]");
    std::string third = sidOf(login("admin", "s3cret", second));
    EXPECT_EQ(get("write.html", third, true).body, std::string("[") + kRefused + "]") << "rights never widen";
}

// The choice is made at login and stays with the session: "0" leads to the page under small/,
// while "2" behaves like the default "1".
TEST_F(Login, TheReducedInterfaceComesOnlyFromInterfaceZero) {
    EXPECT_EQ(get("show_SystemUSPD.html", sidOf(login("admin", "s3cret", "", "0"))).body, "SMALL USPD");
    EXPECT_EQ(get("show_SystemUSPD.html", sidOf(login("admin", "s3cret", "", "2"))).body, "USPD");
}

// Two sessions are open at once, so ending one by its cookie can be told from emptying the table.
// The reply's empty value and Max-Age=0 make the browser drop its cookie.
TEST_F(Login, LogoutEndsOnlyItsOwnSessionAndExpiresTheCookie) {
    std::string mine = sidOf(login("admin", "s3cret"));
    std::string other = sidOf(login("viewer", "look"));
    Reply bye = get("exit.html", mine);
    EXPECT_EQ(bye.body, "bye");
    EXPECT_NE(bye.head.find("Set-Cookie: sid=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0\r\n"), std::string::npos);
    EXPECT_EQ(get("show_SystemUSPD.html", mine).body, "START ");
    EXPECT_EQ(get("show_SystemUSPD.html", other).body, "USPD");
}

TEST_F(Login, NoPasswordOrSessionTokenReachesTheLogsInTextOrHex) {
    std::string sid = sidOf(login("admin", "s3cret"));
    login("admin", "Wr0ngPassw0rd");
    get("show_SystemUSPD.html?ModemStr=user%40Modem5ecret&smtp_pass=Mai1Secret&", sid);
    // Both the program's log and the trace file asked for with "-l" are searched, since either
    // could record a request line with its query or cookie.
    std::string logs = programLog(web) + readFile(web.docRoot + "/trace.log");
    for (const std::string& secret : {std::string("s3cret"), std::string("Wr0ngPassw0rd"), sid,
                                      std::string("Modem5ecret"), std::string("Mai1Secret")}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
        EXPECT_EQ(hexOf(logs).find(hexOf(secret)), std::string::npos) << secret;
    }
}

// In the query "+" stands for a space and "%3D" for "=", so the name decodes to an img tag. The
// log keeps its words but loses the angle brackets.
TEST_F(Login, AUserNameWithMarkupReachesTheLogWithoutIt) {
    login("<img+src%3Dx+onerror%3Dalert(1)>", "x");
    std::string log = programLog(web);
    EXPECT_EQ(log.find("<img"), std::string::npos);
    EXPECT_NE(log.find("WebServer. User: img src=x onerror=alert(1)   Authentication attempt"), std::string::npos)
        << log;
}

// Opened at 1,000,000, the session is still valid exactly kIdleSeconds later, and that look-up
// restarts its idle time. The next one comes kIdleSeconds + 1 after it, one second too late.
TEST(SessionTable, ASessionIdleForThirtyMinutesIsGone) {
    testing_support::FakeClock clock(1'000'000);
    SessionTable table;
    LoginState login;
    login.passOk = true;
    login.valueAccess = 0;
    table.open(login);
    // open() has put the new token into login by now. Another cookie stands first so that the
    // look-up has to find sid within the header.
    std::string cookie = "a=b; sid=" + login.sessionToken;
    clock.set(1'000'000 + SessionTable::kIdleSeconds);
    EXPECT_TRUE(table.lookup(cookie).passOk) << "used just in time, which renews it";
    clock.set(1'000'000 + 2 * SessionTable::kIdleSeconds + 1);
    EXPECT_FALSE(table.lookup(cookie).passOk);
}

TEST(SessionTable, AFullTableDropsTheLeastRecentlyUsedSession) {
    testing_support::FakeClock clock(5000);
    SessionTable table;
    std::vector<std::string> tokens;
    for (size_t i = 0; i < SessionTable::kMaxSessions; ++i) {
        // One second between sessions gives each its own time of last use, so which one is oldest
        // is never a tie.
        clock.set(5000 + static_cast<long>(i));
        LoginState login;
        login.passOk = true;
        table.open(login);
        tokens.push_back(login.sessionToken);
    }
    table.lookup("sid=" + tokens[0]);  // the first is now the most recent
    LoginState extra;
    extra.passOk = true;
    // The table is full, so this needs a place. Session 0 was just used, which leaves session 1,
    // last used at 5001, as the oldest and the one to go.
    table.open(extra);
    EXPECT_TRUE(table.lookup("sid=" + tokens[0]).passOk);
    EXPECT_FALSE(table.lookup("sid=" + tokens[1]).passOk);
}

// The host must match in full together with its port: 8081 fails, and so does "8080.evil", which a
// comparison of the beginning alone would accept. A request with neither Origin nor Referer is
// refused, and in the last case a foreign Origin outweighs a matching Referer.
TEST(WriterOrigin, OnlyTheServersOwnHostAndPortMayAskForAWrite) {
    const std::pair<const char*, bool> cases[] = {
        {"Host: 127.0.0.1:8080\r\nReferer: http://127.0.0.1:8080/x.html\r\n", true},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n", true},
        {"Host: 127.0.0.1:8080\r\n", false},
        {"Host: 127.0.0.1:8080\r\nReferer: http://127.0.0.1:8081/x.html\r\n", false},
        {"Host: 127.0.0.1:8080\r\nReferer: http://127.0.0.1:8080.evil/x\r\n", false},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://evil\r\nReferer: http://127.0.0.1:8080/\r\n", false},
    };
    for (const auto& [head, allowed] : cases)
        EXPECT_EQ(sameOrigin(std::string("GET /a.html HTTP/1.0\r\n") + head + "\r\n"), allowed) << head;
}

// Spaces around the number are accepted, but trailing letters are not, so "1x" isn't read as 1.
// The value 99999999999 is all digits yet doesn't fit a 32-bit int, and is refused instead of
// being cut down to some other level.
TEST(LevelText, OnlyAWholeNumberIsALevel) {
    const std::pair<const char*, bool> cases[] = {{"0", true}, {"2", true}, {" 1 ", true}, {"", false},
                                                  {"abc", false}, {"1x", false}, {"99999999999", false}};
    for (const auto& [text, valid] : cases) {
        int level = -7;
        EXPECT_EQ(parseLevel(text, level), valid) << text;
    }
}

}  // namespace
