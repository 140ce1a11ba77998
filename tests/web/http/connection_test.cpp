// One request served in this process by ConnectionReqv over a socket pair,
// from a document root of the test's own.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/connectionreqv.h"
#include "http/server.h"
#include "http/tracelog.h"
#include "loopback.h"
#include "temp_root.h"
#include "web_rig.h"

using testing_support::readFile;
using testing_support::TempDir;
using web_testing::Reply;
using web_testing::serveInProcess;

namespace {

// Every reply forbids being framed by another page.
const char kNoFraming[] = "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n";

std::string header(const char* status, size_t length, const char* type) {
    return std::string("HTTP/1.0 ") + status + "\r\nServer: qorix/1.1\r\nContent-Length: " + std::to_string(length) +
           "\r\nContent-Type: " + type + "\r\n" + kNoFraming + "\r\n";
}

// Answers "testpass" by logging in when the parameter pass is "right", as
// the login does; "who" with the request's parameter idSchet.
class LoginStandIn : public PageGenerator {
public:
    explicit LoginStandIn(LoginState& login) : login_(login) {}
    void setParam(const RequestParams& params) override { params_ = params; }
    std::string replace(const std::string& token) override {
        if (token == "idSchet") return params_.count("idSchet") ? params_.at("idSchet") : "none";
        if (token == "show_errorAuth") return login_.errorAuth ? "wrong password" : "";
        if (token != "testpass") return "";
        if (params_.count("pass") && params_.at("pass") == "right") {
            login_.passOk = true;
            login_.setCookie = "Set-Cookie: sid=0123; Path=/; HttpOnly";
            return "welcome";
        }
        login_.errorAuth = true;
        return "refused";
    }

private:
    LoginState& login_;
    RequestParams params_;
};

struct Connection : ::testing::Test {
    TempDir root;
    char previous[PATH_MAX];

    Connection() {
        EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
        EXPECT_EQ(chdir(root.path().c_str()), 0);
        ConnectionReqv::generatorFactory = [](LoginState& login) { return std::make_unique<LoginStandIn>(login); };
        put("index.html", "start ##show_errorAuth## ##idSchet##");
        put("testpass.html", "login: ##testpass##");
        put("show_Schet.html", "meters");
        put("pic/del.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
        put("small/show_Schet.html", "small meters");
    }
    ~Connection() override {
        EXPECT_EQ(chdir(previous), 0);
        ConnectionReqv::heldReplies = nullptr;
        ConnectionReqv::lookupLogin = [](const std::string&) { return LoginState{}; };
    }
    void put(const std::string& name, const std::string& content) {
        size_t slash = name.rfind('/');
        if (slash != std::string::npos) mkdir(root.file(name.substr(0, slash)).c_str(), 0755);
        testing_support::writeFile(root.file(name), content);
    }
    static void logIn(bool fullInterface = true) {
        ConnectionReqv::lookupLogin = [fullInterface](const std::string& cookie) {
            LoginState state;
            state.passOk = cookie == "sid=0123";
            state.standInterface = fullInterface;
            return state;
        };
    }
};

TEST_F(Connection, SendsAStaticFileWithTheExactHeaderAndWithoutLogin) {
    std::string picture = readFile(root.file("pic/del.png"));
    EXPECT_EQ(serveInProcess("GET /pic/del.png HTTP/1.0\r\n\r\n"), header("200 OK", 10, "image/png") + picture);
}

TEST_F(Connection, RefusesBadRequestsWithFourHundredAndMissingFilesWithFourHundredFour) {
    const std::string badRequest = header("400 Bad request", 15, "text/plain") + "400 Bad request";
    const std::string notFound = header("404 Not found", 13, "text/plain") + "404 Not found";
    const std::pair<const char*, const std::string*> cases[] = {
        {"GET /../etc/passwd HTTP/1.0\r\n\r\n", &badRequest},
        {"GET /a/../b.html HTTP/1.0\r\n\r\n", &badRequest},
        {"GET //etc/x.html HTTP/1.0\r\n\r\n", &badRequest},
        {"GET /pic/logo.PNG HTTP/1.0\r\n\r\n", &badRequest},
        {"POST /show_Schet.html?idSchet=1 HTTP/1.0\r\n\r\n", &badRequest},
        {"DELETE /index.html HTTP/1.0\r\n\r\n", &badRequest},
        {"GET /index.html HTTP/1.0", &badRequest},
        {"GET /readme HTTP/1.0\r\n\r\n", &badRequest},
        {"GET /pic/missing.png HTTP/1.0\r\n\r\n", &notFound},
        {"GET /missing.html HTTP/1.0\r\n\r\n", &notFound},
    };
    for (const auto& [request, reply] : cases) EXPECT_EQ(serveInProcess(request), *reply) << request;
    // A full buffer without a line end.
    EXPECT_EQ(serveInProcess("GET /" + std::string(kRequestBufferSize - 6, 'a')), badRequest);
}

TEST_F(Connection, ASimpleRequestGetsItsReplyWithoutHeader) {
    EXPECT_EQ(serveInProcess("GET /show_Schet.html\r\n"), "start  none");
    EXPECT_EQ(serveInProcess("GET /pic/del.png\r\n"), readFile(root.file("pic/del.png")));
    EXPECT_EQ(serveInProcess("GET /a b.html\r\n"), "400 Bad request");
    EXPECT_EQ(serveInProcess("GET /missing.html\r\n"), "404 Not found");
}

TEST_F(Connection, AClientNotLoggedInGetsTheStartPageForAnyPageWithItsParameters) {
    EXPECT_EQ(serveInProcess("GET / HTTP/1.0\r\n\r\n"), header("200 OK", 11, "text/html") + "start  none");
    EXPECT_EQ(serveInProcess("GET /show_Schet.html HTTP/1.0\r\n\r\n"),
              header("200 OK", 11, "text/html") + "start  none");
    EXPECT_EQ(Reply(serveInProcess("GET /?idSchet=1 HTTP/1.0\r\n\r\n")).body, "start  1");
}

TEST_F(Connection, ALoggedInClientGetsThePageAskedForAndTheReducedOneFromSmall) {
    logIn();
    EXPECT_EQ(Reply(serveInProcess("GET /show_Schet.html HTTP/1.0\r\nCookie: sid=0123\r\n\r\n")).body, "meters");
    EXPECT_EQ(Reply(serveInProcess("GET /show_Schet.html HTTP/1.0\r\nCookie: sid=9\r\n\r\n")).body, "start  none");
    EXPECT_EQ(serveInProcess("GET /missing.html HTTP/1.0\r\nCookie: sid=0123\r\n\r\n"),
              header("404 Not found", 13, "text/plain") + "404 Not found");
    logIn(false);
    EXPECT_EQ(Reply(serveInProcess("GET /show_Schet.html HTTP/1.0\r\nCookie: sid=0123\r\n\r\n")).body,
              "small meters");
    // What small/ has no version of is the full interface's, pictures included.
    EXPECT_EQ(serveInProcess("GET /pic/del.png HTTP/1.0\r\nCookie: sid=0123\r\n\r\n"),
              header("200 OK", 10, "image/png") + readFile(root.file("pic/del.png")));
    EXPECT_EQ(Reply(serveInProcess("GET /index.html HTTP/1.0\r\nCookie: sid=0123\r\n\r\n")).body, "start  none");
    // Nothing else is: neither a file missing from both nor small/ asked for by name.
    for (const char* path : {"missing.html", "small/show_Schet.html", "small/pic/del.png"})
        EXPECT_EQ(serveInProcess(std::string("GET /") + path + " HTTP/1.0\r\nCookie: sid=0123\r\n\r\n"),
                  header("404 Not found", 13, "text/plain") + "404 Not found")
            << path;
}

// Only a file small/ does not hold falls back to the full interface's: one it
// holds but cannot be read is not found, not quietly the full one.
TEST_F(Connection, AReducedFileThatCannotBeReadIsNotAnsweredWithTheFullOne) {
    logIn(false);
    std::filesystem::create_directories(root.file("small/pic"));
    std::filesystem::create_symlink("del.png", root.file("small/pic/del.png"));  // a loop
    EXPECT_EQ(serveInProcess("GET /pic/del.png HTTP/1.0\r\nCookie: sid=0123\r\n\r\n"),
              header("404 Not found", 13, "text/plain") + "404 Not found");
}

TEST_F(Connection, ASuccessfulLoginPageCarriesTheSessionCookieInItsHeader) {
    std::string reply = serveInProcess("GET /testpass.html?UserName=u&pass=right&interface=1&ok=1 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply,
              "HTTP/1.0 200 OK\r\nServer: qorix/1.1\r\nContent-Length: 14\r\nContent-Type: text/html\r\n"
              "Set-Cookie: sid=0123; Path=/; HttpOnly\r\n" +
                  std::string(kNoFraming) + "\r\nlogin: welcome");
}

// The login form posts its fields, so that the password stays out of the
// address and the browser's history.
TEST_F(Connection, ALoginPostedAsAFormTakesItsFieldsFromTheBody) {
    const std::string body = "UserName=u&pass=right&interface=1";
    const std::string head = "POST /testpass.html HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    EXPECT_EQ(Reply(serveInProcess(head + body)).body, "login: welcome");
    EXPECT_EQ(Reply(serveInProcess(head + "UserName=u&pass=wrong&interface=1")).body, "start wrong password none");
    // Only a URL-encoded form is read as one.
    std::string other = head;
    other.replace(other.find("application/x-www-form-urlencoded"), 33, "text/plain");
    EXPECT_EQ(Reply(serveInProcess(other + body)).body, "start wrong password none");
}

TEST_F(Connection, AFailedLoginShowsItsMessageOnTheStartPageOfTheSameReply) {
    Reply reply(serveInProcess("GET /testpass.html?UserName=u&pass=wrong&interface=1&ok=1 HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(reply.body, "start wrong password none");
    EXPECT_EQ(reply.head.find("Set-Cookie"), std::string::npos);
}

TEST_F(Connection, SendsFilesAroundTheChunkSizeWholeAndNothingMore) {
    for (size_t size : {size_t{20240}, size_t{20239}, size_t{20241}, size_t{40480}, size_t{0}}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
        put("pic/big.gif", content);
        EXPECT_EQ(serveInProcess("GET /pic/big.gif HTTP/1.0\r\n\r\n"), header("200 OK", size, "image/gif") + content);
    }
}

TEST_F(Connection, ServesStyleSheetsAsCssAndScriptsAsBinary) {
    put("style.css", "body{}");
    put("x.js", "var a;");
    EXPECT_EQ(serveInProcess("GET /style.css HTTP/1.0\r\n\r\n"), header("200 OK", 6, "text/css") + "body{}");
    EXPECT_EQ(serveInProcess("GET /x.js HTTP/1.0\r\n\r\n"), header("200 OK", 6, "application/octet-stream") + "var a;");
}

TEST_F(Connection, TracesEachStepButNeitherPasswordNorSessionToken) {
    std::string tracePath = root.file("trace.log");
    trace::log_init(tracePath);
    serveInProcess("GET /testpass.html?UserName=u&pass=right&ok=1 HTTP/1.0\r\nCookie: sid=0123\r\n\r\n");
    serveInProcess("POST /testpass.html HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                   "Content-Length: 21\r\n\r\nUserName=u&pass=right");
    serveInProcess("GET //etc/x.html HTTP/1.0\r\n\r\n");
    serveInProcess("GET /missing.png HTTP/1.0\r\n\r\n");
    serveInProcess("GET /index.html\r\n");
    // The reduced interface's paths are traced as asked, also where the full
    // interface's file answers them.
    logIn(false);
    serveInProcess("GET /pic/del.png HTTP/1.0\r\nCookie: sid=0123\r\n\r\n");
    serveInProcess("GET /missing.png HTTP/1.0\r\nCookie: sid=0123\r\n\r\n");
    std::string trace = readFile(tracePath);
    struct stat info {};
    ASSERT_EQ(::stat(tracePath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(trace.find("right"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("0123"), std::string::npos) << trace;
    for (const char* line : {"HTTP request looks like this:\nGET /testpass.html?UserName=u&pass=***&ok=1 HTTP/1.0\r\n",
                             "Sending header: HTTP/1.0 200 OK\r\n", "Done!\n", "HTTP request rejected: found '//'\n",
                             "stat failed for missing.png\n", "HTTP 0.9 detected: cool!\n", "---\n",
                             "Sending file: small/pic/del.png\n", "stat failed for small/missing.png\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

// Takes the replies a turn of the server leaves to be sent from the loop.
struct KeptReplies : HeldReplies {
    Refusal noRoomFor(const Requester&) const override { return {}; }
    Refusal roomInMemoryFor(BuiltPage&) override { return {}; }
    void hold(LeavingReply reply) override { kept.push_back(std::move(reply)); }
    std::vector<LeavingReply> kept;
};

// What fd holds now.
std::string takenAtOnce(int fd) {
    std::string text;
    char bytes[65536];
    ssize_t got;
    while ((got = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) text.append(bytes, static_cast<size_t>(got));
    return text;
}

// What comes on fd until the server's end shuts its side, then fd closed.
std::string takenUntilShut(testing_support::Fd& fd) {
    std::string text;
    char bytes[65536];
    pollfd readable{fd.get(), POLLIN, 0};
    ssize_t got = 1;
    while (got > 0 && poll(&readable, 1, testing_support::kGuardSeconds * 1000) == 1 && (got = recv(fd.get(), bytes, sizeof bytes, 0)) > 0)
        text.append(bytes, static_cast<size_t>(got));
    fd.reset();
    return text;
}

// Served in the server's turn, a reply went to its socket as far as the
// socket took it: a reader who took a page of megabytes as fast as it came
// held every other request for all of it. Here the socket's buffer takes
// the whole reply at once, as such a reader does: the turn hands it no more
// of a file or of a page built whole than a pass of the loop does, 256 kB,
// and the rest, sent from the loop, follows whole.
TEST_F(Connection, TheServersTurnHandsItsSocketNoMoreThanAPassOfTheLoopDoes) {
    const size_t kShareOfAPass = 256 << 10;
    // No reply's bound passes however slowly the test runs.
    testing_support::FakeClock clock(1700000000);
    std::string content(2 << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    put("big.txt", content);
    put("index.html", content);
    KeptReplies held;
    ConnectionReqv::heldReplies = &held;
    for (const std::string path : {"big.txt", "index.html"}) {
        SCOPED_TRACE(path);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        testing_support::Fd client(pair[0]);
        const int room = static_cast<int>(2 * content.size());
        setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        ConnectionReqv(pair[1]).handle_request("GET /" + path + " HTTP/1.0\r\n\r\n", "127.0.0.1", false);
        const std::string atOnce = takenAtOnce(client.get());
        EXPECT_LE(atOnce.size(), kShareOfAPass);
        ASSERT_EQ(held.kept.size(), 1u);
        std::string rest;
        std::thread reading([&] { rest = takenUntilShut(client); });
        LeavingReply& reply = held.kept.front();
        for (pollfd ready{reply.socket(), reply.events(), 0}; !reply.sendAvailable(); ready.events = reply.events())
            poll(&ready, 1, 1000);
        reading.join();
        held.kept.clear();
        EXPECT_TRUE(Reply(atOnce + rest).body == content) << atOnce.size() << " + " << rest.size() << " bytes came";
    }
}

TEST(TraceLog, TimePrefixIsTheDayInTwoPlacesAndTheTime) {
    testing_support::PinnedTimeZone zone("MSK-3");
    testing_support::FakeClock clock(testing_support::localTime(2013, 11, 7, 9, 5, 31));
    EXPECT_EQ(trace::log_time(), " 7 09:05:31 ");
    clock.set(testing_support::localTime(2013, 11, 17, 23, 0, 0));
    EXPECT_EQ(trace::log_time(), "17 23:00:00 ");
}

}  // namespace
