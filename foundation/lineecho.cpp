#include "lineecho.h"

#include <algorithm>

#include "logger.h"

namespace tools {

namespace {

// Bytes kept of one exchange; past it the older half goes.
constexpr std::size_t kKeptAtMost = 4096;

constexpr std::uint64_t kRunBits = (std::uint64_t{1} << (8 * LineEcho::kEchoRun)) - 1;

bool inside(DumpMask mask, std::size_t at) { return at >= mask.from && at - mask.from < mask.count; }

}  // namespace

void LineEcho::sent(const unsigned char* bytes, std::size_t count, DumpMask secret) {
    if (armed_ && (echoOver_ || answered_)) forgetExchange();
    const bool holdsSecret = secret.count > 0 && secret.from < count;
    // Of an exchange without a secret nothing needs hiding.
    if (!armed_ && !holdsSecret) return;
    armed_ = true;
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
}

void LineEcho::forgetExchange() {
    sent_.clear();
    secretValues_.reset();
    pairsSent_.reset();
    armed_ = false;
    recentCount_ = 0;
    unrepeatedInARow_ = 0;
    answered_ = false;
    echoOver_ = false;
}

std::vector<DumpMask> LineEcho::in(const unsigned char* bytes, std::size_t count, DumpMask own) {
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
    if (!armed_ || echoOver_) return false;
    recent_ = recent_ << 8 | byte;
    recentCount_ = std::min(recentCount_ + 1, kEchoRun);
    const bool repeatsPair = recentCount_ >= 2 && pairsSent_[static_cast<std::size_t>(recent_ & 0xFFFF)];
    unrepeatedInARow_ = repeatsPair ? 0 : unrepeatedInARow_ + 1;
    // kEchoRun bytes in a row of no such pair: the pairs ending at each and
    // at the one after the last.
    answered_ = answered_ || unrepeatedInARow_ > kEchoRun;
    echoOver_ = byte == static_cast<unsigned char>(sentTail_) && lastSentCameBack();
    return secretValues_[byte];
}

bool LineEcho::lastSentCameBack() const {
    const std::size_t length = std::min(kEchoRun, sent_.size());
    if (recentCount_ < length) return false;
    const std::uint64_t bits = (std::uint64_t{1} << (8 * length)) - 1;
    // Bytes that stand elsewhere too may be the echo of that place, more to come.
    return ((recent_ ^ sentTail_) & bits) == 0 && lastRunOnce_;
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
