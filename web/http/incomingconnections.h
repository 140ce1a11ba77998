#pragma once

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "http/arrivingrequest.h"
#include "http/leavingreply.h"

// The connections accepted and not yet served. Their requests are read all
// at once, each against the deadline from its own accept, so that slow or
// silent clients cost one another nothing; a request is handed over once it
// has arrived whole or its deadline has passed, and served one at a time,
// the requesters (a logged-in user over all his sessions, or the address of
// a request without one) taking turns; a request whose client has gone
// meanwhile is passed over. A connection beyond kMaxPerAddress from one
// address is refused at once, and so is a whole request of a user whose
// requests and replies hold kMaxPerUser places. When kMaxHeld are held in
// all, a place is made for the new one, whoever holds it: first from a reply
// whose client has it whole, then from the connection of another address
// that has waited longest without a whole request head, unless it was
// accepted a moment ago, then from the reply whose client has taken nothing
// for longest, if for seconds, then from such a connection of the new one's
// own address, unless it was accepted a moment ago; a head's bytes
// that have come are read before it is judged, and a whole request waiting
// its turn is never given up. With nothing to give up yet, the new one waits
// for a place, kLongestWaitForRoomMs at most, and is refused then: a reply
// may show nobody reads it, a head grow old, a request be served. Replies
// are sent from the same loop as the client reads, a share in each pass,
// until the client has them (LeavingReply); they count towards the caps while they last, and what they
// hold is bounded per requester: a session, its user over all his sessions,
// an address for requests without one. No user's replies refuse another's
// page. Times are milliseconds of the clock seam's elapsedMs().
class IncomingConnections : public HeldReplies {
public:
    static constexpr size_t kMaxPerAddress = 32;
    static constexpr size_t kMaxHeld = 128;
    // A user's browsers ask for a page's pictures in bursts; the other half
    // of the places is left to everyone else, however many addresses he
    // asks from.
    static constexpr size_t kMaxPerUser = kMaxHeld / 2;
    // A client that has taken nothing for this long is no reader on a slow or
    // busy link: only then may its reply give its place up for a newcomer.
    static constexpr long long kIdleToGiveUpMs = 2000;
    // A browser opens a connection a moment before it sends its request on
    // it: a head so young keeps its place while a reply idle for seconds
    // can give its place up instead.
    static constexpr long long kYoungHeadMs = 1000;
    // A newcomer that finds every place held waits for one: replies just
    // asked for hold every place while a flood asks again, and none has shown
    // yet that nobody reads it. Long enough for those asked for again just as
    // it came to show it.
    static constexpr long long kLongestWaitForRoomMs = 2 * kIdleToGiveUpMs;
    // Newcomers waiting for a place at once, beyond those the places hold.
    static constexpr size_t kMaxAwaitingRoom = kMaxHeld;
    // A session whose replies not taken yet hold this much, from whatever
    // addresses, is refused its next page until they hold less; so is a user
    // whose sessions' replies hold kHeldBytesPerUser, and an address for its
    // requests without a session. A page larger than the share is still
    // built while the share is not spent: one at a time.
    static constexpr size_t kHeldBytesPerSession = 4 << 20;
    static constexpr size_t kHeldBytesPerUser = 8 << 20;
    static constexpr size_t kHeldBytesPerAddress = 4 << 20;
    // While the replies to requests without a session hold this much, their
    // next page is refused. Such a client is shown the start page only.
    static constexpr size_t kHeldBytesInAll = 16 << 20;
    // What replies hold in memory in all, with the page being built whole: a
    // reply that would pass it is sent from a file of its own, and the page
    // being built makes room by moving held ones or its own text there, so
    // that the server's memory stays bounded however many users hold pages
    // (beside its own 6 MB, within 16 MB).
    static constexpr size_t kHeldBytesInMemory = 8 << 20;

    explicit IncomingConnections(int listeningSocket);

    // Waits for the next request to serve: whole, or late when ready() is
    // false.
    ArrivingRequest next();

    Refusal noRoomFor(const Requester& requester) const override;
    // The largest text in memory goes to a file first, the page's or a held
    // reply's: the fewest are moved.
    Refusal roomInMemoryFor(BuiltPage& page) override;
    // Sends the rest of a reply from the poll loop and closes its socket once
    // the client has it.
    void hold(LeavingReply reply) override;
    // What the replies hold in memory now.
    size_t memoryHeld() const;

private:
    using Requests = std::list<ArrivingRequest>;

    // One poll over every socket, up to the nearest deadline when block is
    // true, else only what has happened already.
    void waitForEvents(bool block);
    void acceptWaiting();
    enum class Room { Free, Later, None };
    // Whether a connection from client can be held now, after making room
    // where it can, or may be within its wait; why not, when None.
    Room roomFor(const std::string& client, long long now, std::string& why);
    bool makeRoomFor(const std::string& client, long long now);
    // When the loop must look again for the newcomers waiting.
    long long nextChanceOfRoom(long long now) const;
    // Gives the newcomers waiting the places made since, in their order, and
    // refuses those whose wait is over.
    void placeAwaiting(long long now);
    // Holds a connection a place was found for.
    void place(ArrivingRequest request);
    // The reason, said in the log with who holds the places, of a newcomer
    // refused for want of a place.
    std::string noPlaceLeft(const std::string& client);
    // Whether a connection waiting for a place gave its turn up to one from
    // client, its address holding fewer places and turns.
    bool makeWayInQueueFor(const std::string& client);
    size_t placesHeld() const { return held_.size() + due_.size() + leaving_.size(); }
    bool young(const ArrivingRequest& head, long long now) const { return now - head.accepted() < kYoungHeadMs; }
    // Closes a reply its client has whole, from the address of when given,
    // from any when empty; false when there is none.
    bool closeDelivered(const std::string& of);
    // The connection that has waited longest without a whole request head,
    // from the address client or from any other: its list and place, no
    // list when there is none.
    std::pair<Requests*, Requests::iterator> oldestHead(const std::string& client, bool fromClient);
    void closeHead(std::pair<Requests*, Requests::iterator> head, const std::string& newcomer);
    void closeReply(std::list<LeavingReply>::iterator reply, const std::string& newcomer, long long now);
    void refuse(int sock, const std::string& client, const std::string& why);
    // Which addresses hold the places, the most first.
    std::string placeHolders() const;
    // Takes in what came on the held requests' sockets; watched holds them
    // from first on, in their order.
    void takeInArrived(const std::vector<struct pollfd>& watched, size_t first);
    // Takes in what came on every held head, whatever the poll saw.
    void takeInHeads();
    // Takes in what came on the held requests of which arrived holds true
    // (by their place among them) and admits those now whole.
    template <class Arrived>
    void takeIn(Arrived arrived);
    // Puts a request that came whole among those due, or refuses it.
    void admitWhole(ArrivingRequest request);
    // Why a whole request may not wait for its turn; empty when it may.
    std::string noTurnFor(const ArrivingRequest& request) const;
    void handOverDue(long long now);
    // Passes over the due requests whose client has gone; watched holds their
    // sockets from first to end, in their order.
    void dropGone(const std::vector<struct pollfd>& watched, size_t first, size_t end);
    void sendLeaving(const std::vector<struct pollfd>& watched, size_t first);
    Requests::iterator nextInTurn();
    Requester requesterOf(const ArrivingRequest& request) const;

    size_t placesOf(const std::string& client) const;
    // The places held by the requests and replies of user's sessions.
    size_t placesOfUser(const std::string& user) const;
    // What the replies hold for the requesters of which holds true.
    template <class Which>
    size_t heldBytesOf(Which which) const;

    int listening_;
    Requests held_;
    Requests due_;
    // Newcomers waiting for a place, in their order; they hold none yet.
    Requests awaitingRoom_;
    std::list<LeavingReply> leaving_;
    // The requester served last: the turn goes on from it.
    std::string lastServed_;
    // Accepting pauses briefly when the process has no descriptor left.
    long long acceptPausedUntil_ = 0;
};
