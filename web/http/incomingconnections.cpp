#include "http/incomingconnections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <vector>

#include "http/connectionreqv.h"
#include "http/floodedwarning.h"
#include "http/tracelog.h"

namespace {

const auto kAcceptPause = std::chrono::milliseconds(100);
// How soon the loop looks again whether a burst of log lines has ended.
const auto kBurstTick = std::chrono::seconds(1);
// Connections taken from the kernel's queue in one go, so that a flood of
// them cannot starve the requests already held.
const int kAcceptsPerRound = 64;

int millisecondsUntil(ArrivingRequest::Clock::time_point then, ArrivingRequest::Clock::time_point now) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(then - now).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left, 60 * 1000)));
}

}  // namespace

IncomingConnections::IncomingConnections(int listeningSocket)
    : listening_(listeningSocket) {
    // Accepting goes on until the kernel's queue is empty.
    fcntl(listening_, F_SETFL, fcntl(listening_, F_GETFL) | O_NONBLOCK);
}

ArrivingRequest IncomingConnections::next() {
    while (due_.empty()) waitForEvents();
    ArrivingRequest request = std::move(due_.front());
    due_.pop_front();
    return request;
}

void IncomingConnections::takeReply(int sock, const std::string& client, std::string rest) {
    leaving_.emplace_back(sock, client, std::move(rest), Clock::now());
}

// One poll over the listening socket, every held connection and every reply
// still leaving, up to the nearest deadline.
void IncomingConnections::waitForEvents() {
    Clock::time_point now = Clock::now();
    bool accepting = now >= acceptPausedUntil_;
    std::vector<pollfd> watched;
    watched.reserve(held_.size() + leaving_.size() + 1);
    watched.push_back({accepting ? listening_ : -1, POLLIN, 0});
    Clock::time_point wakeUp = accepting ? now + std::chrono::minutes(1) : acceptPausedUntil_;
    for (const ArrivingRequest& request : held_) {
        watched.push_back({request.socket(), POLLIN, 0});
        wakeUp = std::min(wakeUp, request.deadline());
    }
    for (const LeavingReply& reply : leaving_) {
        watched.push_back({reply.socket(), POLLOUT, 0});
        wakeUp = std::min(wakeUp, reply.deadline());
    }
    if (FloodedWarning::burstsOpen()) wakeUp = std::min(wakeUp, now + kBurstTick);
    if (poll(watched.data(), watched.size(), millisecondsUntil(wakeUp, now)) < 0 && errno != EINTR)
        trace::error("poll failed");

    FloodedWarning::endBursts();
    now = Clock::now();
    size_t at = 1;
    for (auto request = held_.begin(); request != held_.end(); ++at) {
        bool arrived = watched[at].revents != 0 && request->readAvailable();
        if (arrived) {
            due_.push_back(std::move(*request));
            request = held_.erase(request);
        } else {
            ++request;
        }
    }
    handOverDue(now);
    sendLeaving(watched, at, now);
    if (watched[0].revents != 0) acceptWaiting(now);
}

// watched holds the replies' sockets from first on, in their order.
void IncomingConnections::sendLeaving(const std::vector<pollfd>& watched, size_t first, Clock::time_point now) {
    size_t at = first;
    for (auto reply = leaving_.begin(); reply != leaving_.end() && at < watched.size(); ++at) {
        bool done = (watched[at].revents != 0 || now >= reply->deadline()) && reply->sendAvailable(now);
        reply = done ? leaving_.erase(reply) : std::next(reply);
    }
}

// A request whose deadline has passed is looked at once more: it may have
// come whole while the server was busy with another.
void IncomingConnections::handOverDue(Clock::time_point now) {
    for (auto request = held_.begin(); request != held_.end();) {
        if (!request->pastDeadline(now)) {
            ++request;
            continue;
        }
        request->readAvailable();
        due_.push_back(std::move(*request));
        request = held_.erase(request);
    }
}

void IncomingConnections::acceptWaiting(Clock::time_point now) {
    for (int round = 0; round < kAcceptsPerRound; ++round) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int client = accept4(listening_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptPausedUntil_ = now + kAcceptPause;
            return;
        }
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
        trace::log("Connection from %s::%u accepted", dotted, static_cast<unsigned>(ntohs(peer.sin_port)));
        std::string why = surplus(dotted);
        if (!why.empty()) {
            refuse(client, dotted, why);
            continue;
        }
        ArrivingRequest request(client, dotted, now + std::chrono::seconds(ConnectionReqv::requestHeadSeconds));
        if (request.readAvailable())
            due_.push_back(std::move(request));
        else
            held_.push_back(std::move(request));
    }
}

std::string IncomingConnections::surplus(const std::string& client) const {
    size_t fromClient = 0;
    for (const ArrivingRequest& request : held_) fromClient += request.client() == client ? 1 : 0;
    for (const ArrivingRequest& request : due_) fromClient += request.client() == client ? 1 : 0;
    for (const LeavingReply& reply : leaving_) fromClient += reply.client() == client ? 1 : 0;
    if (fromClient >= kMaxPerAddress)
        return std::to_string(kMaxPerAddress) + " connections from this address are waiting already";
    if (held_.size() + due_.size() + leaving_.size() >= kMaxHeld)
        return std::to_string(kMaxHeld) + " connections are waiting already";
    return "";
}

void IncomingConnections::refuse(int sock, const std::string& client, const std::string& why) {
    trace::log("Connection refused: %s", why.c_str());
    // Logged before the reply, so the refusal is in the log by the time the client sees it.
    FloodedWarning::write(logfamily::kConnectionRefused, why, client, kServerSender,
                          "Connection from " + client + " refused: " + why, tools::MSG_WARNING);
    ConnectionReqv(sock).error_reply(SERVICE_UNAVAILABLE_MSG);
}
