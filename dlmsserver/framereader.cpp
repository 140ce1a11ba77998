#include "framereader.h"

#include <algorithm>

#include "clock/clock.h"

namespace protocols {
namespace outprotocols {

namespace {

constexpr int serialTimeout = -2;
// How long a frame may take from its first byte on (by the clock seam)
// before it is given up as noise.
constexpr int kFrameDeadlineMs = 4000;
constexpr long long kNoDeadline = -1;
// The longest one look at the line lasts, so that the deadlines are checked
// often whatever the clock seam does, and the bursts of discard lines end in
// time.
constexpr long long kLookMs = 100;
const char* const kGivenUp = "frame given up";
const char* const kSkipped = "bytes skipped";

// What to ask of the connection for a wait of `left` ms: the connection may
// wait twice before it gives up.
int lineWait(long long left) { return static_cast<int>(std::max<long long>(1, (std::min(left, kLookMs) + 1) / 2)); }

}  // namespace

FrameReader::FrameReader(connection::Connection& connection, tools::PeerLines& lines, std::string sender)
    : connection_(connection), lines_(lines), sender_(std::move(sender)), deadline_(kNoDeadline) {}

void FrameReader::log(const std::string& kind, const std::string& text, tools::TypeMessage type) {
    lines_.write(kind, sender_, text, type);
}

void FrameReader::newClient() {
    hunt_.clear();
    deadlineFor_ = FrameHunt::kNone;
    deadline_ = kNoDeadline;
    failed_ = false;
    discardsLogged_ = 0;
}

bool FrameReader::connected() { return !failed_ && connection_.getConnectionStatus() == 1; }

FrameReader::Read FrameReader::readByte(int waitMs, unsigned char& byte) {
    // One byte at a time: what the connection hands over is never more than
    // the frame needs, and the deadline is checked between bytes.
    const int got = connection_.receive(waitMs, &byte, 1);
    if (got == 1) return Read::Byte;
    // Nothing in time: 0 from the network, -2 from the serial plug-ins.
    return got == 0 || got == serialTimeout ? Read::Nothing : Read::Failed;
}

bool FrameReader::take(unsigned char byte) {
    const std::uint64_t before = hunt_.oldest();
    const bool found = hunt_.take(byte);
    noteDiscard();
    const std::uint64_t oldest = hunt_.oldest();
    if (oldest == FrameHunt::kNone) {
        deadline_ = kNoDeadline;
    } else if (oldest != deadlineFor_) {
        // Opened by this byte; or the oldest now because this byte proved
        // the one before it wrong, and then what it holds so far came with
        // that one: its time starts with the next byte.
        deadline_ = before == FrameHunt::kNone ? tools::elapsedMs() + kFrameDeadlineMs : kNoDeadline;
    } else if (deadline_ == kNoDeadline) {
        deadline_ = tools::elapsedMs() + kFrameDeadlineMs;
    }
    deadlineFor_ = oldest;
    return found;
}

// Line noise or a client that stopped half-way: its bytes cannot be waited on
// for ever, but the client may repeat its request at any time, so the hunt
// goes on behind the candidate's opening flag. Only the association's own
// idle limit, or a client that hangs up, ends a client.
void FrameReader::giveUpOldest() {
    log(kGivenUp,
        "Кадр не получен целиком за " + std::to_string(kFrameDeadlineMs) +
            " мс от начала, поиск кадра продолжается со следующего флага",
        tools::MSG_WARNING);
    hunt_.giveUpOldest();
    deadlineFor_ = hunt_.oldest();
    deadline_ = kNoDeadline;
}

void FrameReader::noteDiscard() {
    const unsigned long discarded = hunt_.discarded();
    if (discarded == discardsLogged_) return;
    discardsLogged_ = discarded;
    // The fault is the kind; the lines' peer is the client.
    lines_.writeBurst(hunt_.lastFault(), sender_,
                      hunt_.lastFault() + ", кадр отброшен (отброшено кадров: " + std::to_string(discarded) + ")",
                      tools::MSG_WARNING);
}

void FrameReader::noteHunt() {
    const std::size_t skipped = hunt_.takeSkipped();
    if (skipped > 0) log(kSkipped, "Пропущено байт вне кадра: " + std::to_string(skipped), tools::MSG_INFO);
}

FrameBytes FrameReader::receive(int timeoutMs) {
    // Both deadlines run on the clock seam's monotonic time.
    const long long waitEnd = tools::elapsedMs() + timeoutMs;
    for (;;) {
        lines_.tick();
        const long long now = tools::elapsedMs();
        if (deadline_ != kNoDeadline && now >= deadline_) {
            giveUpOldest();
            continue;
        }
        // A candidate the line is filling may outlast the caller's wait.
        const long long left = (deadline_ != kNoDeadline ? deadline_ : waitEnd) - now;
        if (left <= 0) {
            noteHunt();
            return FrameBytes();
        }
        unsigned char byte = 0;
        const Read read = readByte(lineWait(left), byte);
        if (read == Read::Byte) {
            if (!take(byte)) continue;
            noteHunt();
            return hunt_.frame();
        }
        if (read == Read::Nothing && connected()) continue;
        if (read == Read::Failed) failed_ = true;
        noteHunt();
        return hunt_.oldestBytes();
    }
}

}  // namespace outprotocols
}  // namespace protocols
