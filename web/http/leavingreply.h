#pragma once

#include <cstdio>
#include <memory>
#include <string>

// A stored file being sent.
struct SentFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<std::FILE, SentFileCloser>;

// Whose replies take turns and share a budget of bytes held: a live session,
// or the address of a request that came without one.
struct Requester {
    std::string address;
    // The token of the live session; empty without one.
    std::string session;

    // Tells requesters apart: a token never looks like a dotted address.
    const std::string& key() const { return session.empty() ? address : session; }
};

// A reply from the time the server has built it until the client has it:
// what the socket did not take at once is sent from the listener's poll loop
// as the client reads, so that a reader who takes its bytes slowly, or none,
// holds up nobody else. A page is held in memory; a file goes on from the
// file, one chunk at a time. Once all is handed to the socket its sending
// side is shut down and what the client still sends is read and dropped
// until the client closes: closed with unread input, the kernel would reset
// the connection and drop what the client had not yet received. A client
// that takes nothing for ConnectionReqv::connectionTimeout is dropped, and so
// is one that has not taken the whole reply by a bound set by its size at
// kSlowestRate; one that has it all and does not close is closed when it has
// taken nothing more for that time. What the client takes is what its end
// acknowledges, so a reader who takes a little at a time counts as taking
// even while the socket's buffer is too full for another send. Times are
// milliseconds of the clock seam's elapsedMs().
class LeavingReply {
public:
    // Bytes a second the slowest link the panel is used over still carries.
    static const long kSlowestRate;

    // Owns sock from now on; text[sent..] is still to go, then file's
    // fileBytes when there is a file.
    LeavingReply(int sock, Requester requester, std::string text, size_t sent, OpenFile file, long long fileBytes,
                 long long now);
    ~LeavingReply();
    LeavingReply(LeavingReply&& other) noexcept;
    LeavingReply& operator=(LeavingReply&& other) noexcept;
    LeavingReply(const LeavingReply&) = delete;
    LeavingReply& operator=(const LeavingReply&) = delete;

    // Sends what the socket takes now, or once all is handed to it, takes in
    // what the client sends; true once the reply is done with (the client has
    // it and closed, the connection failed, or a deadline passed).
    bool sendAvailable(long long now);
    // The events of its socket the poll loop waits for.
    short events() const;
    // True once the client's end has acknowledged the whole reply: only its
    // close is waited for.
    bool delivered() const { return allHanded_ && taken() >= handed_; }
    // The nearer of the two times by which the client must take more.
    long long deadline() const;
    // The bytes held in memory for it.
    size_t heldBytes() const { return text_.size(); }

    int socket() const { return sock_; }
    const std::string& client() const { return requester_.address; }
    const Requester& requester() const { return requester_; }

private:
    enum class Sending { Waiting, AllHanded, Failed };

    // Sends what the socket takes of the text, then of the file.
    Sending sendWhatGoes();
    // Shuts the sending side down once all is handed to the socket.
    void finishSending();
    // Reads and drops what the client sent; true once it has closed its side
    // or the connection failed.
    bool clientClosed();
    bool readNextChunk();
    // Bytes the client's end has acknowledged since the reply came here;
    // only its growth counts.
    long long taken() const;
    void closeSocket();

    int sock_;
    Requester requester_;
    std::string text_;
    size_t sent_;
    OpenFile file_;
    long long bytes_;
    long long handed_ = 0;
    long long takenBefore_;
    long long idleUntil_;
    long long wholeBy_;
    bool allHanded_ = false;
};

// Where the replies that clients did not take at once are held.
class HeldReplies {
public:
    virtual ~HeldReplies() = default;
    // Why a page for requester may not be built now, its reply being held
    // should the client not take it at once; empty when it may.
    virtual std::string noRoomFor(const Requester& requester) const = 0;
    virtual void hold(LeavingReply reply) = 0;
};
