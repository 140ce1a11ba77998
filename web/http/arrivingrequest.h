#pragma once

#include <string>

// The request of one accepted connection while it arrives. Its bytes are
// read as they come, without waiting, so that one thread can read many
// connections at once; it can be acted on once it is whole, the peer has
// stopped sending or the request buffer is full.
// Times are milliseconds of the clock seam's elapsedMs().
class ArrivingRequest {
public:
    // Owns sock from now on; client is the peer's dotted address (empty when
    // not known), accepted when the connection was taken from the kernel,
    // deadline the time by which the request must have arrived.
    ArrivingRequest(int sock, std::string client, long long accepted, long long deadline);
    ~ArrivingRequest();
    ArrivingRequest(ArrivingRequest&& other) noexcept;
    ArrivingRequest& operator=(ArrivingRequest&& other) noexcept;
    ArrivingRequest(const ArrivingRequest&) = delete;
    ArrivingRequest& operator=(const ArrivingRequest&) = delete;

    // Takes in what has come so far; true once the request can be acted on.
    bool readAvailable();
    bool ready() const { return ready_; }
    bool pastDeadline(long long now) const { return now >= deadline_; }
    long long deadline() const { return deadline_; }
    long long accepted() const { return accepted_; }
    // It waited for a place until now: its time runs from now, as from an
    // accept, so that it is neither the oldest of the heads at once nor
    // left less time for its request.
    void placedAt(long long now) {
        deadline_ = now + (deadline_ - accepted_);
        accepted_ = now;
    }
    // True for a request that came whole before its client ended its side:
    // such a client may still go away unanswered. One whose end of sending
    // ended the request is answered as it is.
    bool mayGo() const { return ready_ && !endedBySender_; }
    // True when the client of a request that may go has closed its side or
    // reset the connection: a browser that went away, whose reply nobody
    // would read.
    bool clientGone() const;

    int socket() const { return sock_; }
    const std::string& client() const { return client_; }
    // The received text as the server reads it: a C text, up to its first NUL.
    std::string received() const;
    // Hands the socket over; it is no longer closed here.
    int releaseSocket();

private:
    int sock_;
    std::string client_;
    long long accepted_;
    long long deadline_;
    std::string bytes_;
    bool ready_ = false;
    bool endedBySender_ = false;
};

// The dotted IPv4 address of the peer of sock; empty when not known.
std::string peerAddress(int sock);
