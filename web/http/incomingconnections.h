#pragma once

#include <chrono>
#include <deque>
#include <list>
#include <string>

#include "http/arrivingrequest.h"
#include "http/floodedwarning.h"

// The connections accepted and not yet served. Their requests are read all
// at once, each against the deadline from its own accept, so that slow or
// silent clients cost one another nothing; a request is handed over once it
// has arrived whole or its deadline has passed, and served one at a time.
// A connection beyond kMaxPerAddress from one address, or kMaxHeld in all,
// is refused at once.
class IncomingConnections {
public:
    static constexpr size_t kMaxPerAddress = 32;
    static constexpr size_t kMaxHeld = 128;

    explicit IncomingConnections(int listeningSocket);

    // Waits for the next request to serve: whole, or late when ready() is
    // false.
    ArrivingRequest next();

private:
    using Clock = ArrivingRequest::Clock;

    void waitForEvents();
    void acceptWaiting(Clock::time_point now);
    // Why a connection from client cannot be held now; empty when it can.
    std::string surplus(const std::string& client) const;
    void refuse(int sock, const std::string& client, const std::string& why);
    void handOverDue(Clock::time_point now);

    int listening_;
    std::list<ArrivingRequest> held_;
    std::deque<ArrivingRequest> due_;
    // Accepting pauses briefly when the process has no descriptor left.
    Clock::time_point acceptPausedUntil_{};
    FloodedWarning refusals_;
};
