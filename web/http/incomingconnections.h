#pragma once

#include <list>
#include <string>
#include <vector>

#include "http/arrivingrequest.h"
#include "http/leavingreply.h"

// The connections accepted and not yet served. Their requests are read all
// at once, each against the deadline from its own accept, so that slow or
// silent clients cost one another nothing; a request is handed over once it
// has arrived whole or its deadline has passed, and served one at a time,
// the addresses taking turns. A connection beyond kMaxPerAddress from one
// address is refused at once; when kMaxHeld are held in all, the address
// holding the most gives one up for a new address, or the new connection is
// refused. Replies a client does not take at once are sent from the same
// loop as the client reads (LeavingReply); they count towards the caps while
// they last, and what they hold in memory is bounded per address and in all.
// Times are milliseconds of the clock seam's elapsedMs().
class IncomingConnections : public HeldReplies {
public:
    static constexpr size_t kMaxPerAddress = 32;
    static constexpr size_t kMaxHeld = 128;
    // An address whose replies not taken yet hold this much gets its next
    // page built only once they hold less.
    static constexpr size_t kHeldBytesPerAddress = 4 << 20;
    // A page that would take what all replies not taken yet hold past this is
    // refused ("503"), unless none is held.
    static constexpr size_t kHeldBytesInAll = 16 << 20;
    // A page this small is never refused for what is held, so that another
    // user's page goes out beside any number of slow readers.
    static constexpr size_t kSmallPage = 64 << 10;

    explicit IncomingConnections(int listeningSocket);

    // Waits for the next request to serve: whole, or late when ready() is
    // false.
    ArrivingRequest next();

    std::string noRoomFor(size_t bytes) const override;
    // Sends the rest of a reply from the poll loop and then closes its socket.
    void hold(LeavingReply reply) override;

private:
    using Requests = std::list<ArrivingRequest>;

    // One poll over every socket, up to the nearest deadline when block is
    // true, else only what has happened already.
    void waitForEvents(bool block);
    void acceptWaiting(long long now);
    // Why a connection from client cannot be held now, after making room
    // where it can; empty when it can.
    std::string noPlaceFor(const std::string& client);
    bool makeRoomFor(const std::string& client);
    void refuse(int sock, const std::string& client, const std::string& why);
    void handOverDue(long long now);
    void sendLeaving(const std::vector<struct pollfd>& watched, size_t first, long long now);
    Requests::iterator nextInTurn();

    size_t placesOf(const std::string& client) const;
    std::string busiestAddress() const;
    size_t heldBytes() const;
    size_t heldBytesOf(const std::string& client) const;

    int listening_;
    Requests held_;
    Requests due_;
    std::list<LeavingReply> leaving_;
    // The address whose request was served last: the turn goes on from it.
    std::string lastServed_;
    // Accepting pauses briefly when the process has no descriptor left.
    long long acceptPausedUntil_ = 0;
};
