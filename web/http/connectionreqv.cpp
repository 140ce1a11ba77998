#include "http/connectionreqv.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "http/arrivingrequest.h"
#include "http/entitytype.h"
#include "http/floodedwarning.h"
#include "http/sessiontable.h"
#include "http/tracelog.h"

const char OK[] = "200 OK";
const char BAD_REQUEST_MSG[] = "400 Bad request";
const char NOT_FOUND_MSG[] = "404 Not found";
const char SERVICE_UNAVAILABLE_MSG[] = "503 Service unavailable";

namespace {

const char kHtml[] = "text/html";
const char kLoginTemplate[] = "testpass.html";
const char kStartPage[] = "index.html";
const char kReducedPrefix[] = "small/";
// No page of the panel may be shown inside a frame of another page, which
// could lead a logged-in user's click onto one of its buttons.
const char kNoFraming[] = "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n";

void traceEnd(const char* format, const char* text) {
    trace::log(format, text);
    trace::log("---");
}

// A silent client, or one that takes no data, must not hold up the
// sequential server for everyone else.
void limitWaits(int sock) {
    timeval limit{};
    limit.tv_sec = ConnectionReqv::connectionTimeout;
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The reduced interface holds only the files that differ from the full
// interface's; any other file below "small/" is the full interface's own.
// The path has passed every check already, and what it names without the
// prefix lies below the document root too; "small/small/..." still names
// nothing. Only a file that is not there falls back: one small/ holds but
// cannot be read is not answered with the full interface's.
std::string servedFile(const std::string& path) {
    struct stat status {};
    if (path.rfind(kReducedPrefix, 0) != 0 || stat(path.c_str(), &status) == 0 || errno != ENOENT) return path;
    std::string shared = path.substr(sizeof kReducedPrefix - 1);
    return shared.rfind(kReducedPrefix, 0) == 0 ? path : shared;
}

}  // namespace

GeneratorFactory ConnectionReqv::generatorFactory;
std::function<LoginState(const std::string&)> ConnectionReqv::lookupLogin = [](const std::string& cookie) {
    return SessionTable::instance().lookup(cookie);
};
std::function<void(int, const std::string&, std::string)> ConnectionReqv::replyTaker;
int ConnectionReqv::connectionTimeout = 5;
int ConnectionReqv::requestHeadSeconds = 5;

ConnectionReqv::ConnectionReqv(int socket) : sock(socket), parser(ConnectionReqv::generatorFactory) {
    limitWaits(sock);
}

ConnectionReqv::~ConnectionReqv() { closeSocket(); }

void ConnectionReqv::closeSocket() {
    if (sock >= 0 && !unsent_.empty() && replyTaker) {
        replyTaker(sock, client_, std::move(unsent_));
        unsent_.clear();
        sock = -1;
        return;
    }
    if (sock >= 0) close(sock);
    sock = -1;
}

// The time left for the request's head runs from the accept, however the
// client spaces its bytes: a trickling client cannot hold the server.
void ConnectionReqv::handle_request() {
    auto deadline = ArrivingRequest::Clock::now() + std::chrono::seconds(ConnectionReqv::requestHeadSeconds);
    ArrivingRequest request(sock, peerAddress(sock), deadline);
    while (!request.readAvailable()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ArrivingRequest::Clock::now());
        pollfd wanted{sock, POLLIN, 0};
        if (left.count() <= 0 || poll(&wanted, 1, static_cast<int>(left.count())) == 0) break;
    }
    request.releaseSocket();
    handle_request(request.received(), request.client(), !request.ready());
}

void ConnectionReqv::handle_request(const std::string& received, const std::string& client, bool late) {
    if (late) {
        dropLateRequest(client);
        return;
    }
    parser.login() = ConnectionReqv::lookupLogin(cookieHeader(received));
    parser.login().sameOrigin = sameOrigin(received);
    parser.login().foreignPage = fromForeignPage(received);
    parser.login().clientAddress = client;
    client_ = client;
    trace::log("HTTP request looks like this:\n%s", withoutSecrets(received).c_str());

    RequestLine line = checkRequestLine(received);
    simpleRequest = line.simple;
    if (line.simple) trace::log("HTTP 0.9 detected: cool!");
    if (line.post && line.accepted()) trace::log("HTTP POST! ");
    if (!line.accepted()) {
        traceEnd("%s", line.rejection.c_str());
        error_reply(BAD_REQUEST_MSG);
        return;
    }
    if (line.hasQuery) parser.parse_getrequest(line.query);
    // The login form posts its fields, so that the password stays out of the
    // address and the browser's history.
    if (line.post && line.path == kLoginTemplate) parser.parse_formbody(formBody(received));
    serve(line);
}

void ConnectionReqv::dropLateRequest(const std::string& client) {
    trace::log("HTTP request dropped: not complete within %d s", ConnectionReqv::requestHeadSeconds);
    trace::log("---");
    FloodedWarning::write(logfamily::kRequestLate, logfamily::kRequestLate, client, kServerSender,
                          "Request from " + (client.empty() ? std::string("an unknown address") : client) +
                              " not complete within " + std::to_string(ConnectionReqv::requestHeadSeconds) +
                              " s of its connection; connection closed",
                          tools::MSG_WARNING);
    // Nothing of an incomplete head is acted on.
    error_reply(BAD_REQUEST_MSG);
}

void ConnectionReqv::serve(const RequestLine& line) {
    std::string path = line.path;
    if (parser.login().passOk && !parser.login().standInterface) path = kReducedPrefix + path;

    EntityType type(EntityType::extensionOf(path));
    if (!type.is_valid()) {
        traceEnd("HTTP request rejected: %s", type.get_reason().c_str());
        error_reply(BAD_REQUEST_MSG);
        return;
    }
    // The trace names the path as asked, whichever interface's file answers.
    const std::string file = servedFile(path);
    struct stat status {};
    if (stat(file.c_str(), &status) != 0) {
        traceEnd("stat failed for %s", path.c_str());
        error_reply(NOT_FOUND_MSG);
        return;
    }
    if (type.get_type() == kHtml)
        sendPage(path, file);
    else
        sendFile(path, file, type.get_type(), static_cast<long>(status.st_size));
    closeSocket();
    trace::log("Done!");
    trace::log("---");
}

void ConnectionReqv::sendFile(const std::string& path, const std::string& file, const std::string& type,
                              long size) {
    std::unique_ptr<std::FILE, FileCloser> stored(std::fopen(file.c_str(), "rbe"));
    if (!stored) {
        trace::error("fopen failed for %s", path.c_str());
        trace::error("---");
        error_reply(NOT_FOUND_MSG);
        return;
    }
    if (!simpleRequest && !send_reply_header(OK, size, type)) return;
    trace::log("Sending file: %s", path.c_str());
    std::vector<char> chunk(kRequestBufferSize);
    size_t length;
    do {
        length = std::fread(chunk.data(), 1, chunk.size(), stored.get());
        if (length > 0 && !write_all(chunk.data(), length)) {
            trace::log("Connection was closed before tranfer completed.");
            return;
        }
    } while (length == chunk.size());
}

// The login template runs first when asked for; a client that is not logged
// in then gets the start page in place of any page. Only the path as asked
// is the login template: the reduced interface's is parsed as any page.
void ConnectionReqv::sendPage(const std::string& path, const std::string& file) {
    std::string page;
    if (path == kLoginTemplate) page = parser.pars_file(file);
    if (!parser.login().passOk)
        page = parser.pars_file(kStartPage);
    else if (path != kLoginTemplate)
        page = parser.pars_file(file);
    if (!simpleRequest && !send_reply_header(OK, static_cast<long>(page.size()), kHtml)) return;
    write_all(page.data(), page.size());
}

void ConnectionReqv::error_reply(const char* status) {
    size_t length = std::strlen(status);
    if (simpleRequest || send_reply_header(status, static_cast<long>(length), "text/plain"))
        write_all(status, length);
    closeSocket();
}

bool ConnectionReqv::send_reply_header(const char* status, long length, const std::string& type) {
    char header[256];
    std::snprintf(header, sizeof header,
                  "HTTP/1.0 %s\r\nServer: qorix/1.1\r\nContent-Length: %ld\r\nContent-Type: %s\r\n", status, length,
                  type.c_str());
    // The session token stays out of the trace.
    trace::log("Sending header: %s", header);
    std::string text = header;
    const std::string& cookie = parser.login().setCookie;
    if (!cookie.empty()) text += cookie + "\r\n";
    text += kNoFraming;
    text += "\r\n";
    return write_all(text.data(), text.size());
}

// With a reply taker, what the socket does not take at once is kept for it.
bool ConnectionReqv::write_all(const char* data, size_t length) {
    const int flags = MSG_NOSIGNAL | (replyTaker ? MSG_DONTWAIT : 0);
    while (length > 0) {
        if (!unsent_.empty()) {
            unsent_.append(data, length);
            return true;
        }
        ssize_t sent = send(sock, data, length, flags);
        if (sent < 0 && replyTaker && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            unsent_.assign(data, length);
            return true;
        }
        if (sent <= 0) {
            trace::error("write failed");
            return false;
        }
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}
