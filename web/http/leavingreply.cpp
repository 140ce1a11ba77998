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

#include "http/connectionreqv.h"
#include "http/floodedwarning.h"
#include "http/httprequest.h"
#include "http/tracelog.h"

namespace {

long long idleMs() { return ConnectionReqv::connectionTimeout * 1000LL; }

// What the client sends after its request is read and dropped this much at a
// time, so that one who never stops sending holds the loop no longer.
const size_t kDrainedPerRound = 64 << 10;

// The bytes sock holds that the client's end has not acknowledged; 0 when
// not known.
long long unacknowledged(int sock) {
    int waiting = 0;
    return ioctl(sock, SIOCOUTQ, &waiting) == 0 ? waiting : 0;
}

}  // namespace

// About what a GPRS link carries: a reply such a link can take still goes
// whole, while a reader who takes a kilobyte now and then cannot hold a
// large page for as long as he likes.
const long LeavingReply::kSlowestRate = 4096;

namespace {

// The time a client has for the whole of bytes: what it may stay silent,
// plus their time at the slowest rate.
long long wholeReplyMs(long long bytes) { return idleMs() + bytes * 1000 / LeavingReply::kSlowestRate; }

}  // namespace

LeavingReply::LeavingReply(int sock, Requester requester, std::string text, size_t sent, OpenFile file,
                           long long fileBytes, long long now)
    : sock_(sock),
      requester_(std::move(requester)),
      text_(std::move(text)),
      sent_(sent),
      file_(std::move(file)),
      // What the socket took at once has yet to reach the client too.
      bytes_(static_cast<long long>(text_.size() - sent_) + (file_ ? fileBytes : 0) + unacknowledged(sock)),
      takenBefore_(taken()),
      idleUntil_(now + idleMs()),
      wholeBy_(now + wholeReplyMs(bytes_)) {}

LeavingReply::~LeavingReply() { closeSocket(); }

LeavingReply::LeavingReply(LeavingReply&& other) noexcept
    : sock_(std::exchange(other.sock_, -1)),
      requester_(std::move(other.requester_)),
      text_(std::move(other.text_)),
      sent_(other.sent_),
      file_(std::move(other.file_)),
      bytes_(other.bytes_),
      handed_(other.handed_),
      takenBefore_(other.takenBefore_),
      idleUntil_(other.idleUntil_),
      wholeBy_(other.wholeBy_),
      allHanded_(other.allHanded_) {}

LeavingReply& LeavingReply::operator=(LeavingReply&& other) noexcept {
    if (this != &other) {
        closeSocket();
        sock_ = std::exchange(other.sock_, -1);
        requester_ = std::move(other.requester_);
        text_ = std::move(other.text_);
        sent_ = other.sent_;
        file_ = std::move(other.file_);
        bytes_ = other.bytes_;
        handed_ = other.handed_;
        takenBefore_ = other.takenBefore_;
        idleUntil_ = other.idleUntil_;
        wholeBy_ = other.wholeBy_;
        allHanded_ = other.allHanded_;
    }
    return *this;
}

void LeavingReply::closeSocket() {
    if (sock_ >= 0) close(sock_);
    sock_ = -1;
}

long long LeavingReply::deadline() const { return std::min(idleUntil_, wholeBy_); }

short LeavingReply::events() const { return allHanded_ ? POLLIN : POLLOUT; }

bool LeavingReply::sendAvailable(long long now) {
    if (!allHanded_) {
        Sending sending = sendWhatGoes();
        if (sending == Sending::Failed) return true;
        if (sending == Sending::AllHanded) finishSending();
    }
    if (allHanded_ && clientClosed()) return true;
    long long takenNow = taken();
    if (takenNow > takenBefore_) idleUntil_ = now + idleMs();
    takenBefore_ = takenNow;
    const bool hasItAll = delivered();
    if (now >= wholeBy_ && !hasItAll) {
        trace::log("Client %s did not take %lld bytes in time; reply dropped", client().c_str(), bytes_);
        FloodedWarning::write(logfamily::kReplyNotTaken, logfamily::kReplyNotTaken, client(), kServerSender,
                              "Reply to " + client() + " not taken within " +
                                  std::to_string(wholeReplyMs(bytes_) / 1000) + " s; connection closed",
                              tools::MSG_WARNING);
        return true;
    }
    if (now < idleUntil_ && now < wholeBy_) return false;
    if (!hasItAll)
        trace::log("Client %s took no data for %d s; reply dropped", client().c_str(),
                   ConnectionReqv::connectionTimeout);
    return true;
}

LeavingReply::Sending LeavingReply::sendWhatGoes() {
    for (;;) {
        if (sent_ == text_.size() && !readNextChunk()) return Sending::AllHanded;
        // In chunks, as stored files go: on loopback one large send fills the
        // socket with a single segment, whose acknowledgement comes late.
        size_t chunk = std::min(text_.size() - sent_, kRequestBufferSize);
        ssize_t sent = send(sock_, text_.data() + sent_, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sending::Waiting;
        if (sent <= 0) {
            trace::log("Connection was closed before tranfer completed.");
            return Sending::Failed;
        }
        sent_ += static_cast<size_t>(sent);
        handed_ += sent;
    }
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

// A stored file goes until a chunk comes back shorter.
bool LeavingReply::readNextChunk() {
    if (!file_) return false;
    text_.resize(kRequestBufferSize);
    size_t got = std::fread(&text_[0], 1, text_.size(), file_.get());
    text_.resize(got);
    sent_ = 0;
    if (got < kRequestBufferSize) file_.reset();
    return got > 0;
}
