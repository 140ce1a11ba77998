#include "framereader.h"

#include <algorithm>

#include "clock.h"

namespace protocols {
namespace outprotocols {

namespace {

constexpr unsigned char flag = 0x7E;
constexpr int serialTimeout = -2;
// Bytes between the flags: format and length, one address byte each way,
// control and FCS at least; a one-byte length field at most.
constexpr std::size_t shortestFrame = 7;
constexpr std::size_t longestFrame = 255;
// The frame deadline before a candidate has begun: the caller's wait runs.
constexpr long long kNoFrameYet = -1;
// The longest one look at the line lasts, so that the deadlines, on the
// clock seam, are checked often whatever that clock does.
constexpr long long kLookMs = 100;

bool opensFrame(const std::vector<unsigned char>& bytes, std::size_t at) {
    return bytes[at] == flag && at + 1 < bytes.size() && (bytes[at + 1] & 0xF0) == 0xA0;
}

// The bytes between the flags a candidate frame at `at` announces.
std::size_t announcedLength(const std::vector<unsigned char>& bytes, std::size_t at) {
    return static_cast<std::size_t>(HDLCHeader::announcedLength(bytes.data() + at));
}

bool possibleLength(std::size_t length) { return length >= shortestFrame && length <= longestFrame; }

std::string sequenceFault(const std::vector<unsigned char>& bytes, std::size_t from) {
    return HDLCHeader::sequenceFault(FrameBytes(bytes.data() + from, static_cast<int>(bytes.size() - from)));
}

// What to ask of the connection for a wait of `left` ms by the clock seam:
// the connection may wait twice before it gives up.
int lineWait(long long left) {
    const long long look = tools::clock().realWaitMs(std::min(left, kLookMs));
    return static_cast<int>(std::max<long long>(1, (look + 1) / 2));
}

}  // namespace

FrameReader::FrameReader(connection::Connection& connection, Log log)
    : connection_(connection), log_(std::move(log)) {}

void FrameReader::newClient() {
    unread_.clear();
    afterFlag_ = false;
    discarded_ = 0;
}

bool FrameReader::connected() { return connection_.getConnectionStatus() == 1; }

FrameReader::Read FrameReader::readByte(int waitMs, unsigned char& byte) {
    if (!unread_.empty()) {
        byte = unread_.front();
        unread_.pop_front();
        return Read::Byte;
    }
    // One byte at a time: what the connection hands over is never more than
    // the frame needs, and the deadline is checked between bytes.
    const int got = connection_.receive(waitMs, &byte, 1);
    if (got == 1) return Read::Byte;
    // Nothing in time: 0 from the network, -2 from the serial plug-ins.
    return got == 0 || got == serialTimeout ? Read::Nothing : Read::Failed;
}

void FrameReader::huntAgain(std::vector<unsigned char>& frame) {
    unread_.insert(unread_.begin(), frame.begin() + 1, frame.end());
    frame.clear();
}

bool FrameReader::frameBehind(std::vector<unsigned char>& frame) {
    const std::size_t size = frame.size();
    if (frame.back() != flag || size < shortestFrame + 3) return false;
    for (std::size_t at = 1; at + shortestFrame + 2 <= size; ++at) {
        if (!opensFrame(frame, at) || announcedLength(frame, at) + 2 != size - at) continue;
        if (!possibleLength(announcedLength(frame, at)) || !sequenceFault(frame, at).empty()) continue;
        skipped_ += at;
        frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    }
    return false;
}

bool FrameReader::wholeFrame(std::vector<unsigned char>& frame) {
    auto dropFirst = [&](bool noise) {
        frame.erase(frame.begin());
        if (noise) ++skipped_;
    };
    while (!frame.empty()) {
        if (frame[0] != flag) {
            dropFirst(true);
            continue;
        }
        if (frame.size() < 2) return false;
        // A closing flag, then this frame's opening one.
        if (frame[1] == flag) {
            dropFirst(false);
            continue;
        }
        if (!opensFrame(frame, 0)) {
            dropFirst(true);
            continue;
        }
        if (frame.size() < 3) return false;
        const std::size_t length = announcedLength(frame, 0);
        if (!possibleLength(length)) {
            dropFirst(true);
            continue;
        }
        if (frame.size() < length + 2) return frameBehind(frame);
        if (frame.back() != flag) {
            ++skipped_;
            huntAgain(frame);
            continue;
        }
        const std::string fault = sequenceFault(frame, 0);
        if (fault.empty()) return true;
        ++discarded_;
        log_(fault + ", кадр отброшен (отброшено кадров: " + std::to_string(discarded_) + ")", tools::MSG_WARNING);
        huntAgain(frame);
    }
    return false;
}

void FrameReader::noteSkipped() {
    if (skipped_ > 0) log_("Пропущено байт вне кадра: " + std::to_string(skipped_), tools::MSG_INFO);
}

// Line noise or a client that stopped half-way: its bytes cannot be waited on
// for ever, but the client may repeat its request at any time, so the hunt
// goes on behind the candidate's opening flag. Only the association's own
// idle limit ends a client.
void FrameReader::giveUpCandidate(std::vector<unsigned char>& frame) {
    log_("Кадр не получен целиком за " + std::to_string(kFrameDeadlineMs) +
             " мс от начала, поиск кадра продолжается со следующего флага",
         tools::MSG_WARNING);
    ++skipped_;
    huntAgain(frame);
}

// A candidate still open when the caller's wait ends is hunted on at the next
// call, from its opening flag.
void FrameReader::keepForNextCall(std::vector<unsigned char>& frame) {
    unread_.insert(unread_.begin(), frame.begin(), frame.end());
    frame.clear();
}

FrameBytes FrameReader::receive(int timeoutMs) {
    // Both deadlines run on the clock seam's monotonic time.
    const long long waitEnd = tools::elapsedMs() + timeoutMs;
    long long frameEnd = kNoFrameYet;
    std::vector<unsigned char> frame;
    skipped_ = 0;
    for (;;) {
        const long long now = tools::elapsedMs();
        if (frameEnd != kNoFrameYet && now >= frameEnd && unread_.empty()) {
            giveUpCandidate(frame);
            frameEnd = kNoFrameYet;
            continue;
        }
        // A candidate the line is filling may outlast the caller's wait.
        const long long left = (frameEnd != kNoFrameYet ? frameEnd : waitEnd) - now;
        if (left <= 0 && unread_.empty()) {
            noteSkipped();
            keepForNextCall(frame);
            return FrameBytes();
        }
        unsigned char byte = 0;
        const bool fromLine = unread_.empty();
        const Read read = readByte(lineWait(left), byte);
        if (read != Read::Byte) {
            if (read == Read::Nothing && connected()) continue;
            noteSkipped();
            return FrameBytes(frame.data(), static_cast<int>(frame.size()));
        }
        // One flag may both close a frame and open the next.
        if (frame.empty() && afterFlag_ && (byte & 0xF0) == 0xA0) frame.push_back(flag);
        afterFlag_ = false;
        frame.push_back(byte);
        const bool whole = wholeFrame(frame);
        // The deadline runs from the first byte the line brings to a
        // candidate. A lone flag (the closing one of a discarded frame, or a
        // client's fill between frames) opens no frame yet, and neither do
        // the bytes a discarded frame held (7E A0 0A is legal inside one, as
        // there is no byte stuffing): the client may pause after them as long
        // as it likes.
        if (frame.size() < 2) {
            frameEnd = kNoFrameYet;
        } else if (frameEnd == kNoFrameYet && fromLine) {
            frameEnd = tools::elapsedMs() + kFrameDeadlineMs;
        }
        if (whole) {
            afterFlag_ = true;
            noteSkipped();
            return FrameBytes(frame.data(), static_cast<int>(frame.size()));
        }
    }
}

}  // namespace outprotocols
}  // namespace protocols
