/*
 * Collects one request by reading its socket without waiting, and owns that socket until it is
 * handed over or closed. A caller repeats readAvailable until it returns true, then takes the text
 * from received. How the reading ended also decides whether clientGone may later take the client
 * for lost.
 */
#include "http/arrivingrequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "http/httprequest.h"

ArrivingRequest::ArrivingRequest(int sock, std::string client, long long accepted, long long deadline)
    : sock_(sock), client_(std::move(client)), accepted_(accepted), deadline_(deadline) {}

ArrivingRequest::~ArrivingRequest() {
    if (sock_ >= 0) close(sock_);
}

// The source is left with -1, so its destructor closes nothing and the socket has one owner.
ArrivingRequest::ArrivingRequest(ArrivingRequest&& other) noexcept
    : sock_(std::exchange(other.sock_, -1)),
      client_(std::move(other.client_)),
      accepted_(other.accepted_),
      deadline_(other.deadline_),
      bytes_(std::move(other.bytes_)),
      ready_(other.ready_),
      endedBySender_(other.endedBySender_) {}

ArrivingRequest& ArrivingRequest::operator=(ArrivingRequest&& other) noexcept {
    if (this == &other) return *this;
    // The socket held so far has no other owner here and would leak.
    if (sock_ >= 0) close(sock_);
    sock_ = std::exchange(other.sock_, -1);
    client_ = std::move(other.client_);
    accepted_ = other.accepted_;
    deadline_ = other.deadline_;
    bytes_ = std::move(other.bytes_);
    ready_ = other.ready_;
    endedBySender_ = other.endedBySender_;
    return *this;
}

bool ArrivingRequest::readAvailable() {
    char chunk[4096];
    while (!ready_) {
        // Never 0 here, as a full buffer sets ready_ and ends the loop; a recv of 0 bytes could
        // return 0 and pass for the peer's end.
        size_t room = kRequestBufferSize - 1 - bytes_.size();
        ssize_t got = recv(sock_, chunk, room < sizeof chunk ? room : sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        // Nothing more has come yet; the bytes so far are kept for the next call.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The peer stopped sending, or the connection failed: what came is all there is.
        if (got <= 0) {
            ready_ = true;
            endedBySender_ = true;
            break;
        }
        bytes_.append(chunk, static_cast<size_t>(got));
        ready_ = bytes_.size() >= kRequestBufferSize - 1 || requestComplete(received());
    }
    return ready_;
}

bool ArrivingRequest::clientGone() const {
    if (!mayGo()) return false;
    pollfd state{sock_, POLLRDHUP, 0};
    // A zero timeout only looks. POLLHUP and POLLERR are reported without being asked for.
    return poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string ArrivingRequest::received() const { return std::string(bytes_.c_str()); }

int ArrivingRequest::releaseSocket() { return std::exchange(sock_, -1); }

std::string peerAddress(int sock) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // A peer that is not IPv4 counts as not known.
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) return "";
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
    return dotted;
}
