#pragma once

#include <cstdio>
#include <memory>
#include <string>

// A stored file being sent.
struct SentFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<std::FILE, SentFileCloser>;

// The rest of a reply the client did not take at once. It is sent from the
// listener's poll loop as the client reads, so that a reader who takes its
// bytes slowly, or none, holds up nobody else. A page is held in memory; a
// file goes on from the file, one chunk at a time. A client that takes
// nothing for ConnectionReqv::connectionTimeout is dropped, and so is one
// that has not taken the whole reply by a bound set by its size at
// kSlowestRate. What the client takes is what its end acknowledges, so a
// reader who takes a little at a time counts as taking even while the
// socket's buffer is too full for another send. Times are milliseconds of
// the clock seam's elapsedMs().
class LeavingReply {
public:
    // Bytes a second the slowest link the panel is used over still carries.
    static const long kSlowestRate;

    // Owns sock from now on; client is the peer's dotted address. text[sent..]
    // is still to go, then file's fileBytes when there is a file.
    LeavingReply(int sock, std::string client, std::string text, size_t sent, OpenFile file, long long fileBytes,
                 long long now);
    ~LeavingReply();
    LeavingReply(LeavingReply&& other) noexcept;
    LeavingReply& operator=(LeavingReply&& other) noexcept;
    LeavingReply(const LeavingReply&) = delete;
    LeavingReply& operator=(const LeavingReply&) = delete;

    // Sends what the socket takes now; true once the reply is done with
    // (all sent, the connection failed, or a deadline passed).
    bool sendAvailable(long long now);
    // The nearer of the two times by which the client must take more.
    long long deadline() const;
    // The bytes held in memory for it.
    size_t heldBytes() const { return text_.size(); }

    int socket() const { return sock_; }
    const std::string& client() const { return client_; }

private:
    // Sends what the socket takes of the text, then of the file; true once
    // there is nothing more to send or the connection failed.
    bool sendWhatGoes();
    bool readNextChunk();
    // Bytes the client's end has acknowledged since the reply came here;
    // only its growth counts.
    long long taken() const;
    void closeSocket();

    int sock_;
    std::string client_;
    std::string text_;
    size_t sent_;
    OpenFile file_;
    long long bytes_;
    long long handed_ = 0;
    long long takenBefore_;
    long long idleUntil_;
    long long wholeBy_;
};

// Where the replies that clients did not take at once are held.
class HeldReplies {
public:
    virtual ~HeldReplies() = default;
    // Why a page of bytes may not be held now, should its client not take it
    // at once; empty when it may.
    virtual std::string noRoomFor(size_t bytes) const = 0;
    virtual void hold(LeavingReply reply) = 0;
};
