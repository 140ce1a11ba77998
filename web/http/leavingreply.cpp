#include "http/leavingreply.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "http/connectionreqv.h"
#include "http/tracelog.h"

namespace {

LeavingReply::Clock::time_point nextDeadline(LeavingReply::Clock::time_point now) {
    return now + std::chrono::seconds(ConnectionReqv::connectionTimeout);
}

}  // namespace

LeavingReply::LeavingReply(int sock, std::string client, std::string rest, Clock::time_point now)
    : sock_(sock), client_(std::move(client)), rest_(std::move(rest)), deadline_(nextDeadline(now)) {}

LeavingReply::~LeavingReply() { closeSocket(); }

LeavingReply::LeavingReply(LeavingReply&& other) noexcept
    : sock_(std::exchange(other.sock_, -1)),
      client_(std::move(other.client_)),
      rest_(std::move(other.rest_)),
      sent_(other.sent_),
      deadline_(other.deadline_) {}

LeavingReply& LeavingReply::operator=(LeavingReply&& other) noexcept {
    if (this != &other) {
        closeSocket();
        sock_ = std::exchange(other.sock_, -1);
        client_ = std::move(other.client_);
        rest_ = std::move(other.rest_);
        sent_ = other.sent_;
        deadline_ = other.deadline_;
    }
    return *this;
}

void LeavingReply::closeSocket() {
    if (sock_ >= 0) close(sock_);
    sock_ = -1;
}

bool LeavingReply::sendAvailable(Clock::time_point now) {
    while (sent_ < rest_.size()) {
        ssize_t sent = send(sock_, rest_.data() + sent_, rest_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        if (sent <= 0) {
            trace::log("Connection was closed before tranfer completed.");
            return true;
        }
        sent_ += static_cast<size_t>(sent);
        deadline_ = nextDeadline(now);
    }
    if (sent_ == rest_.size()) return true;
    if (now < deadline_) return false;
    trace::log("Client %s took no data for %d s; reply dropped", client_.c_str(), ConnectionReqv::connectionTimeout);
    return true;
}
