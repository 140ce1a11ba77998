#pragma once

#include <chrono>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "http/arrivingrequest.h"
#include "http/leavingreply.h"

// The connections accepted and not yet served. Their requests are read all
// at once, each against the deadline from its own accept, so that slow or
// silent clients cost one another nothing; a request is handed over once it
// has arrived whole or its deadline has passed, and served one at a time.
// A connection beyond kMaxPerAddress from one address, or kMaxHeld in all,
// is refused at once. Replies a client does not take at once are sent from
// the same loop as the client reads (LeavingReply); they count towards the
// caps while they last.
class IncomingConnections {
public:
    static constexpr size_t kMaxPerAddress = 32;
    static constexpr size_t kMaxHeld = 128;

    explicit IncomingConnections(int listeningSocket);

    // Waits for the next request to serve: whole, or late when ready() is
    // false.
    ArrivingRequest next();

    // Sends the rest of a reply from the poll loop and then closes sock.
    void takeReply(int sock, const std::string& client, std::string rest);

private:
    using Clock = ArrivingRequest::Clock;

    void waitForEvents();
    void acceptWaiting(Clock::time_point now);
    // Why a connection from client cannot be held now; empty when it can.
    std::string surplus(const std::string& client) const;
    void refuse(int sock, const std::string& client, const std::string& why);
    void handOverDue(Clock::time_point now);
    void sendLeaving(const std::vector<struct pollfd>& watched, size_t first, Clock::time_point now);

    int listening_;
    std::list<ArrivingRequest> held_;
    std::deque<ArrivingRequest> due_;
    std::list<LeavingReply> leaving_;
    // Accepting pauses briefly when the process has no descriptor left.
    Clock::time_point acceptPausedUntil_{};
};
