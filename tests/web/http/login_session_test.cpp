// The login, the sessions and the access levels: Webpanel run as a program
// and spoken to over loopback HTTP, and the session table under a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "dbman_fixture.h"
#include "fixture_support.h"
#include "http/httprequest.h"
#include "http/loginthrottle.h"
#include "http/server.h"
#include "http/sessiontable.h"
#include "http/weblogin.h"
#include "loopback.h"
#include "temp_root.h"
#include "web_rig.h"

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
// The text ##restartKestrova## leaves in write.html when the session's level or the origin of the
// request forbids the write; the page puts brackets around it.
const char kRefused[] = "Нет прав!";

// Two lower-case digits for each byte, high half first, so "s3" gives "7333". The loop variable is
// unsigned because a plain char may be negative for bytes of 0x80 and up, and would then index
// before the digits.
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
    std::smatch match;
    // The star also lets an empty value match, so the expiring cookie of a logout and a reply with
    // no cookie at all both give "". For the tests an empty result therefore means that no session
    // was opened.
    std::regex cookie("Set-Cookie: sid=([0-9a-f]*);");
    return std::regex_search(reply.head, match, cookie) ? match[1].str() : "";
}

// Each test gets a web root and a Webpanel process of its own, so sessions and failure counts held
// by the process do not carry over from one test to the next. The server is declared after web and
// is therefore destroyed before it.
struct Login : ::testing::Test {
    WebRoot web;
    std::unique_ptr<RunningWebpanel> server;
    // The loopback address the requests come from.
    const char* from = "127.0.0.1";

    // The tags between ## are filled in by the server, so the short page bodies show which page
    // was served and what its tag produced. The user file has one line per user: name, tab,
    // password or hash, then @ and the access level. The level of odd is deliberately no number.
    Login() {
        web.put("index.html", "START ##show_errorAuth##");
        web.put("testpass.html", "##testpass##");
        web.put("show_SystemUSPD.html", "USPD");
        web.put("small/show_SystemUSPD.html", "SMALL USPD");
        web.put("write.html", "[##restartKestrova##]");
        web.put("exit.html", "##exitFromWEB##bye");
        web.put("pic/add.png", "PNG");
        web.writeConfig(std::string("admin:\t") + kAdminHash + "@0\nviewer:\tlook@2\nodd:\tplain@abc\n");
        // The option -l names a trace file, which the tests about secrets read back from the
        // document root.
        server = std::make_unique<RunningWebpanel>(web, std::vector<std::string>{"-l", "trace.log"});
    }

    // Host and port together, as the origin checks compare both; the same host on another port
    // counts as foreign.
    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

    // Sends one raw HTTP/1.0 request. The path goes in as given, so callers leave out the leading
    // slash and percent-encode values themselves. With fromOwnPage a Referer of the server's own
    // host and port is added, which a page that writes requires. The client connects from the
    // address in from, under which the throttle counts its failures.
    Reply get(const std::string& path, const std::string& sid = "", bool fromOwnPage = false) {
        std::string request = "GET /" + path + " HTTP/1.0\r\nHost: " + host() + "\r\n";
        if (!sid.empty()) request += "Cookie: sid=" + sid + "\r\n";
        if (fromOwnPage) request += "Referer: http://" + host() + "/show_SystemUSPD.html\r\n";
        return Reply(web_testing::exchange(server->port(), request + "\r\n", testing_support::kGuardSeconds, from));
    }

    // Logs in by query string without Origin or Referer, as a script would. A sid given here is
    // sent as the cookie of an earlier session, which the new login then replaces.
    Reply login(const std::string& user, const std::string& pass, const std::string& sid = "",
                const std::string& interface = "1") {
        return get("testpass.html?UserName=" + user + "&pass=" + pass + "&interface=" + interface + "&", sid);
    }
};

// Adds user0 to user7, enough accounts to fail under several names from one address and to fill
// the session table without any of them passing its own session limit.
struct LoginGuarded : Login {
    LoginGuarded() {
        std::string users = std::string("admin:\t") + kAdminHash + "@0\nviewer:\tlook@2\n";
        for (int i = 0; i < 8; ++i) users += "user" + std::to_string(i) + ":\tpw@2\n";
        // The base constructor has already started the server, so these tests rely on the user
        // file being read after the start.
        web.writeConfig(users);
    }

    // A login as the panel's own form posts it, with extra header lines.
    Reply post(const std::string& user, const std::string& pass, const std::string& headers = "") {
        // The values are not escaped here, so a caller must not pass characters such as & or %
        // that mean something in a form body.
        std::string body = "UserName=" + user + "&pass=" + pass + "&interface=1";
        return Reply(web_testing::exchange(
            server->port(), "POST /testpass.html HTTP/1.0\r\nHost: " + host() + "\r\n" + headers +
                                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body,
            30, from));
    }

    // Looks for the message only up to the number of seconds, because what is left of the lock
    // depends on how long the test took to get here.
    static bool locked(const Reply& reply) {
        return reply.body.find("Вход временно заблокирован после неудачных попыток. Повторите через ") !=
               std::string::npos;
    }
};

// Being let in is proved by the page behind the login: a failed login gives an empty sid, and the
// page request would then return the start page instead of USPD.
TEST_F(LoginGuarded, TheFormPostsItsFieldsAndAScriptMayStillLogInWithGet) {
    std::string own = "Origin: http://" + host() + "\r\nSec-Fetch-Site: same-origin\r\n";
    EXPECT_EQ(get("show_SystemUSPD.html", sidOf(post("admin", "s3cret", own))).body, "USPD");
    EXPECT_EQ(get("show_SystemUSPD.html", sidOf(login("viewer", "look"))).body, "USPD");
}

// A page of another port of the same host must not log the browser in, as a
// reader or as its own user.
TEST_F(LoginGuarded, ALoginSentByAForeignPageIsRefused) {
    // Each header is tried alone and has to be enough by itself. Port 1 differs from the server's
    // port while the host is equal. Browsers send "Origin: null" when they hide the origin, and
    // same-site covers another port of the same host, since a site does not include the port.
    for (const char* headers : {"Origin: http://127.0.0.1:1\r\n", "Referer: http://127.0.0.1:1/attack.html\r\n",
                                "Origin: null\r\n", "Sec-Fetch-Site: same-site\r\n",
                                "Sec-Fetch-Site: cross-site\r\n"}) {
        // The password is right, so only the origin of the request can be the reason for the
        // refusal.
        Reply reply = post("viewer", "look", headers);
        EXPECT_EQ(sidOf(reply), "") << headers;
        EXPECT_EQ(reply.body, "START <font color=red>Вход отклонён: запрос пришёл не со страницы этого УСПД.</font>")
            << headers;
    }
    EXPECT_NE(programLog(web).find(
                  "[error]: WebServer. User: viewer   Authentication attempt refused: the request came from a foreign "
                  "page \r\n"),
              std::string::npos);
}

// A guesser used to lock the user out from everywhere, and its address for
// every user.
TEST_F(LoginGuarded, FiveFailuresLockTheUserOutOnlyFromTheGuessersAddress) {
    from = "127.0.0.2";
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) login("admin", "guess" + std::to_string(i));
    // The loop ended with the failure that sets the lock. The right password is the useful probe
    // now, because a wrong one would open no session with or without a lock.
    Reply refused = login("admin", "s3cret");
    EXPECT_EQ(sidOf(refused), "") << "the right password does not help from there while locked";
    EXPECT_TRUE(locked(refused)) << refused.body;
    EXPECT_NE(sidOf(login("viewer", "look")), "") << "another user from the same address";
    from = "127.0.0.3";
    EXPECT_NE(sidOf(login("admin", "s3cret")), "") << "the same user from another address";
    std::string log = programLog(web);
    // Written once the lock is set, with the address and the first lock length of 60 s.
    EXPECT_NE(log.find("[error]: WebServer. User: admin   Too many failed attempts from address 127.0.0.2: logins of "
                       "this user from there refused for 60 s \r\n"),
              std::string::npos)
        << log;
    // Written for the attempt made during the lock. The search stops before the remaining seconds,
    // which vary with the running time.
    EXPECT_NE(log.find("[error]: WebServer. User: admin   Authentication attempt refused: locked out after failed "
                       "attempts, for "),
              std::string::npos)
        << log;
}

TEST_F(LoginGuarded, AnAddressThatFailsForManyUsersIsLockedForEveryUser) {
    from = "127.0.0.4";
    // Fails for one user fewer than the limit, a different name each time, so no single user comes
    // near a lock of its own. Writing i + 1 on the left avoids subtracting from an unsigned
    // constant.
    for (size_t i = 0; i + 1 < LoginThrottle::kManyUsers; ++i) login("user" + std::to_string(i), "guess");
    EXPECT_NE(sidOf(login("viewer", "look")), "") << "one user fewer locks nothing";
    // A name that is not in the user file counts towards the limit as well. The successful login
    // of viewer just before must not have wiped the failures of the other users from this address.
    login("nobody", "guess");
    // The lock holds even for a user who got in from this very address a moment ago.
    Reply refused = login("viewer", "look");
    EXPECT_EQ(sidOf(refused), "");
    EXPECT_TRUE(locked(refused)) << refused.body;
    from = "127.0.0.5";
    EXPECT_NE(sidOf(login("viewer", "look")), "") << "other addresses are let in";
    std::string log = programLog(web);
    EXPECT_NE(log.find("[error]: WebServer. User: nobody   Failed attempts for " +
                       std::to_string(LoginThrottle::kManyUsers) +
                       " users from address 127.0.0.4: every login from there refused for 60 s \r\n"),
              std::string::npos)
        << log;
}

// 64 logins of one account, or of many, end nobody else's session.
TEST_F(LoginGuarded, LoginsNeverPushOutAnotherUsersSession) {
    // Opened first, so it is the longest unused session of all while admin logs in. A table that
    // simply dropped its oldest session would end this one.
    std::string viewer = sidOf(login("viewer", "look"));
    std::vector<std::string> admin;
    // Admin alone logs in as often as the table has places. From its ninth login on, each one has
    // to end an older session of admin, not that of viewer.
    for (size_t i = 0; i < SessionTable::kMaxSessions; ++i) admin.push_back(sidOf(login("admin", "s3cret")));
    EXPECT_EQ(get("show_SystemUSPD.html", viewer).body, "USPD");
    EXPECT_EQ(get("show_SystemUSPD.html", admin.back()).body, "USPD");
    // Which of those opened in the same second went is the table's affair.
    size_t live = 0;
    for (const std::string& sid : admin) live += get("show_SystemUSPD.html", sid).body == "USPD" ? 1 : 0;
    EXPECT_EQ(live, SessionTable::kMaxSessionsPerUser) << "the user's own sessions went";

    // 8 admin and 1 viewer session; 55 more of other users fill the table.
    for (size_t i = 0; i < SessionTable::kMaxSessions - SessionTable::kMaxSessionsPerUser - 1; ++i)
        ASSERT_NE(sidOf(login("user" + std::to_string(i / SessionTable::kMaxSessionsPerUser), "pw")), "") << i;
    // The loop above divides its index by 8: user0 to user5 get eight sessions each and user6 the
    // remaining seven, 55 in all. With the 9 from before that makes 64. user7 has no session of
    // its own that could make room, so its login is refused although the password is right.
    Reply refused = login("user7", "pw");
    EXPECT_EQ(sidOf(refused), "");
    EXPECT_EQ(refused.body, "START <font color=red>Вход отклонён: открыто слишком много сеансов. Повторите позже.</font>");
    EXPECT_EQ(get("show_SystemUSPD.html", viewer).body, "USPD");
    EXPECT_NE(programLog(web).find("Authentication attempt refused: the session table is full "), std::string::npos);
}

// Without a session the request is answered with index.html, whose error tag is empty as no login
// has failed. Pictures under pic/ need no session.
TEST_F(Login, EveryPageShowsTheStartPageUntilLoggedInButPicturesAreServed) {
    EXPECT_EQ(get("show_SystemUSPD.html").body, "START ");
    EXPECT_EQ(get("pic/add.png").body, "PNG");
}

TEST_F(Login, AHashedPasswordOpensAnHttpOnlyStrictSession) {
    Reply reply = login("admin", "s3cret");
    // A successful login answers with a page that sends the browser on to the first real page
    // after one second; the cookie travels in the head of the same reply.
    EXPECT_EQ(reply.body, "<META HTTP-EQUIV = \"refresh\" content = \" 1; URL = show_SystemUSPD.html\">");
    std::string sid = sidOf(reply);
    // The match covers the whole value: exactly 32 hexadecimal digits, room for 128 bits.
    EXPECT_TRUE(std::regex_match(sid, std::regex("[0-9a-f]{32}"))) << reply.head;
    // HttpOnly keeps the token from scripts in the page, and SameSite=Strict keeps the browser
    // from sending it with requests started by another site.
    EXPECT_NE(reply.head.find("; Path=/; HttpOnly; SameSite=Strict\r\n"), std::string::npos) << reply.head;
    EXPECT_EQ(get("show_SystemUSPD.html", sid).body, "USPD");
    EXPECT_NE(programLog(web).find("[info]: WebServer. User: admin   Authentication attempt successful \r\n"),
              std::string::npos);
}

TEST_F(Login, FailedAttemptsShowTheMessageInTheSameReplyAndOpenNoSession) {
    // The visitor sees one text for a wrong password, an unknown name and an unusable level, so
    // the page does not tell which names exist; only the log names the cause. Every case fails
    // under another name from one address, so further cases can run into the lock for kManyUsers
    // failing users and get its message instead.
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
        EXPECT_EQ(get("show_SystemUSPD.html").body, "START ") << "the message belongs to one reply";
    }
}

// An entry that does not hold a hash is still accepted, and the log asks for attention with a
// warning rather than an error.
TEST_F(Login, AClearTextEntryLogsInWithAWarning) {
    EXPECT_NE(sidOf(login("viewer", "look")), "");
    EXPECT_NE(programLog(web).find("[warning]: WebServer. User: viewer   Password stored in clear text"),
              std::string::npos);
}

// Starts from a request that meets both conditions and then drops one at a time: first the Referer
// with admin at level 0, then the level with viewer at 2. Either one missing gives the same
// refusal.
TEST_F(Login, WritersNeedAWritingLevelAndARequestFromTheServersOwnPage) {
    std::string admin = sidOf(login("admin", "s3cret"));
    std::string viewer = sidOf(login("viewer", "look"));
    // Let through: no init script stands in here, so the restart says it failed.
    EXPECT_EQ(get("write.html", admin, true).body, "[Не удалось перезапустить программы!]");
    EXPECT_EQ(get("write.html", admin, false).body, std::string("[") + kRefused + "]");
    EXPECT_EQ(get("write.html", viewer, true).body, std::string("[") + kRefused + "]");
}

TEST_F(Login, ASecondLoginRotatesTheTokenAndKeepsTheMoreRestrictedLevel) {
    std::string first = sidOf(login("admin", "s3cret"));
    // Sends the admin token along with the login of viewer. That ties the two logins together: the
    // old token ends and the new session takes the stricter of the levels 0 and 2.
    std::string second = sidOf(login("viewer", "look", first));
    ASSERT_NE(second, "");
    EXPECT_NE(second, first);
    EXPECT_EQ(get("show_SystemUSPD.html", first).body, "START ") << "the old token is dead";
    EXPECT_EQ(get("write.html", second, true).body, std::string("[") + kRefused + "]");
    // Admin's own level is 0, but the cookie carries on the session that was lowered to 2, so the
    // write stays refused. A login without the cookie, as in the other tests, starts from the
    // user's own level.
    std::string third = sidOf(login("admin", "s3cret", second));
    EXPECT_EQ(get("write.html", third, true).body, std::string("[") + kRefused + "]") << "rights never widen";
}

// Only the exact value 0 selects the page under small/; an unexpected value such as 2 falls back
// to the full interface.
TEST_F(Login, TheReducedInterfaceComesOnlyFromInterfaceZero) {
    EXPECT_EQ(get("show_SystemUSPD.html", sidOf(login("admin", "s3cret", "", "0"))).body, "SMALL USPD");
    EXPECT_EQ(get("show_SystemUSPD.html", sidOf(login("admin", "s3cret", "", "2"))).body, "USPD");
}

TEST_F(Login, LogoutEndsOnlyItsOwnSessionAndExpiresTheCookie) {
    std::string mine = sidOf(login("admin", "s3cret"));
    std::string other = sidOf(login("viewer", "look"));
    // Max-Age=0 makes the browser drop its cookie, but a client may keep the token. So the old
    // token is sent once more below and has to be dead on the server too, while the other user's
    // session goes on.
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
    // Both places are searched: the program log and the trace that -l switched on. The values
    // looked for include a password that failed, the session token and two fields of an ordinary
    // page request.
    std::string logs = programLog(web) + readFile(web.docRoot + "/trace.log");
    // Modem5ecret is the part of ModemStr that follows the encoded @, so it is found whether the
    // value was written decoded or as it arrived.
    for (const std::string& secret : {std::string("s3cret"), std::string("Wr0ngPassw0rd"), sid,
                                      std::string("Modem5ecret"), std::string("Mai1Secret")}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
        EXPECT_EQ(hexOf(logs).find(hexOf(secret)), std::string::npos) << secret;
    }
}

// A client that does not percent-encode sends ";", blanks and CR inside a
// value; the server reads the value up to "&" (a cookie's up to ";"), and the
// trace once showed what followed them.
TEST_F(Login, APasswordReachesTheTraceNeitherWholeNorInPart) {
    // Builds the request by hand so that the semicolon, blank or carriage return in the body is
    // sent as it is, with a Content-Length that counts these bytes.
    auto posted = [this](const std::string& body) {
        return "POST /testpass.html HTTP/1.0\r\nHost: " + host() +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // Each case has a tail of its own, so a hit in the trace tells which request leaked. The tail
    // follows the character at which a careless mask would stop: with "pass=ab;Tail1x&" a mask
    // ending at the semicolon would leave Tail1x readable. The cases cover the form body, the
    // query and the cookie.
    const std::pair<std::string, const char*> cases[] = {
        {posted("UserName=admin&pass=ab;Tail1x&interface=1"), "Tail1x"},
        {posted("UserName=admin&pass=ab Tail2x&interface=1"), "Tail2x"},
        {posted("UserName=admin&interface=1&pass=ab\rTail3x"), "Tail3x"},
        {"GET /testpass.html?UserName=admin&pass=ab;Tail4x&interface=1& HTTP/1.0\r\n\r\n", "Tail4x"},
        {"GET /testpass.html?UserName=admin&pass=ab Tail5x&interface=1& HTTP/1.0\r\n\r\n", "Tail5x"},
        {"GET /show_SystemUSPD.html HTTP/1.0\r\nCookie: sid=ab Tail6x; a=1\r\n\r\n", "Tail6x"},
    };
    for (const auto& [request, secret] : cases) web_testing::exchange(server->port(), request);
    std::string trace = readFile(web.docRoot + "/trace.log");
    // Shows that the trace was written and that the mask was applied up to the &. Without this
    // check an empty trace would pass the searches below.
    EXPECT_NE(trace.find("pass=***&interface=1"), std::string::npos) << trace;
    for (const auto& [request, secret] : cases) EXPECT_EQ(trace.find(secret), std::string::npos) << request;
}

TEST_F(Login, AUserNameWithMarkupReachesTheLogWithoutIt) {
    // The plus signs arrive as blanks and %3D as an equals sign. The log drops the angle brackets
    // and keeps the rest, 26 characters, which is below the cut at 40.
    login("<img+src%3Dx+onerror%3Dalert(1)>", "x");
    std::string log = programLog(web);
    EXPECT_EQ(log.find("<img"), std::string::npos);
    EXPECT_NE(log.find("WebServer. User: img src=x onerror=alert(1)   Authentication attempt"), std::string::npos)
        << log;
}

// Request values reach log lines decoded; no control character of theirs
// may start a line of its own, rewrite the terminal a log is read on, or
// hide in the file.
TEST_F(Login, NoControlCharacterOfARequestReachesTheProgramLog) {
    web.put("dns.html", "[##setNewDNS##]");
    // Logs in before the loop, because the failing names there all come from this one address and
    // could lock it for every login. The open session is not touched by that.
    std::string admin = sidOf(login("admin", "s3cret"));
    const std::pair<const char*, const char*> cases[] = {
        {"%0A", "line feed"}, {"%0D", "carriage return"}, {"%09", "tab"}, {"%1B%5B2J", "escape"}, {"%7F", "delete"},
    };
    for (const auto& [escaped, name] : cases) {
        // The escape stays encoded in the request, so the control character first appears when the
        // server decodes the value.
        std::string value = std::string("1.2.3.4") + escaped + "forged";
        EXPECT_EQ(get("dns.html?dns=" + value + "&", admin, true).body, "[error]") << name;
        login(std::string("ad") + escaped + "min", "x");
    }
    std::string log = programLog(web);
    for (size_t at = 0; at < log.size(); ++at) {
        // The value has to be unsigned: std::iscntrl is defined only for the range of unsigned
        // char and EOF, and bytes of UTF-8 text may be negative as plain char.
        unsigned char c = static_cast<unsigned char>(log[at]);
        // The one control sequence allowed is the pair \r\n. Each half is accepted only next to
        // the other, so a lone \r or \n taken from a request fails. At the last byte compare sees
        // a shorter string and is unequal, and at > 0 guards the look back.
        bool lineEnd = (c == '\r' && log.compare(at, 2, "\r\n") == 0) || (c == '\n' && at > 0 && log[at - 1] == '\r');
        EXPECT_TRUE(!std::iscntrl(c) || lineEnd) << "byte " << int(c) << " at " << at << " of\n" << log;
    }
    // In the DNS value a control character turns into a blank, so the escape sequence leaves a
    // harmless "[2J". In the user name it is dropped and the log shows admin, yet with "User not
    // found": the name was looked up with the character still in it.
    for (const char* line : {"Save DNS attempt fault. New DNS: 1.2.3.4 forged.\r\n",
                             "Save DNS attempt fault. New DNS: 1.2.3.4 [2Jforged.\r\n",
                             "WebServer. User: admin   Authentication attempt fault. User not found \r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(SessionTable, ASessionIdleForThirtyMinutesIsGone) {
    testing_support::FakeClock clock(1'000'000);
    SessionTable table;
    LoginState login;
    login.passOk = true;
    login.valueAccess = 0;
    table.open(login);
    // Another cookie stands in front, so the lookup has to find sid anywhere in the header value.
    std::string cookie = "a=b; sid=" + login.sessionToken;
    clock.set(1'000'000 + SessionTable::kIdleSeconds);
    EXPECT_TRUE(table.lookup(cookie).passOk) << "used just in time, which renews it";
    // Idle time counts from the last use, not from the login. The lookup above came after exactly
    // kIdleSeconds, still valid, and started the time again; now kIdleSeconds + 1 have passed
    // since then.
    clock.set(1'000'000 + 2 * SessionTable::kIdleSeconds + 1);
    EXPECT_FALSE(table.lookup(cookie).passOk);
}

// A session of user opened in table; its token.
std::string openSession(SessionTable& table, const std::string& user) {
    LoginState login;
    login.passOk = true;
    login.userName = user;
    // open reports whether there was room and writes the token into its argument, so the token is
    // read only after the call. A refused login gives "".
    return table.open(login) ? login.sessionToken : "";
}

TEST(SessionTable, AUsersNinthLoginEndsOnlyThatUsersLeastRecentlyUsedSession) {
    testing_support::FakeClock clock(5000);
    SessionTable table;
    // Opened at 5000, before any admin session, so it would be the first to go if the limit looked
    // at all users together.
    std::string other = openSession(table, "viewer");
    std::vector<std::string> admin;
    for (size_t i = 0; i < SessionTable::kMaxSessionsPerUser; ++i) {
        // One second between logins makes the order of use unambiguous: admin[0] is from 5001,
        // admin[1] from 5002 and admin[7] from 5008.
        clock.set(5001 + static_cast<long>(i));
        admin.push_back(openSession(table, "admin"));
    }
    // The lookup at 5008 counts as use and moves admin[0] behind the others, which leaves admin[1]
    // with the oldest time, 5002. That one has to go at the ninth login.
    table.lookup("sid=" + admin[0]);  // the first is now the most recent
    EXPECT_NE(openSession(table, "admin"), "");
    EXPECT_TRUE(table.lookup("sid=" + admin[0]).passOk);
    EXPECT_FALSE(table.lookup("sid=" + admin[1]).passOk);
    EXPECT_TRUE(table.lookup("sid=" + other).passOk) << "another user's session is never ended for it";
}

TEST(SessionTable, AFullTableRefusesANewLoginAndEndsNoSession) {
    testing_support::FakeClock clock(5000);
    SessionTable table;
    std::vector<std::string> tokens;
    // Spread over eight names, the 64 sessions give each user exactly its limit of 8, so filling
    // the table does not end a session on the way.
    for (size_t i = 0; i < SessionTable::kMaxSessions; ++i)
        tokens.push_back(openSession(table, "user" + std::to_string(i % 8)));
    // A user without a session, so there is none of its own to end in exchange.
    LoginState late;
    late.passOk = true;
    late.userName = "late";
    EXPECT_FALSE(table.open(late));
    EXPECT_EQ(late.setCookie, "");
    for (const std::string& token : tokens) EXPECT_TRUE(table.lookup("sid=" + token).passOk);
    // Expired sessions make room again.
    clock.set(5000 + SessionTable::kIdleSeconds + 1);
    // The same state that was refused is opened now. Every session was last used at 5000 and has
    // been idle one second too long.
    EXPECT_TRUE(table.open(late));
}

TEST(LoginThrottle, LocksOnlyTheUserFromTheFailingAddressForAMinuteThenLongerAndASuccessClears) {
    testing_support::FakeClock clock(1'000'000);
    // A throttle of its own rather than LoginThrottle::instance(), so the counts start from
    // nothing.
    LoginThrottle throttle;
    // Counts from 1 and so stops one failure short of the limit; the next failure is the one that
    // locks.
    for (int i = 1; i < LoginThrottle::kFreeFailures; ++i)
        EXPECT_EQ(throttle.failed("admin", "10.0.0.1", true).user, 0) << i;
    EXPECT_EQ(throttle.lockedFor("admin", "10.0.0.1", true), 0);
    EXPECT_EQ(throttle.failed("admin", "10.0.0.1", true).user, 60);
    EXPECT_EQ(throttle.lockedFor("admin", "10.0.0.1", true), 60);
    EXPECT_EQ(throttle.lockedFor("admin", "10.0.0.9", true), 0) << "the user from elsewhere";
    EXPECT_EQ(throttle.lockedFor("viewer", "10.0.0.1", true), 0) << "another user from there";
    // The lock runs from the failure that set it: after 59 of 60 seconds 1 is left, and at exactly
    // 60 the user is free again.
    clock.set(1'000'000 + 59);
    EXPECT_EQ(throttle.lockedFor("admin", "10.0.0.1", true), 1);
    clock.set(1'000'000 + 60);
    EXPECT_EQ(throttle.lockedFor("admin", "10.0.0.1", true), 0);
    // The end of a lock does not reset the count. One more failure is enough to lock again, now
    // for 120 s, without a new round of free attempts.
    EXPECT_EQ(throttle.failed("admin", "10.0.0.1", true).user, 120) << "the next failure locks for longer";
    clock.set(1'000'000 + 60 + 120);
    // Moved past the second lock, then a success. The following failure counts as the first one
    // and sets no lock.
    throttle.succeeded("admin", "10.0.0.1");
    EXPECT_EQ(throttle.failed("admin", "10.0.0.1", true).user, 0) << "a success starts the count again";
}

TEST(LoginThrottle, TheLockGrowsToFifteenMinutesAtMost) {
    testing_support::FakeClock clock(1'000'000);
    LoginThrottle throttle;
    long lock = 0;
    // The clock stands still, so every call adds to the count even while a lock is running. The
    // lengths go 60, 120, 240 and 480, and the next doubling, 960, is cut to 900. Forty failures
    // also show that the cap holds long after it is reached, where unchecked doubling would
    // outgrow 32 bits.
    for (int i = 0; i < 40; ++i) lock = throttle.failed("admin", "10.0.0.1", true).user;
    EXPECT_EQ(lock, 15 * 60);
    EXPECT_EQ(throttle.lockedFor("admin", "10.0.0.1", true), 15 * 60);
}

// Failures once stayed counted as long as one more came within the hour.
TEST(LoginThrottle, FailuresAreForgottenAfterAQuietHour) {
    // The border itself belongs to forgetting: one second less than kQuietSeconds keeps the
    // earlier failures, exactly kQuietSeconds drops them.
    const std::pair<long, bool> cases[] = {{LoginThrottle::kQuietSeconds - 1, true},
                                           {LoginThrottle::kQuietSeconds, false},
                                           {3 * LoginThrottle::kQuietSeconds, false}};
    for (const auto& [quiet, lockedAfter] : cases) {
        testing_support::FakeClock clock(1'000'000);
        LoginThrottle throttle;
        // Stops one failure short of a lock, so the single failure after the pause shows whether
        // the earlier ones still count.
        for (int i = 1; i < LoginThrottle::kFreeFailures; ++i) throttle.failed("admin", "10.0.0.1", true);
        clock.set(1'000'000 + quiet);
        EXPECT_EQ(throttle.failed("admin", "10.0.0.1", true).user > 0, lockedAfter) << quiet;
    }
}

TEST(LoginThrottle, AnAddressFailingForManyUsersIsLockedForEveryUserThenForgotten) {
    testing_support::FakeClock clock(1'000'000);
    LoginThrottle throttle;
    for (size_t i = 0; i + 1 < LoginThrottle::kManyUsers; ++i)
        EXPECT_EQ(throttle.failed("user" + std::to_string(i), "10.0.0.1", false).address, 0) << i;
    EXPECT_EQ(throttle.lockedFor("viewer", "10.0.0.1", true), 0);
    // One failure can set two locks, and the result carries both. Here the address reaches its
    // limit of different users, while nobody has failed just once and gets no lock of its own.
    LoginThrottle::Locks locks = throttle.failed("nobody", "10.0.0.1", false);
    EXPECT_EQ(locks.address, 60);
    EXPECT_EQ(locks.usersFailed, LoginThrottle::kManyUsers);
    EXPECT_EQ(locks.user, 0);
    EXPECT_EQ(throttle.lockedFor("viewer", "10.0.0.1", true), 60);
    EXPECT_EQ(throttle.lockedFor("viewer", "10.0.0.2", true), 0);
    // As with a single user, the count outlives the lock: a further name doubles the address lock
    // to 120 s.
    clock.set(1'000'000 + 60);
    EXPECT_EQ(throttle.failed("another", "10.0.0.1", false).address, 120) << "each further user locks for longer";
    // kQuietSeconds after the last failure the list of failed users is gone, so user0 is the first
    // of a new count.
    clock.set(1'000'000 + 60 + LoginThrottle::kQuietSeconds);
    EXPECT_EQ(throttle.failed("user0", "10.0.0.1", false).address, 0) << "a quiet hour forgets the users";
}

// Guessing under ever new names from ever new addresses fills the table;
// what it drops first holds no lock.
TEST(LoginThrottle, AFullTableKeepsItsLocks) {
    testing_support::FakeClock clock(1'000'000);
    LoginThrottle throttle;
    for (int i = 0; i < LoginThrottle::kFreeFailures; ++i) throttle.failed("admin", "10.0.0.1", true);
    for (size_t i = 0; i < 2 * LoginThrottle::kMaxEntries; ++i) {
        // The lock of admin lasts 60 s, so the flood has to end sooner for the check below to mean
        // anything. The last failure comes at second 1 + (2 * kMaxEntries - 1) / 64, which stays
        // under 60 for a kMaxEntries of up to 1888; a larger table needs more failures per second
        // here.
        clock.set(1'000'000 + 1 + static_cast<long>(i / 64));
        throttle.failed("name" + std::to_string(i), "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                        false);
    }
    EXPECT_GT(throttle.lockedFor("admin", "10.0.0.1", true), 0);
}

// The guesser of the old lock-out kept a named writer out for good with one
// wrong guess an hour, once eleven had locked the user for an hour.
TEST(LoginAttempt, AGuessAnHourKeepsTheWriterOutNeitherFromElsewhereNorFromTheGuessersAddress) {
    const long start = 1'000'000;
    testing_support::FakeClock clock(start);
    testing_support::TempRoot root;
    Server::pathconfWebpanel = root.makeDir("/etc/Kestrova") + "/Webpanel.conf";
    testing_support::writeFile(Server::pathconfWebpanel, "writer:\tright@0\n");
    root.makeDir("/var/sd/log");
    // Each call starts from a fresh state, like a request without a session, so only the throttle
    // remembers earlier attempts.
    auto attempt = [&](const char* address, const char* pass) {
        LoginState state;
        state.clientAddress = address;
        loginAttempt(state, {{"UserName", "writer"}, {"pass", pass}});
        return state;
    };
    // Eleven failures, each after the lock of the one before has lapsed.
    long now = start;
    for (int i = 0; i < 11; ++i) {
        // A step of 1000 s is longer than the longest lock of 900 s, so each guess is checked, and
        // shorter than the quiet hour, so the failures add up. After the eleventh the lock is at
        // its longest.
        clock.set(now += 1000);
        EXPECT_TRUE(attempt("10.0.0.66", "guess").refusal.empty()) << "checked, not refused as locked: " << i;
    }
    EXPECT_TRUE(attempt("10.0.0.1", "right").passOk) << "from elsewhere while the guesser is locked out";
    EXPECT_FALSE(attempt("10.0.0.66", "right").passOk) << "the guesser's address is locked";
    for (int hour = 1; hour <= 24; ++hour) {
        // An hour after the last failure the count is forgotten, so this guess is a first failure
        // and sets no lock. The right password therefore works a minute later even from the
        // guesser's address.
        clock.set(now += 3600);
        EXPECT_TRUE(attempt("10.0.0.66", "guess").errorAuth);
        clock.set(now + 60);
        EXPECT_TRUE(attempt("10.0.0.1", "right").passOk) << "from elsewhere, hour " << hour;
        EXPECT_TRUE(attempt("10.0.0.66", "right").passOk) << "from the guesser's address, hour " << hour;
    }
}

// A failed login used to pause the whole sequential server.
TEST(LoginAttempt, AFailureIsAnsweredWithoutAPause) {
    testing_support::FakeClock clock(1'000'000);
    testing_support::TempRoot root;
    Server::pathconfWebpanel = root.makeDir("/etc/Kestrova") + "/Webpanel.conf";
    testing_support::writeFile(Server::pathconfWebpanel, "viewer:\tlook@2\n");
    root.makeDir("/var/sd/log");
    // Twice the free failures, so the loop covers both kinds of refusal: passwords checked and
    // found wrong, and attempts turned away by the lock. Both set errorAuth.
    for (int i = 0; i < 2 * LoginThrottle::kFreeFailures; ++i) {
        LoginState state;
        state.clientAddress = "10.0.0.1";
        loginAttempt(state, {{"UserName", "viewer"}, {"pass", "guess"}});
        EXPECT_TRUE(state.errorAuth);
    }
    // The fake clock adds up the sleeps asked of it, so a pause would show here without slowing
    // the test.
    EXPECT_EQ(clock.totalSleptMs(), 0);
}

TEST(ForeignPage, ALoginMayComeFromThePanelItselfOrFromAScriptButNotFromAnotherPage) {
    // A request that says nothing about its origin passes, as scripts send none of these headers.
    // "Sec-Fetch-Site: none" is what a browser sends when the user opened the address directly.
    // One header that points elsewhere is enough to refuse.
    const std::pair<const char*, bool> cases[] = {
        {"Host: 127.0.0.1:8080\r\n", false},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\nSec-Fetch-Site: same-origin\r\n", false},
        {"Host: 127.0.0.1:8080\r\nReferer: http://127.0.0.1:8080/index.html\r\n", false},
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: none\r\n", false},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8081\r\n", true},
        {"Host: 127.0.0.1:8080\r\nOrigin: null\r\n", true},
        {"Host: 127.0.0.1:8080\r\nReferer: http://127.0.0.1:8081/\r\n", true},
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\n", true},
    };
    for (const auto& [head, foreign] : cases)
        EXPECT_EQ(fromForeignPage(std::string("GET /testpass.html HTTP/1.0\r\n") + head + "\r\n"), foreign) << head;
}

TEST(WriterOrigin, OnlyTheServersOwnHostAndPortMayAskForAWrite) {
    // Stricter than the check for logins: a request with neither Origin nor Referer is refused.
    // The name ending in .evil begins with the right host and port, so a comparison of the
    // beginning alone would let it in. In the last case a foreign Origin decides although the
    // Referer fits.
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

TEST(LevelText, OnlyAWholeNumberIsALevel) {
    // Blanks around the number are accepted, anything else after it is not, and eleven nines do
    // not fit a 32-bit int. A refused text keeps its user from logging in, as the user odd shows.
    const std::pair<const char*, bool> cases[] = {{"0", true}, {"2", true}, {" 1 ", true}, {"", false},
                                                  {"abc", false}, {"1x", false}, {"99999999999", false}};
    for (const auto& [text, valid] : cases) {
        int level = -7;
        EXPECT_EQ(parseLevel(text, level), valid) << text;
    }
}

// Time runs 1200 times faster for the server: its locks of up to fifteen
// minutes lapse within a second, while the guesser keeps coming back.
TEST(LoginLockOut, ALockNeverOutlastsFifteenMinutesHoweverOftenTheGuesserComesBack) {
    WebRoot web;
    web.put("index.html", "START ##show_errorAuth##");
    web.put("testpass.html", "##testpass##");
    web.writeConfig("viewer:\tlook@2\n");
    // At this speed the longest lock of 900 s takes 0.75 s of real time.
    RunningWebpanel server(web, {}, web_testing::kHurriedWebpanel, {{"KESTROVA_TEST_SPEEDUP", "1200"}});
    // The fifth checked failure sets the first lock of 60 s and the ninth the first of 900 s, so
    // the tenth shows that the length stays there.
    const int kCounted = 10;
    int counted = 0;
    // Measured on the test's own clock, which is not hurried, so a server that stops checking
    // passwords ends the loop after two real minutes instead of hanging the test.
    auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (counted < kCounted && std::chrono::steady_clock::now() < guard) {
        Reply reply(web_testing::exchange(
            server.port(), "GET /testpass.html?UserName=viewer&pass=guess&interface=1& HTTP/1.0\r\n\r\n", 30,
            "127.0.0.6"));
        // Only this text means that the password was checked and the failure counted. A locked
        // attempt is answered with another message and does not bring the loop closer to its end.
        if (reply.body.find("Неправильный логин или пароль!") != std::string::npos)
            ++counted;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // locked: ask again soon
    }
    ASSERT_EQ(counted, kCounted);
    std::string log = programLog(web);
    // Matches the lines written when a lock is set. Those for attempts refused during a lock read
    // "refused: locked out" and are not picked up, so the remaining seconds do not mix with the
    // lock lengths.
    std::regex lockLine("refused for ([0-9]+) s ");
    long longest = 0;
    for (auto match = std::sregex_iterator(log.begin(), log.end(), lockLine); match != std::sregex_iterator(); ++match)
        longest = std::max(longest, std::stol((*match)[1].str()));
    // Equality checks both sides: no lock was longer than 900 s, and the longest one was in fact
    // reached.
    EXPECT_EQ(longest, 15 * 60) << log;
}

}  // namespace
