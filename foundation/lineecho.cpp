#include "lineecho.h"

#include <algorithm>

#include "clock/clock.h"
#include "logger.h"

namespace tools {

namespace {

// Bytes kept of one exchange; past it the older half goes.
constexpr std::size_t kKeptAtMost = 4096;

constexpr std::uint64_t bitsOf(std::size_t bytes) { return (std::uint64_t{1} << (8 * bytes)) - 1; }

constexpr std::uint64_t kRunBits = bitsOf(LineEcho::kEchoRun);

bool inside(DumpMask mask, std::size_t at) { return at >= mask.from && at - mask.from < mask.count; }

}  // namespace

void LineEcho::sent(const unsigned char* bytes, std::size_t count, DumpMask secret) {
    if (count == 0) return;
    const long long now = elapsedMs();
    settle(now);
    if (echoOver_) forgetExchange();
    leavesBy_ = std::max(leavesBy_, now) + static_cast<long long>(count) * kSlowestByteMs;
    const long long until = leavesBy_ + kEchoLateMs;
    // A line that does not echo sends no secret back.
    const bool holdsSecret = secret.count > 0 && secret.from < count && line_ != Line::Silent;
    for (std::size_t i = 0; i < count; ++i) {
        if (!sent_.empty()) pairsSent_.set(static_cast<std::size_t>(sent_.back() << 8 | bytes[i]));
        sent_.push_back(bytes[i]);
        if (holdsSecret && inside(secret, i)) secretValues_.set(bytes[i]);
        sentTail_ = sentTail_ << 8 | bytes[i];
    }
    if (sent_.size() > kKeptAtMost) {
        sent_.erase(sent_.begin(), sent_.begin() + static_cast<std::ptrdiff_t>(sent_.size() - kKeptAtMost / 2));
    }
    lastRunOnce_ = lastRunStandsOnce();
    exchangeUntil_ = until;
    if (holdsSecret) {
        armed_ = true;
        secretsUntil_ = until;
    }
    // Its echo comes after it.
    recentCount_ = 0;
    if (line_ == Line::Unknown && !asking_ && learning_ == Learning::FromFirstFrame) ask(bytes, count, until);
}

void LineEcho::ask(const unsigned char* bytes, std::size_t count, long long until) {
    asking_ = true;
    askedUntil_ = until;
    answered_ = false;
    unrepeatedInARow_ = 0;
    askedRun_ = std::min(kEchoRun, count);
    askedRuns_.clear();
    std::uint64_t run = 0;
    for (std::size_t i = 0; i < count; ++i) {
        run = (run << 8 | bytes[i]) & bitsOf(askedRun_);
        if (i + 1 >= askedRun_) askedRuns_.push_back(run);
    }
    std::sort(askedRuns_.begin(), askedRuns_.end());
    askedRuns_.erase(std::unique(askedRuns_.begin(), askedRuns_.end()), askedRuns_.end());
}

void LineEcho::settle(long long now) {
    if (asking_ && now > askedUntil_) {
        asking_ = false;
        if (answered_) line_ = Line::Silent;
    }
    if (armed_ && now > secretsUntil_) {
        secretValues_.reset();
        armed_ = false;
    }
    if (!sent_.empty() && now > exchangeUntil_) forgetExchange();
}

void LineEcho::forgetExchange() {
    sent_.clear();
    secretValues_.reset();
    pairsSent_.reset();
    lastRunOnce_ = false;
    armed_ = false;
    recentCount_ = 0;
    unrepeatedInARow_ = 0;
    echoOver_ = false;
}

void LineEcho::echoSeen() {
    line_ = Line::Echoes;
    asking_ = false;
}

std::vector<DumpMask> LineEcho::in(const unsigned char* bytes, std::size_t count, DumpMask own) {
    settle(elapsedMs());
    std::vector<DumpMask> hidden;
    for (std::size_t i = 0; i < count; ++i) {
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
    const bool hidden = armed_ && !echoOver_ && secretValues_[byte];
    if (sent_.empty() || echoOver_) return hidden;
    recent_ = recent_ << 8 | byte;
    recentCount_ = std::min(recentCount_ + 1, kEchoRun);
    const bool repeatsPair = recentCount_ >= 2 && pairsSent_[static_cast<std::size_t>(recent_ & 0xFFFF)];
    unrepeatedInARow_ = repeatsPair ? 0 : unrepeatedInARow_ + 1;
    if (asking_) {
        // kEchoRun bytes in a row of no such pair: the pairs ending at each
        // and at the one after the last.
        answered_ = answered_ || unrepeatedInARow_ > kEchoRun;
        if (repeatsAskedFrame()) echoSeen();
    }
    echoOver_ = byte == static_cast<unsigned char>(sentTail_) && lastSentCameBack();
    if (echoOver_) echoSeen();
    return hidden;
}

bool LineEcho::repeatsAskedFrame() const {
    return recentCount_ >= askedRun_ &&
           std::binary_search(askedRuns_.begin(), askedRuns_.end(), recent_ & bitsOf(askedRun_));
}

bool LineEcho::lastSentCameBack() const {
    const std::size_t length = std::min(kEchoRun, sent_.size());
    if (recentCount_ < length) return false;
    // Bytes that stand elsewhere too may be the echo of that place, more to come.
    return ((recent_ ^ sentTail_) & bitsOf(length)) == 0 && lastRunOnce_;
}

bool LineEcho::lastRunStandsOnce() const {
    std::uint64_t run = 0;
    for (std::size_t at = 0; at + 1 < sent_.size(); ++at) {
        run = (run << 8 | sent_[at]) & kRunBits;
        if (at + 1 >= kEchoRun && run == (sentTail_ & kRunBits)) return false;
    }
    return true;
}

void LineEcho::clear() {
    forgetExchange();
    line_ = Line::Unknown;
    leavesBy_ = 0;
    asking_ = false;
    askedRuns_.clear();
    answered_ = false;
    sentTail_ = 0;
    recent_ = 0;
}

void LineDump::sent(const Logger* logger, const unsigned char* bytes, std::size_t count, DumpMask secret) {
    if (dumpsWanted(logger) && bytes != nullptr) echo_.sent(bytes, count, secret);
}

void LineDump::received(Logger* logger, const std::string& sender, const std::string& prefix,
                        const unsigned char* bytes, std::size_t count, DumpMask own) {
    if (!dumpsWanted(logger) || bytes == nullptr || count == 0) return;
    logger->SaveMessage(sender, form_(prefix, bytes, count, echo_.in(bytes, count, own)), MSG_DEBUG);
}

}  // namespace tools
