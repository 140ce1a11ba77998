#pragma once

#include <deque>
#include <memory>
#include <string>

#include "http/replytexts.h"

// Whose replies share a budget of bytes held: a live session, or the
// address of a request that came without one. The session's user has a
// budget of his own for all his sessions, and takes turns with them all.
struct Requester {
    std::string address;
    // The token of the live session; empty without one.
    std::string session;
    // The user name of the session; empty without one.
    std::string user;

    // Whose turn a request is: its user's, or its address's without a
    // session. A user's never looks like a dotted address.
    std::string turnKey() const { return session.empty() ? address : "user " + user; }
};

// What a reply still has to send when the socket did not take it all at
// once: text from from on, then the streams in their order.
struct UnsentReply {
    std::string text;
    size_t from = 0;
    std::deque<std::unique_ptr<TextStream>> streams;
    // The length of the built page it is the rest of; 0 for another reply.
    long long pageBytes = 0;

    bool empty() const { return from == text.size() && streams.empty(); }
    long long left() const;
};

// A reply from the time the server has built it until the client has it:
// what the socket did not take at once is sent from the listener's poll loop
// as the client reads, so that a reader who takes its bytes slowly, or none,
// holds up nobody else. A page is held in memory, or in a file of its own
// when held replies hold too much in memory; a stored file and the rows of a
// log go on from their files, a piece at a time. Once all is handed to the
// socket its sending side is shut down and what the client still sends is
// read and dropped until the client closes: closed with unread input, the
// kernel would reset the connection and drop what the client had not yet
// received. A client that takes nothing for ConnectionReqv::connectionTimeout
// beyond what it took would last at kSlowestRate is dropped, and the log says
// so; so is one that has not taken the whole reply by a bound set by its
// size at kSlowestRate. One that has it all and does not close is
// closed when it has taken nothing more for that time. What the client takes
// is what its end acknowledges, so a reader who takes a little at a time
// counts as taking even while the socket's buffer is too full for another
// send. The server's own time is not the client's: what the client took is
// dated when the server looks, however long it was busy before, and the
// time spent making the pieces of the reply does not count towards its
// bound. One pass of the loop hands the socket kBytesPerPass at most, so a
// reader who takes a page as fast as it comes holds up nobody else either.
// Times are milliseconds of the clock seam's elapsedMs().
class LeavingReply {
public:
    // Bytes a second the slowest link the panel is used over still carries.
    static const long kSlowestRate;
    // What one reply hands to its socket in one pass of the loop, however
    // fast its client takes it: the loop goes round between passes.
    static const size_t kBytesPerPass;

    // Owns sock from now on.
    LeavingReply(int sock, Requester requester, UnsentReply unsent, long long now);
    ~LeavingReply();
    LeavingReply(LeavingReply&& other) noexcept;
    LeavingReply& operator=(LeavingReply&& other) noexcept;
    LeavingReply(const LeavingReply&) = delete;
    LeavingReply& operator=(const LeavingReply&) = delete;

    // Sends what the socket takes now, or once all is handed to it, takes in
    // what the client sends; true once the reply is done with (the client has
    // it and closed, the connection failed, or a deadline passed, as the
    // clock reads after the sending).
    bool sendAvailable();
    // The events of its socket the poll loop waits for.
    short events() const;
    // True once the client's end has acknowledged the whole reply: only its
    // close is waited for.
    bool delivered() const { return allHanded_ && taken() >= handed_; }
    // The nearer of the two times by which the client must take more.
    long long deadline() const;
    // When its client's silence ends the reply: the time it may stay silent
    // after what it took would last at kSlowestRate, and after it last took
    // something.
    long long silentBy() const;
    // Since when its client has taken nothing, as last looked at.
    long long idleSince() const { return idleSince_; }
    // Looks whether its client has taken more since; now is the time of the
    // look, read when it is made.
    void noteTaken(long long now);
    // What it holds for its requester: a built page's whole length until all
    // of it is handed to the socket; of another reply, what it has in memory.
    size_t heldBytes() const;
    // What it has in memory: its text and the pieces of a page built whole.
    size_t memoryBytes() const;
    // Moves what it has in memory to files of its own; false when one cannot
    // be written, which then stays in memory.
    bool moveOutOfMemory();

    int socket() const { return sock_; }
    const std::string& client() const { return requester_.address; }
    const Requester& requester() const { return requester_; }

private:
    enum class Sending { Waiting, AllHanded, Failed };

    // Sends what the socket takes of the text, then of the streams, up to
    // kBytesPerPass.
    Sending sendWhatGoes();
    // The next piece of the streams into the text; Failed when one fails.
    Sending nextPiece();
    // Shuts the sending side down once all is handed to the socket.
    void finishSending();
    // Reads and drops what the client sent; true once it has closed its side
    // or the connection failed.
    bool clientClosed();
    // Bytes the client's end has acknowledged since the reply came here;
    // only its growth counts.
    long long taken() const;
    void closeSocket();

    int sock_;
    Requester requester_;
    std::string text_;
    size_t sent_;
    std::deque<std::unique_ptr<TextStream>> streams_;
    long long pageBytes_;
    long long bytes_;
    long long handed_ = 0;
    long long takenBefore_;
    long long takenAtStart_;
    long long idleSince_;
    // Since when its client is paced at kSlowestRate: its start, moved on by
    // the time spent making its pieces.
    long long paceFrom_;
    long long wholeBy_;
    bool allHanded_ = false;
};

// Why a page may not be built now: for the log, and for the client when it
// is not the bare status.
struct Refusal {
    std::string why;
    std::string shown;

    bool refused() const { return !why.empty(); }
};

// Where the replies that clients did not take at once are held.
class HeldReplies {
public:
    virtual ~HeldReplies() = default;
    // Why a page for requester may not be built now, its reply being held
    // should the client not take it at once; none when it may.
    virtual Refusal noRoomFor(const Requester& requester) const = 0;
    // Makes room in memory for the text of a page being built whole beside
    // what the replies hold there, moving theirs or its own to files: a
    // page's memory and theirs have one bound. Why the page may not be
    // built on, when it may not.
    virtual Refusal roomInMemoryFor(BuiltPage& page) = 0;
    virtual void hold(LeavingReply reply) = 0;
};
