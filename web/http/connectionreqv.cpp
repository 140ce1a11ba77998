#include "http/connectionreqv.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "clock/clock.h"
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

const char kPageType[] = "text/html";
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

// What a client turned away sent beyond what was read, read away this much
// at most before its socket is closed.
const size_t kReadAwayAtClose = 64 << 10;

// Closed with unread input, the kernel resets the connection, and the client
// may lose the answer it was sent.
void readAwayWhatCame(int sock) {
    char dropped[4096];
    for (size_t drained = 0; drained < kReadAwayAtClose;) {
        ssize_t got = recv(sock, dropped, sizeof dropped, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        drained += static_cast<size_t>(got);
    }
}

}  // namespace

GeneratorFactory ConnectionReqv::generatorFactory;
std::function<LoginState(const std::string&)> ConnectionReqv::lookupLogin = [](const std::string& cookie) {
    return SessionTable::instance().lookup(cookie);
};
HeldReplies* ConnectionReqv::heldReplies = nullptr;
int ConnectionReqv::connectionTimeout = 5;
int ConnectionReqv::requestHeadSeconds = 5;

ConnectionReqv::ConnectionReqv(int socket) : sock(socket), parser(ConnectionReqv::generatorFactory) {
    limitWaits(sock);
}

ConnectionReqv::~ConnectionReqv() { closeSocket(); }

// Every reply the listener serves ends as a held one, however much of it
// the socket took at once: it is done with only when the client has it.
void ConnectionReqv::closeSocket() {
    if (sock >= 0 && heldReplies && !closeAtOnce_) {
        heldReplies->hold(LeavingReply(sock, requester_, std::exchange(unsent_, UnsentReply()), tools::elapsedMs()));
        sock = -1;
        return;
    }
    if (sock >= 0 && closeAtOnce_) readAwayWhatCame(sock);
    if (sock >= 0) close(sock);
    sock = -1;
}

// The time left for the request's head runs from the accept, however the
// client spaces its bytes: a trickling client cannot hold the server.
void ConnectionReqv::handle_request() {
    const long long accepted = tools::elapsedMs();
    const long long deadline = accepted + ConnectionReqv::requestHeadSeconds * 1000LL;
    ArrivingRequest request(sock, peerAddress(sock), accepted, deadline);
    while (!request.readAvailable()) {
        long long left = deadline - tools::elapsedMs();
        pollfd wanted{sock, POLLIN, 0};
        if (left <= 0 || poll(&wanted, 1, static_cast<int>(left)) == 0) break;
    }
    request.releaseSocket();
    handle_request(request.received(), request.client(), !request.ready());
}

void ConnectionReqv::handle_request(const std::string& received, const std::string& client, bool late) {
    if (late) {
        dropLateRequest(client, received.empty());
        return;
    }
    parser.login() = ConnectionReqv::lookupLogin(cookieHeader(received));
    parser.login().sameOrigin = sameOrigin(received);
    parser.login().foreignPage = fromForeignPage(received);
    parser.login().clientAddress = client;
    const LoginState& login = parser.login();
    requester_ = Requester{client, login.sessionToken, login.sessionToken.empty() ? "" : login.userName};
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

void ConnectionReqv::dropLateRequest(const std::string& client, bool silent) {
    trace::log("HTTP request dropped: not complete within %d s", ConnectionReqv::requestHeadSeconds);
    trace::log("---");
    FloodedWarning::write(logfamily::kRequestLate, logfamily::kRequestLate, client, kServerSender,
                          "Request from " + (client.empty() ? std::string("an unknown address") : client) +
                              " not complete within " + std::to_string(ConnectionReqv::requestHeadSeconds) +
                              " s of its connection; connection closed",
                          tools::MSG_WARNING);
    // Nothing of an incomplete head is acted on.
    turn_away(BAD_REQUEST_MSG, silent);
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
    if (type.is_page())
        sendPage(path, file);
    else
        sendFile(path, file, type.get_type(), static_cast<long>(status.st_size));
    closeSocket();
    trace::log("Done!");
    trace::log("---");
}

void ConnectionReqv::sendFile(const std::string& path, const std::string& file, const std::string& type,
                              long size) {
    OpenFile stored(std::fopen(file.c_str(), "rbe"));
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
    long long read = 0;
    do {
        length = std::fread(chunk.data(), 1, chunk.size(), stored.get());
        read += static_cast<long long>(length);
        if (length > 0 && !write_all(chunk.data(), length)) {
            trace::log("Connection was closed before tranfer completed.");
            return;
        }
        // The rest goes from the file as the client takes it.
        if (!unsent_.empty() && length == chunk.size()) {
            const long long rest = std::max(0LL, static_cast<long long>(size) - read);
            unsent_.streams.push_back(std::make_unique<FileText>(std::move(stored), rest));
            return;
        }
    } while (length == chunk.size());
}

// Whether the page may be held is decided before anything of it is built.
// What a token answers with a stream (a day's log) is read only as the page
// is sent.
void ConnectionReqv::sendPage(const std::string& path, const std::string& file) {
    if (heldReplies) {
        const Refusal refusal = heldReplies->noRoomFor(requester_);
        if (refusal.refused()) {
            refusePage(refusal);
            return;
        }
    }
    Refusal noMemory;
    BuiltPage page = buildPage(path, file, noMemory);
    if (noMemory.refused()) {
        refusePage(noMemory);
        return;
    }
    const long long length = page.length();
    if (!simpleRequest && !send_reply_header(OK, static_cast<long>(length), kPageType)) return;
    for (BuiltPage::Part& part : page.parts) {
        if (!write_all(std::move(part.text))) return;
        if (part.stream && !write_all(std::move(part.stream))) return;
    }
    unsent_.pageBytes = length;
}

// The login template runs first when asked for; a client that is not logged
// in then gets the start page in place of any page. Only the path as asked
// is the login template: the reduced interface's is parsed as any page.
// The page's text takes its room in memory beside the held replies as it
// grows; refused, the build stops and refusal says why.
BuiltPage ConnectionReqv::buildPage(const std::string& path, const std::string& file, Refusal& refusal) {
    ParserHTML::MemoryGrant grant;
    if (heldReplies)
        grant = [&refusal](BuiltPage& built) {
            refusal = heldReplies->roomInMemoryFor(built);
            return !refusal.refused();
        };
    BuiltPage page;
    if (path == kLoginTemplate) page = parser.build_file(file, grant);
    if (refusal.refused()) return page;
    if (!parser.login().passOk) return parser.build_file(kStartPage, grant);
    return path == kLoginTemplate ? std::move(page) : parser.build_file(file, grant);
}

// A user whose own share is spent, or whose page has no room in memory, is
// told so; any other refusal is the bare status.
void ConnectionReqv::refusePage(const Refusal& refusal) {
    const std::string& client = requester_.address;
    trace::log("Page refused: %s", refusal.why.c_str());
    FloodedWarning::write(logfamily::kReplyRefused, logfamily::kReplyRefused, client, kServerSender,
                          "Reply to " + client + " refused: " + refusal.why, tools::MSG_WARNING);
    if (refusal.shown.empty()) {
        error_reply(SERVICE_UNAVAILABLE_MSG);
        return;
    }
    if (simpleRequest || send_reply_header(SERVICE_UNAVAILABLE_MSG, static_cast<long>(refusal.shown.size()),
                                           "text/plain; charset=utf-8"))
        write_all(refusal.shown);
    closeSocket();
}

void ConnectionReqv::error_reply(const char* status) {
    size_t length = std::strlen(status);
    if (simpleRequest || send_reply_header(status, static_cast<long>(length), "text/plain"))
        write_all(status, length);
    closeSocket();
}

void ConnectionReqv::turn_away(const char* status, bool silent) {
    closeAtOnce_ = true;
    if (silent)
        closeSocket();
    else
        error_reply(status);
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

// With held replies, what the socket does not take at once is kept for them.
bool ConnectionReqv::write_all(const char* data, size_t length) { return write_all(std::string(data, length)); }

bool ConnectionReqv::write_all(std::string text) {
    size_t taken = 0;
    if (!sendWhatGoes(text.data(), text.size(), taken)) return false;
    keepUnsent(std::move(text), taken);
    return true;
}

bool ConnectionReqv::write_all(std::unique_ptr<TextStream> stream) {
    if (heldReplies) {
        unsent_.streams.push_back(std::move(stream));
        return true;
    }
    std::string piece;
    TextStream::Piece read;
    while ((read = stream->next(piece)) == TextStream::Piece::Given) {
        if (!write_all(std::exchange(piece, std::string()))) return false;
    }
    return read == TextStream::Piece::Ended;
}

// Nothing overtakes what waits already: text after it waits as held texts
// of their own, a page's pieces as they were built, never copied into one.
void ConnectionReqv::keepUnsent(std::string text, size_t from) {
    if (from == text.size()) return;
    if (unsent_.empty()) {
        unsent_.text = std::move(text);
        unsent_.from = from;
        return;
    }
    auto* held = unsent_.streams.empty() ? nullptr : dynamic_cast<HeldText*>(unsent_.streams.back().get());
    if (!held) {
        unsent_.streams.push_back(std::make_unique<HeldText>());
        held = static_cast<HeldText*>(unsent_.streams.back().get());
    }
    held->add(from == 0 ? std::move(text) : text.substr(from));
}

// With held replies the server's turn hands the socket no more than a pass
// of the loop does: a reader who takes a page as fast as it comes would hold
// every other request for all of it.
bool ConnectionReqv::sendWhatGoes(const char* data, size_t length, size_t& taken) {
    const int flags = MSG_NOSIGNAL | (heldReplies ? MSG_DONTWAIT : 0);
    // Nothing goes past a part that waits already.
    while (taken < length && unsent_.empty()) {
        size_t chunk = length - taken;
        if (heldReplies) chunk = std::min(chunk, LeavingReply::kBytesPerPass - handedAtOnce_);
        if (chunk == 0) return true;
        ssize_t sent = send(sock, data + taken, chunk, flags);
        if (sent < 0 && heldReplies && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (sent <= 0) {
            trace::error("write failed");
            return false;
        }
        taken += static_cast<size_t>(sent);
        handedAtOnce_ += static_cast<size_t>(sent);
    }
    return true;
}
