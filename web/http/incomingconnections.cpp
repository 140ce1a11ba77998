#include "http/incomingconnections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "clock/clock.h"
#include "http/connectionreqv.h"
#include "http/floodedwarning.h"
#include "http/httprequest.h"
#include "http/sessiontable.h"
#include "http/tracelog.h"
#include "http/weblogin.h"

namespace {

const long long kAcceptPauseMs = 100;
// The kind of log line of a reply closed for a newcomer.
const char kReplyClosedForRoom[] = "reply closed to make room";
// While newcomers are refused for want of places, the addresses that hold
// the most are named, this many.
const size_t kHoldersNamed = 8;
// How soon the loop looks again whether a burst of log lines has ended.
const long long kBurstTickMs = 1000;
const long long kLongestWaitMs = 60 * 1000;
// While newcomers wait for a place, the replies are looked at this often:
// what a client took is dated when the server looks, and one that shows
// nobody reads it is seen so much later at most.
const long long kLookWhileAwaitingMs = 250;
// Connections taken from the kernel's queue in one go, so that a flood of
// them cannot starve the requests already held.
const int kAcceptsPerRound = 64;
// What the kernel holds of the replies of one connection. Left to itself it
// grows a socket's buffer to megabytes even for a reader who takes little,
// out of reach of the bounds on what replies hold; it doubles the value for
// its own book-keeping.
const int kSendBufferBytes = 32 << 10;

void tracePassedOver(const ArrivingRequest& request) {
    trace::log("HTTP request of %s passed over: its client has gone", request.client().c_str());
}

// The poll's time-out in real milliseconds for a wait until then.
int pollWait(long long then, long long now) {
    long long left = std::max(0LL, std::min(then - now, kLongestWaitMs));
    return static_cast<int>(tools::clock().realWaitMs(left));
}

}  // namespace

IncomingConnections::IncomingConnections(int listeningSocket)
    : listening_(listeningSocket) {
    // Accepting goes on until the kernel's queue is empty.
    fcntl(listening_, F_SETFL, fcntl(listening_, F_GETFL) | O_NONBLOCK);
}

// What came while the last request was served is taken in first, so that a
// client whose request arrived meanwhile has its turn before the next of a
// requester with many due. A request whose client has gone is not served.
ArrivingRequest IncomingConnections::next() {
    waitForEvents(false);
    for (;;) {
        Requests::iterator turn = nextInTurn();
        if (turn == due_.end()) {
            waitForEvents(true);
            continue;
        }
        if (turn->clientGone()) {
            tracePassedOver(*turn);
            due_.erase(turn);
            continue;
        }
        lastServed_ = requesterOf(*turn).turnKey();
        ArrivingRequest request = std::move(*turn);
        due_.erase(turn);
        return request;
    }
}

// The requesters with a request due take turns in the order of their keys,
// from the one after the requester served last; a requester's own requests
// in the order they came.
IncomingConnections::Requests::iterator IncomingConnections::nextInTurn() {
    Requests::iterator chosen = due_.end();
    std::string chosenKey;
    bool chosenAfterLast = false;
    for (auto request = due_.begin(); request != due_.end(); ++request) {
        const std::string key = requesterOf(*request).turnKey();
        bool afterLast = key > lastServed_;
        bool better = chosen == due_.end() || (afterLast && !chosenAfterLast) ||
                      (afterLast == chosenAfterLast && key < chosenKey);
        if (better) {
            chosen = request;
            chosenKey = key;
            chosenAfterLast = afterLast;
        }
    }
    return chosen;
}

// A cookie naming no live session counts for nothing: made-up tokens are
// one requester, the address.
Requester IncomingConnections::requesterOf(const ArrivingRequest& request) const {
    const std::string token = sessionCookie(cookieHeader(request.received()));
    const std::optional<std::string> user = SessionTable::instance().userOf(token);
    return user ? Requester{request.client(), token, *user} : Requester{request.client(), "", ""};
}

template <class Which>
size_t IncomingConnections::heldBytesOf(Which which) const {
    size_t bytes = 0;
    for (const LeavingReply& reply : leaving_) bytes += which(reply.requester()) ? reply.heldBytes() : 0;
    return bytes;
}

// A logged-in user is refused only for what his own replies hold, and told
// so; the total refuses only requests without a session.
Refusal IncomingConnections::noRoomFor(const Requester& requester) const {
    const auto holding = [](size_t share) { return " hold " + std::to_string(share) + " bytes or more"; };
    const auto tellUser = [](const std::string& whose, size_t share) {
        return std::string(SERVICE_UNAVAILABLE_MSG) + "\nВаша доля сервера исчерпана: страницы " + whose +
               ", ещё не полученные браузером, занимают " + std::to_string(share) +
               " байт или больше. Откройте страницу снова, когда они будут получены.\n";
    };
    if (!requester.session.empty()) {
        const std::string& session = requester.session;
        const std::string& user = requester.user;
        if (heldBytesOf([&](const Requester& r) { return r.session == session; }) >= kHeldBytesPerSession)
            return {"replies not taken yet of this session" + holding(kHeldBytesPerSession),
                    tellUser("этого входа", kHeldBytesPerSession)};
        if (heldBytesOf([&](const Requester& r) { return !r.session.empty() && r.user == user; }) >= kHeldBytesPerUser)
            return {"replies not taken yet of user " + loggableUserName(user) + holding(kHeldBytesPerUser),
                    tellUser("всех входов под именем " + user, kHeldBytesPerUser)};
        return {};
    }
    const std::string& address = requester.address;
    if (heldBytesOf([&](const Requester& r) { return r.session.empty() && r.address == address; }) >=
        kHeldBytesPerAddress)
        return {"replies not taken yet to this address" + holding(kHeldBytesPerAddress), ""};
    if (heldBytesOf([](const Requester& r) { return r.session.empty(); }) >= kHeldBytesInAll)
        return {"replies not taken yet to clients without a session" + holding(kHeldBytesInAll), ""};
    return {};
}

Refusal IncomingConnections::roomInMemoryFor(BuiltPage& page) {
    while (memoryHeld() + page.textBytes() > kHeldBytesInMemory) {
        auto largest = std::max_element(leaving_.begin(), leaving_.end(), [](const LeavingReply& a, const LeavingReply& b) {
            return a.memoryBytes() < b.memoryBytes();
        });
        const bool pageFirst = largest == leaving_.end() || page.textBytes() >= largest->memoryBytes();
        if (pageFirst ? moveOutOfMemory(page) : largest->moveOutOfMemory()) continue;
        trace::error("no temporary file to make room in memory for a page");
        return {"no temporary file to make room in memory for the page",
                std::string(SERVICE_UNAVAILABLE_MSG) + "\nПамять сервера для страниц, ещё не полученных браузером, "
                    "занята, и освободить её не удалось. Откройте страницу снова позже.\n"};
    }
    return {};
}

// Past what all may hold in memory a reply's text goes to a file of its own;
// should none be written it stays, and the log says so.
void IncomingConnections::hold(LeavingReply reply) {
    if (memoryHeld() + reply.memoryBytes() > kHeldBytesInMemory && !reply.moveOutOfMemory()) {
        trace::error("no temporary file for the reply to %s", reply.client().c_str());
        FloodedWarning::write(logfamily::kReplyInMemory, logfamily::kReplyInMemory, reply.client(), kServerSender,
                              "Reply to " + reply.client() + " kept in memory past " +
                                  std::to_string(kHeldBytesInMemory) + " bytes: no temporary file could be written",
                              tools::MSG_ERROR);
    }
    leaving_.push_back(std::move(reply));
}

size_t IncomingConnections::memoryHeld() const {
    size_t bytes = 0;
    for (const LeavingReply& reply : leaving_) bytes += reply.memoryBytes();
    return bytes;
}

// One poll over the listening socket, every held connection, every request
// due (for its client going away) and every reply still leaving.
void IncomingConnections::waitForEvents(bool block) {
    long long now = tools::elapsedMs();
    bool accepting = now >= acceptPausedUntil_;
    std::vector<pollfd> watched;
    watched.reserve(held_.size() + due_.size() + leaving_.size() + 1);
    watched.push_back({accepting ? listening_ : -1, POLLIN, 0});
    long long wakeUp = accepting ? now + kLongestWaitMs : acceptPausedUntil_;
    for (const ArrivingRequest& request : held_) {
        watched.push_back({request.socket(), POLLIN, 0});
        wakeUp = std::min(wakeUp, request.deadline());
    }
    const size_t firstDue = watched.size();
    for (const ArrivingRequest& request : due_)
        watched.push_back({request.mayGo() ? request.socket() : -1, POLLRDHUP, 0});
    const size_t firstLeaving = watched.size();
    for (const LeavingReply& reply : leaving_) {
        watched.push_back({reply.socket(), reply.events(), 0});
        wakeUp = std::min(wakeUp, reply.deadline());
    }
    if (!awaitingRoom_.empty()) wakeUp = std::min(wakeUp, nextChanceOfRoom(now));
    if (FloodedWarning::burstsOpen()) wakeUp = std::min(wakeUp, now + kBurstTickMs);
    if (poll(watched.data(), watched.size(), block ? pollWait(wakeUp, now) : 0) < 0 && errno != EINTR)
        trace::error("poll failed");

    FloodedWarning::endBursts();
    dropGone(watched, firstDue, firstLeaving);
    takeInArrived(watched, 1);
    handOverDue(tools::elapsedMs());
    sendLeaving(watched, firstLeaving);
    placeAwaiting(tools::elapsedMs());
    if (watched[0].revents != 0) acceptWaiting();
}

// Runs before anything is added to the due requests: those watched are
// still the first ones, in their order.
void IncomingConnections::dropGone(const std::vector<pollfd>& watched, size_t first, size_t end) {
    size_t at = first;
    for (auto request = due_.begin(); request != due_.end() && at < end; ++at) {
        bool gone = watched[at].fd >= 0 && watched[at].revents != 0 && request->clientGone();
        if (gone) tracePassedOver(*request);
        request = gone ? due_.erase(request) : std::next(request);
    }
}

void IncomingConnections::takeInArrived(const std::vector<pollfd>& watched, size_t first) {
    takeIn([&](size_t at) { return watched[first + at].revents != 0; });
}

void IncomingConnections::takeInHeads() {
    takeIn([](size_t) { return true; });
}

template <class Arrived>
void IncomingConnections::takeIn(Arrived arrived) {
    size_t at = 0;
    std::vector<ArrivingRequest> whole;
    for (auto request = held_.begin(); request != held_.end(); ++at) {
        if (arrived(at) && request->readAvailable()) {
            whole.push_back(std::move(*request));
            request = held_.erase(request);
        } else {
            ++request;
        }
    }
    for (ArrivingRequest& request : whole) admitWhole(std::move(request));
}

void IncomingConnections::admitWhole(ArrivingRequest request) {
    const std::string why = noTurnFor(request);
    if (why.empty()) {
        due_.push_back(std::move(request));
        return;
    }
    const std::string client = request.client();
    refuse(request.releaseSocket(), client, why);
}

// Only a whole request tells whose it is. A user asking from many addresses
// at once, and hanging up, would otherwise fill every place with requests
// waiting their turn, which are never given up.
std::string IncomingConnections::noTurnFor(const ArrivingRequest& request) const {
    const Requester requester = requesterOf(request);
    if (requester.session.empty() || placesOfUser(requester.user) < kMaxPerUser) return "";
    return std::to_string(kMaxPerUser) + " places are held by requests and replies of user " +
           loggableUserName(requester.user) + " already";
}

// Sending one reply may take long: the time is read for each.
void IncomingConnections::sendLeaving(const std::vector<pollfd>& watched, size_t first) {
    size_t at = first;
    for (auto reply = leaving_.begin(); reply != leaving_.end() && at < watched.size(); ++at) {
        bool done = (watched[at].revents != 0 || tools::elapsedMs() >= reply->deadline()) && reply->sendAvailable();
        reply = done ? leaving_.erase(reply) : std::next(reply);
    }
}

// A request whose deadline has passed is looked at once more: it may have
// come whole while the server was busy with another.
void IncomingConnections::handOverDue(long long now) {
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

// A connection's time runs from its accept, read then: the replies sent
// before may have kept the server busy long after the poll.
void IncomingConnections::acceptWaiting() {
    for (int round = 0; round < kAcceptsPerRound; ++round) {
        const long long now = tools::elapsedMs();
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int client = accept4(listening_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptPausedUntil_ = now + kAcceptPauseMs;
            return;
        }
        setsockopt(client, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
        trace::log("Connection from %s::%u accepted", dotted, static_cast<unsigned>(ntohs(peer.sin_port)));
        ArrivingRequest request(client, dotted, now, now + ConnectionReqv::requestHeadSeconds * 1000LL);
        // No room is made for a request that is refused its turn.
        const bool whole = request.readAvailable();
        std::string why = whole ? noTurnFor(request) : "";
        const Room room = why.empty() ? roomFor(dotted, now, why) : Room::None;
        if (room == Room::None) {
            refuse(request.releaseSocket(), dotted, why);
        } else if (room == Room::Later) {
            trace::log("Connection of %s waits for a place", dotted);
            awaitingRoom_.push_back(std::move(request));
        } else {
            place(std::move(request));
        }
    }
}

// Those waiting came first: no room is made for a newcomer before them.
IncomingConnections::Room IncomingConnections::roomFor(const std::string& client, long long now, std::string& why) {
    if (placesOf(client) >= kMaxPerAddress && !closeDelivered(client)) {
        why = std::to_string(kMaxPerAddress) + " connections from this address are waiting already";
        return Room::None;
    }
    if (placesHeld() < kMaxHeld) return Room::Free;
    if (awaitingRoom_.empty() && makeRoomFor(client, now)) return Room::Free;
    if (awaitingRoom_.size() < kMaxAwaitingRoom || makeWayInQueueFor(client)) return Room::Later;
    why = noPlaceLeft(client);
    return Room::None;
}

// A queue filled by a burst of heads from addresses that hold places
// already (an attack connecting all at once) keeps no newcomer out: the last
// head to come from the address holding most gives its turn up, if that is
// more than the newcomer's address holds. A whole request keeps its turn.
bool IncomingConnections::makeWayInQueueFor(const std::string& client) {
    auto most = awaitingRoom_.end();
    size_t mostHeld = placesOf(client);
    std::map<std::string, size_t> held;
    for (auto waiting = awaitingRoom_.begin(); waiting != awaitingRoom_.end(); ++waiting) {
        if (waiting->ready()) continue;
        auto known = held.find(waiting->client());
        if (known == held.end()) known = held.emplace(waiting->client(), placesOf(waiting->client())).first;
        if (known->second > mostHeld || (most != awaitingRoom_.end() && waiting->client() == most->client())) {
            most = waiting;
            mostHeld = known->second;
        }
    }
    if (most == awaitingRoom_.end()) return false;
    const std::string from = most->client();
    trace::log("Connection of %s gives its turn for a place up to %s", from.c_str(), client.c_str());
    refuse(most->releaseSocket(), from, noPlaceLeft(from));
    awaitingRoom_.erase(most);
    return true;
}

std::string IncomingConnections::noPlaceLeft(const std::string& client) {
    FloodedWarning::write(logfamily::kPlacesHeld, logfamily::kPlacesHeld, "", kServerSender,
                          "All " + std::to_string(kMaxHeld) + " places are held, " + client +
                              " refused: " + placeHolders(),
                          tools::MSG_WARNING);
    return std::to_string(kMaxHeld) + " connections are waiting already";
}

void IncomingConnections::place(ArrivingRequest request) {
    if (request.readAvailable())
        admitWhole(std::move(request));
    else
        held_.push_back(std::move(request));
}

// In their order: once no room can be made for one, none is made for those
// after it in this pass.
void IncomingConnections::placeAwaiting(long long now) {
    bool roomLeft = true;
    for (auto waiting = awaitingRoom_.begin(); waiting != awaitingRoom_.end();) {
        const std::string client = waiting->client();
        roomLeft = roomLeft && (placesHeld() < kMaxHeld || makeRoomFor(client, now));
        if (roomLeft) {
            trace::log("Connection of %s has its place", client.c_str());
            ArrivingRequest request = std::move(*waiting);
            waiting = awaitingRoom_.erase(waiting);
            request.placedAt(now);
            place(std::move(request));
        } else if (now - waiting->accepted() >= kLongestWaitForRoomMs) {
            trace::log("Connection of %s waited for a place in vain", client.c_str());
            const std::string why = noPlaceLeft(client);
            refuse(waiting->releaseSocket(), client, why);
            waiting = awaitingRoom_.erase(waiting);
        } else {
            ++waiting;
        }
    }
}

long long IncomingConnections::nextChanceOfRoom(long long now) const {
    long long next = now + kLookWhileAwaitingMs;
    for (const ArrivingRequest& waiting : awaitingRoom_)
        next = std::min(next, waiting.accepted() + kLongestWaitForRoomMs);
    return next;
}

// Every place is taken: a reply the client has whole, whose close is all
// that is waited for, gives its place up first; then the connection of
// another address that has waited longest without a whole request head,
// whoever holds it, so that no number of addresses trickling heads keeps a
// newcomer out; then the reply whose client has taken nothing for longest,
// so that none kept by clients that do not read does. A reply whose client
// took something within kIdleToGiveUpMs is being read: it keeps its place,
// whatever its client's buffers took before; and so does a head younger than
// kYoungHeadMs while such an idle reply can go instead, the request a
// browser is about to send on it. Then such a connection of the newcomer's
// own address, unless it is that young: a browser opens connections ahead of
// its requests, the newcomer is its next, and it would be refused the one it
// sends its request on; a young one is the connection it sends on now, and
// the newcomer waits. A head's bytes that have come are read before any is
// judged, and one that is whole now waits its turn: closed with them unread,
// the connection would be reset, its request lost. A whole request waiting
// its turn is never given up.
bool IncomingConnections::makeRoomFor(const std::string& client, long long now) {
    if (closeDelivered("")) return true;
    takeInHeads();
    if (placesHeld() < kMaxHeld) return true;
    // Whether a client has taken anything is looked at for every reply now:
    // the loop looks only at those whose sockets had news.
    for (LeavingReply& reply : leaving_) reply.noteTaken(now);
    auto idlest = std::min_element(leaving_.begin(), leaving_.end(), [](const LeavingReply& a, const LeavingReply& b) {
        return a.idleSince() < b.idleSince();
    });
    if (idlest != leaving_.end() && now - idlest->idleSince() < kIdleToGiveUpMs) idlest = leaving_.end();
    const auto othersHead = oldestHead(client, false);
    if (othersHead.first && !(idlest != leaving_.end() && young(*othersHead.second, now))) {
        closeHead(othersHead, client);
        return true;
    }
    if (idlest != leaving_.end()) {
        closeReply(idlest, client, now);
        return true;
    }
    const auto ownHead = oldestHead(client, true);
    if (!ownHead.first || young(*ownHead.second, now)) return false;
    closeHead(ownHead, client);
    return true;
}

std::pair<IncomingConnections::Requests*, IncomingConnections::Requests::iterator> IncomingConnections::oldestHead(
    const std::string& client, bool fromClient) {
    std::pair<Requests*, Requests::iterator> oldest{nullptr, {}};
    for (Requests* waiting : {&held_, &due_})
        for (auto request = waiting->begin(); request != waiting->end(); ++request)
            if (!request->ready() && (request->client() == client) == fromClient &&
                (!oldest.first || request->deadline() < oldest.second->deadline()))
                oldest = {waiting, request};
    return oldest;
}

void IncomingConnections::closeHead(std::pair<Requests*, Requests::iterator> head, const std::string& newcomer) {
    const std::string holder = head.second->client();
    trace::log("Connection of %s closed to make room", holder.c_str());
    FloodedWarning::write(logfamily::kRoomMade, logfamily::kRoomMade, holder, kServerSender,
                          "Connection from " + holder + " closed to make room for " + newcomer + ": " +
                              std::to_string(kMaxHeld) + " connections are waiting already",
                          tools::MSG_WARNING);
    const bool silent = head.second->received().empty();
    int sock = head.second->releaseSocket();
    head.first->erase(head.second);
    ConnectionReqv(sock).turn_away(SERVICE_UNAVAILABLE_MSG, silent);
}

void IncomingConnections::closeReply(std::list<LeavingReply>::iterator reply, const std::string& newcomer,
                                     long long now) {
    const std::string holder = reply->client();
    const long long idleSeconds = (now - reply->idleSince()) / 1000;
    trace::log("Reply to %s closed to make room", holder.c_str());
    FloodedWarning::write(logfamily::kRoomMade, kReplyClosedForRoom, holder, kServerSender,
                          "Reply to " + holder + " closed to make room for " + newcomer + ": its client has taken "
                              "nothing for " + std::to_string(idleSeconds) + " s and " + std::to_string(kMaxHeld) +
                              " connections are waiting already",
                          tools::MSG_WARNING);
    leaving_.erase(reply);
}

bool IncomingConnections::closeDelivered(const std::string& of) {
    auto delivered = std::find_if(leaving_.begin(), leaving_.end(), [&of](const LeavingReply& reply) {
        return (of.empty() || reply.client() == of) && reply.delivered();
    });
    if (delivered == leaving_.end()) return false;
    leaving_.erase(delivered);
    return true;
}

void IncomingConnections::refuse(int sock, const std::string& client, const std::string& why) {
    trace::log("Connection refused: %s", why.c_str());
    // Logged before the reply, so the refusal is in the log by the time the client sees it.
    FloodedWarning::write(logfamily::kConnectionRefused, why, client, kServerSender,
                          "Connection from " + client + " refused: " + why, tools::MSG_WARNING);
    ConnectionReqv(sock).turn_away(SERVICE_UNAVAILABLE_MSG);
}

std::string IncomingConnections::placeHolders() const {
    std::map<std::string, size_t> places;
    for (const ArrivingRequest& request : held_) ++places[request.client()];
    for (const ArrivingRequest& request : due_) ++places[request.client()];
    for (const LeavingReply& reply : leaving_) ++places[reply.client()];
    std::vector<std::pair<std::string, size_t>> holders(places.begin(), places.end());
    std::stable_sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string named;
    size_t others = 0;
    for (size_t i = 0; i < holders.size(); ++i) {
        if (i < kHoldersNamed)
            named += (i ? ", " : "") + std::to_string(holders[i].second) + " by " + holders[i].first;
        else
            others += holders[i].second;
    }
    if (holders.size() > kHoldersNamed)
        named += ", " + std::to_string(others) + " by " + std::to_string(holders.size() - kHoldersNamed) +
                 " other addresses";
    return named;
}

size_t IncomingConnections::placesOfUser(const std::string& user) const {
    auto of = [&user](const Requester& requester) { return !requester.session.empty() && requester.user == user; };
    size_t places = 0;
    for (const ArrivingRequest& request : due_) places += of(requesterOf(request)) ? 1 : 0;
    for (const LeavingReply& reply : leaving_) places += of(reply.requester()) ? 1 : 0;
    return places;
}

size_t IncomingConnections::placesOf(const std::string& client) const {
    auto from = [&client](const auto& connection) { return connection.client() == client; };
    return static_cast<size_t>(std::count_if(held_.begin(), held_.end(), from) +
                               std::count_if(due_.begin(), due_.end(), from) +
                               std::count_if(leaving_.begin(), leaving_.end(), from) +
                               std::count_if(awaitingRoom_.begin(), awaitingRoom_.end(), from));
}

