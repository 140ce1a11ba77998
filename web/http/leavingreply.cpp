#include "http/leavingreply.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "clock/clock.h"
#include "http/connectionreqv.h"
#include "http/floodedwarning.h"
#include "http/httprequest.h"
#include "http/tracelog.h"

namespace {

long long idleMs() { return ConnectionReqv::connectionTimeout * 1000LL; }

// What the client sends after its request is read and dropped this much at a
// time, so that one who never stops sending holds the loop no longer.
const size_t kDrainedPerRound = 64 << 10;

// The kind of log line of a reply dropped for its client's silence.
const char kReplyDroppedForSilence[] = "reply dropped for silence";

// The bytes sock holds that the client's end has not acknowledged; 0 when
// not known.
long long unacknowledged(int sock) {
    int waiting = 0;
    return ioctl(sock, SIOCOUTQ, &waiting) == 0 ? waiting : 0;
}

}  // namespace

long long UnsentReply::left() const {
    long long bytes = static_cast<long long>(text.size() - from);
    for (const auto& stream : streams) bytes += stream->left();
    return bytes;
}

// About what a GPRS link carries: a reply such a link can take still goes
// whole, while a reader who takes a kilobyte now and then cannot hold a
// large page for as long as he likes.
const long LeavingReply::kSlowestRate = 4096;

// A reader who takes a page as fast as it is sent kept the loop in one pass
// to the page's end: megabytes and seconds while every other request waited.
// Four times what the kernel holds of a reply: the loop's round costs little
// beside making and sending that much, and another user waits no longer
// than that takes for each such reader.
const size_t LeavingReply::kBytesPerPass = 256 << 10;

namespace {

// The time a client has for the whole of bytes: what it may stay silent,
// plus their time at the slowest rate.
long long wholeReplyMs(long long bytes) { return idleMs() + bytes * 1000 / LeavingReply::kSlowestRate; }

}  // namespace

LeavingReply::LeavingReply(int sock, Requester requester, UnsentReply unsent, long long now)
    : sock_(sock),
      requester_(std::move(requester)),
      text_(std::move(unsent.text)),
      sent_(unsent.from),
      streams_(std::move(unsent.streams)),
      pageBytes_(unsent.pageBytes),
      // What the socket took at once has yet to reach the client too.
      bytes_(static_cast<long long>(text_.size() - sent_) + unacknowledged(sock)),
      takenBefore_(taken()),
      takenAtStart_(takenBefore_),
      idleSince_(now),
      paceFrom_(now),
      wholeBy_(0) {
    for (const auto& stream : streams_) bytes_ += stream->left();
    wholeBy_ = now + wholeReplyMs(bytes_);
}

LeavingReply::~LeavingReply() { closeSocket(); }

LeavingReply::LeavingReply(LeavingReply&& other) noexcept
    : sock_(std::exchange(other.sock_, -1)),
      requester_(std::move(other.requester_)),
      text_(std::move(other.text_)),
      sent_(other.sent_),
      streams_(std::move(other.streams_)),
      pageBytes_(other.pageBytes_),
      bytes_(other.bytes_),
      handed_(other.handed_),
      takenBefore_(other.takenBefore_),
      takenAtStart_(other.takenAtStart_),
      idleSince_(other.idleSince_),
      paceFrom_(other.paceFrom_),
      wholeBy_(other.wholeBy_),
      allHanded_(other.allHanded_) {}

LeavingReply& LeavingReply::operator=(LeavingReply&& other) noexcept {
    if (this != &other) {
        closeSocket();
        sock_ = std::exchange(other.sock_, -1);
        requester_ = std::move(other.requester_);
        text_ = std::move(other.text_);
        sent_ = other.sent_;
        streams_ = std::move(other.streams_);
        pageBytes_ = other.pageBytes_;
        bytes_ = other.bytes_;
        handed_ = other.handed_;
        takenBefore_ = other.takenBefore_;
        takenAtStart_ = other.takenAtStart_;
        idleSince_ = other.idleSince_;
        paceFrom_ = other.paceFrom_;
        wholeBy_ = other.wholeBy_;
        allHanded_ = other.allHanded_;
    }
    return *this;
}

void LeavingReply::closeSocket() {
    if (sock_ >= 0) close(sock_);
    sock_ = -1;
}

long long LeavingReply::deadline() const { return std::min(silentBy(), wholeBy_); }

// A client's end takes what its buffers hold at once and then nothing, often
// for longer than a client may stay silent, until its reader has read a good
// part of it: at a few kilobytes a second, tens of seconds on a default
// buffer. What it took carries it as far as the slowest rate would have
// brought it; one that has it all is waited for no longer than that.
long long LeavingReply::silentBy() const {
    if (delivered()) return idleSince_ + idleMs();
    const long long paced = paceFrom_ + (takenBefore_ - takenAtStart_) * 1000 / kSlowestRate;
    return std::max(idleSince_, paced) + idleMs();
}

short LeavingReply::events() const { return allHanded_ ? POLLIN : POLLOUT; }

size_t LeavingReply::heldBytes() const {
    if (allHanded_) return 0;
    return pageBytes_ > 0 ? static_cast<size_t>(pageBytes_) : text_.size();
}

size_t LeavingReply::memoryBytes() const {
    size_t bytes = text_.size();
    for (const auto& stream : streams_) bytes += stream->memoryBytes();
    return bytes;
}

bool LeavingReply::moveOutOfMemory() {
    for (auto& stream : streams_) {
        if (stream->memoryBytes() == 0) continue;
        std::unique_ptr<TextStream> file = stream->movedOutOfMemory();
        if (!file) return false;
        stream = std::move(file);
    }
    if (sent_ < text_.size()) {
        std::unique_ptr<FileText> file = movedToFile({std::string_view(text_).substr(sent_)});
        if (!file) return false;
        streams_.push_front(std::move(file));
    }
    std::string().swap(text_);
    sent_ = 0;
    return true;
}

void LeavingReply::noteTaken(long long now) {
    long long takenNow = taken();
    if (takenNow > takenBefore_) idleSince_ = now;
    takenBefore_ = takenNow;
}

bool LeavingReply::sendAvailable() {
    if (!allHanded_) {
        Sending sending = sendWhatGoes();
        if (sending == Sending::Failed) return true;
        if (sending == Sending::AllHanded) finishSending();
    }
    if (allHanded_ && clientClosed()) return true;
    // Read after the sending: making and sending the pieces may have taken
    // the server longer than the client may stay silent, while it took them.
    const long long now = tools::elapsedMs();
    noteTaken(now);
    const bool hasItAll = delivered();
    if (now >= wholeBy_ && !hasItAll) {
        trace::log("Client %s did not take %lld bytes in time; reply dropped", client().c_str(), bytes_);
        FloodedWarning::write(logfamily::kReplyNotTaken, logfamily::kReplyNotTaken, client(), kServerSender,
                              "Reply to " + client() + " not taken within " +
                                  std::to_string(wholeReplyMs(bytes_) / 1000) + " s; connection closed",
                              tools::MSG_WARNING);
        return true;
    }
    if (now < silentBy()) return false;
    if (!hasItAll) {
        const long long silentSeconds = (now - idleSince_) / 1000;
        trace::log("Client %s took no data for %lld s; reply dropped", client().c_str(), silentSeconds);
        FloodedWarning::write(logfamily::kReplyNotTaken, kReplyDroppedForSilence, client(), kServerSender,
                              "Reply to " + client() + " dropped: its client has taken nothing for " +
                                  std::to_string(silentSeconds) + " s and " +
                                  std::to_string(bytes_ - (takenBefore_ - takenAtStart_)) +
                                  " bytes of it are not taken; connection closed",
                              tools::MSG_WARNING);
    }
    return true;
}

// The socket that still has room wakes the loop's next poll at once.
LeavingReply::Sending LeavingReply::sendWhatGoes() {
    for (size_t passLeft = kBytesPerPass; passLeft > 0;) {
        if (sent_ == text_.size()) {
            Sending next = nextPiece();
            if (next != Sending::Waiting) return next;
        }
        // In chunks, as stored files go: on loopback one large send fills the
        // socket with a single segment, whose acknowledgement comes late.
        size_t chunk = std::min({text_.size() - sent_, kRequestBufferSize, passLeft});
        ssize_t sent = send(sock_, text_.data() + sent_, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sending::Waiting;
        if (sent <= 0) {
            trace::log("Connection was closed before tranfer completed.");
            return Sending::Failed;
        }
        sent_ += static_cast<size_t>(sent);
        handed_ += sent;
        passLeft -= static_cast<size_t>(sent);
    }
    return Sending::Waiting;
}

// A page's text can be megabytes: it is let go once sent, not kept as room
// for the pieces that follow. Waiting: a piece is there to send.
LeavingReply::Sending LeavingReply::nextPiece() {
    if (text_.capacity() > 4 * kRequestBufferSize)
        std::string().swap(text_);
    else
        text_.clear();
    sent_ = 0;
    while (!streams_.empty()) {
        const long long making = tools::elapsedMs();
        TextStream::Piece piece = streams_.front()->next(text_);
        // The client cannot take a piece while it is made.
        const long long madeFor = tools::elapsedMs() - making;
        wholeBy_ += madeFor;
        paceFrom_ += madeFor;
        if (piece == TextStream::Piece::Given) return Sending::Waiting;
        if (piece == TextStream::Piece::Failed) {
            trace::log("The rest of the reply to %s could not be read; connection closed", client().c_str());
            return Sending::Failed;
        }
        streams_.pop_front();
    }
    return Sending::AllHanded;
}

// The end of the reply follows its last byte; the shut-down side also counts
// one byte in what waits unacknowledged, until the client's end has it.
void LeavingReply::finishSending() {
    allHanded_ = true;
    std::string().swap(text_);
    sent_ = 0;
    if (shutdown(sock_, SHUT_WR) == 0) ++handed_;
}

bool LeavingReply::clientClosed() {
    char dropped[4096];
    for (size_t drained = 0; drained < kDrainedPerRound;) {
        ssize_t got = recv(sock_, dropped, sizeof dropped, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (got <= 0) return true;
        drained += static_cast<size_t>(got);
    }
    return false;
}

// What has gone to the socket less what still waits in it unacknowledged.
long long LeavingReply::taken() const { return handed_ - unacknowledged(sock_); }
