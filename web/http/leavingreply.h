#pragma once

#include <chrono>
#include <string>

// The rest of a reply the client did not take at once. It is sent from the
// listener's poll loop as the client reads, so that a reader who takes its
// bytes slowly, or none, holds up nobody else; a client that takes nothing
// for ConnectionReqv::connectionTimeout is dropped.
class LeavingReply {
public:
    using Clock = std::chrono::steady_clock;

    // Owns sock from now on; client is the peer's dotted address.
    LeavingReply(int sock, std::string client, std::string rest, Clock::time_point now);
    ~LeavingReply();
    LeavingReply(LeavingReply&& other) noexcept;
    LeavingReply& operator=(LeavingReply&& other) noexcept;
    LeavingReply(const LeavingReply&) = delete;
    LeavingReply& operator=(const LeavingReply&) = delete;

    // Sends what the socket takes now; true once the reply is done with
    // (all sent, or the connection failed).
    bool sendAvailable(Clock::time_point now);
    // The time by which the client must take more.
    Clock::time_point deadline() const { return deadline_; }

    int socket() const { return sock_; }
    const std::string& client() const { return client_; }

private:
    void closeSocket();

    int sock_;
    std::string client_;
    std::string rest_;
    size_t sent_ = 0;
    Clock::time_point deadline_;
};
