/*
 * Decides which received bytes a debug dump must hide because they may be the echo of a secret
 * sent earlier. Sending adds bytes to the current exchange, marks the values of its secret bytes
 * and extends the deadlines; receiving first expires what has passed its deadline, then judges
 * byte by byte. Once the tail of what was sent has come back, hiding stops, and the next send
 * starts a fresh exchange. The dump wrapper feeds both directions only while debug lines are
 * wanted.
 */
#include "lineecho.h"

#include <algorithm>

#include "clock/clock.h"
#include "logger.h"

namespace tools {

namespace {

// Bytes kept of one exchange; past it the older half goes.
constexpr std::size_t kKeptAtMost = 4096;

// Six bytes give the low 48 bits. The count must stay below eight, since shifting a 64-bit value
// by 64 is undefined.
constexpr std::uint64_t bitsOf(std::size_t bytes) { return (std::uint64_t{1} << (8 * bytes)) - 1; }

constexpr std::uint64_t kRunBits = bitsOf(LineEcho::kEchoRun);

// The first test keeps the subtraction from wrapping, and no sum of from and count can overflow.
// For {33, 8}, byte 40 gives 7 and is inside, 41 gives 8 and is not.
bool inside(DumpMask mask, std::size_t at) { return at >= mask.from && at - mask.from < mask.count; }

}  // namespace

void LineEcho::sent(const unsigned char* bytes, std::size_t count, long long answerWithinMs, DumpMask secret) {
    if (count == 0) return;
    const long long now = elapsedMs();
    settle(std::min(now, heardAt_));
    if (echoOver_) forgetExchange();
    // Frames queue behind each other: 100 bytes sent at 1000 on an idle line leave by 4700, and 10
    // more sent at 2000 leave by 5070.
    leavesBy_ = std::max(leavesBy_, now) + static_cast<long long>(count) * kSlowestByteMs;
    const long long until = leavesBy_ + std::max(answerWithinMs, 0LL) + kEchoLateMs;
    const bool holdsSecret = secret.count > 0 && secret.from < count;
    for (std::size_t i = 0; i < count; ++i) {
        sent_.push_back(bytes[i]);
        if (holdsSecret && inside(secret, i)) secretValues_.set(bytes[i]);
        sentTail_ = sentTail_ << 8 | bytes[i];
    }
    if (sent_.size() > kKeptAtMost) {
        // Only the newest 2048 bytes stay, but secretValues_ is untouched, so secrets among the
        // dropped bytes remain hidden.
        sent_.erase(sent_.begin(), sent_.begin() + static_cast<std::ptrdiff_t>(sent_.size() - kKeptAtMost / 2));
    }
    lastRunOnce_ = lastRunStandsOnce();
    // A frame whose answer is read sooner than an earlier one's ends no wait.
    exchangeUntil_ = std::max(exchangeUntil_, until);
    if (holdsSecret) {
        armed_ = true;
        secretsUntil_ = std::max(secretsUntil_, until);
    }
    // Its echo comes after it.
    recentCount_ = 0;
}

void LineEcho::settle(long long at) {
    if (armed_ && at > secretsUntil_) {
        secretValues_.reset();
        armed_ = false;
    }
    if (!sent_.empty() && at > exchangeUntil_) forgetExchange();
}

// leavesBy_ is kept, because bytes of the ended exchange may still hold up the next frame on a
// slow line.
void LineEcho::forgetExchange() {
    sent_.clear();
    secretValues_.reset();
    lastRunOnce_ = false;
    armed_ = false;
    secretsUntil_ = 0;
    exchangeUntil_ = 0;
    recentCount_ = 0;
    echoOver_ = false;
}

std::vector<DumpMask> LineEcho::in(const unsigned char* bytes, std::size_t count, DumpMask own) {
    const long long now = elapsedMs();
    settle(std::min(now, heardAt_));
    heardAt_ = now;
    std::vector<DumpMask> hidden;
    for (std::size_t i = 0; i < count; ++i) {
        // hides() must come first: it also records the byte for echo matching, which a byte inside
        // own would otherwise skip.
        if (!hides(bytes[i]) && !inside(own, i)) continue;
        if (!hidden.empty() && hidden.back().from + hidden.back().count == i) {
            ++hidden.back().count;
        } else {
            hidden.push_back({i, 1});
        }
    }
    return hidden;
}

bool LineEcho::hides(unsigned char byte) {
    // Taken before echoOver_ can change, so the byte that completes the echo is still hidden
    // itself.
    const bool hidden = armed_ && !echoOver_ && secretValues_[byte];
    if (sent_.empty() || echoOver_) return hidden;
    recent_ = recent_ << 8 | byte;
    recentCount_ = std::min(recentCount_ + 1, kEchoRun);
    echoOver_ = byte == static_cast<unsigned char>(sentTail_) && lastSentCameBack();
    return hidden;
}

bool LineEcho::lastSentCameBack() const {
    const std::size_t length = std::min(kEchoRun, sent_.size());
    if (recentCount_ < length) return false;
    // Bytes that stand elsewhere too may be the echo of that place, more to come.
    return ((recent_ ^ sentTail_) & bitsOf(length)) == 0 && lastRunOnce_;
}

bool LineEcho::lastRunStandsOnce() const {
    std::uint64_t run = 0;
    // Stops short of the last byte, so the final run never matches itself. For 1 2 3 4 5 6 sent
    // twice, the run ending at index 5 equals the tail and the answer is false.
    for (std::size_t at = 0; at + 1 < sent_.size(); ++at) {
        run = (run << 8 | sent_[at]) & kRunBits;
        if (at + 1 >= kEchoRun && run == (sentTail_ & kRunBits)) return false;
    }
    return true;
}

void LineEcho::clear() {
    forgetExchange();
    leavesBy_ = 0;
    heardAt_ = kNeverHeard;
    sentTail_ = 0;
    recent_ = 0;
}

void LineDump::sent(const Logger* logger, const unsigned char* bytes, std::size_t count, long long answerWithinMs,
                    DumpMask secret) {
    if (dumpsWanted(logger) && bytes != nullptr) echo_.sent(bytes, count, answerWithinMs, secret);
}

void LineDump::received(Logger* logger, const std::string& sender, const std::string& prefix,
                        const unsigned char* bytes, std::size_t count, DumpMask own) {
    if (!dumpsWanted(logger) || bytes == nullptr || count == 0) return;
    logger->SaveMessage(sender, form_(prefix, bytes, count, echo_.in(bytes, count, own)), MSG_DEBUG);
}

}  // namespace tools
