#include "callerecho.h"

#include <algorithm>

namespace {

// Caller bytes kept of one exchange; past it the older half goes.
constexpr std::size_t kKeptAtMost = 4096;

// A run of up to eight bytes, the newest in the low byte, and its length.
std::uint64_t runKey(std::uint64_t bytes, std::size_t length) {
    const std::uint64_t kept = length >= 8 ? bytes : bytes & ((std::uint64_t{1} << (8 * length)) - 1);
    return kept ^ (static_cast<std::uint64_t>(length) << 56);
}

}  // namespace

void CallerEcho::sent(const unsigned char* bytes, std::size_t count) {
    // The meter side answered the last exchange: this one starts afresh. A
    // stray byte is no answer, nor is an echo.
    if (answering_ && waiting_.empty()) {
        caller_.clear();
        runs_.clear();
        recentCount_ = 0;
    }
    answering_ = false;
    ownInARow_ = 0;
    for (std::size_t i = 0; i < count; ++i) {
        caller_.push_back(bytes[i]);
        callerTail_ = callerTail_ << 8 | bytes[i];
        keepRunsEndingAt(caller_.size() - 1);
    }
    if (caller_.size() <= kKeptAtMost) return;
    caller_.erase(caller_.begin(), caller_.end() - kKeptAtMost / 2);
    runs_.clear();
    for (std::size_t at = 0; at < caller_.size(); ++at) keepRunsEndingAt(at);
}

void CallerEcho::keepRunsEndingAt(std::size_t at) {
    std::uint64_t bytes = 0;
    for (std::size_t length = 1; length <= kEchoRun && length <= at + 1; ++length) {
        bytes |= static_cast<std::uint64_t>(caller_[at + 1 - length]) << (8 * (length - 1));
        runs_.insert(runKey(bytes, length));
    }
}

std::size_t CallerEcho::repeatedRun() const {
    // A run that repeats the caller's ends with shorter ones that do too.
    std::size_t run = 0;
    while (run < recentCount_ && runs_.count(runKey(recent_, run + 1)) > 0) ++run;
    return run;
}

std::size_t CallerEcho::repeatedTail() const {
    const std::uint64_t differ = recent_ ^ callerTail_;
    const std::size_t most = std::min(recentCount_, caller_.size());
    std::size_t tail = 0;
    while (tail < most && (differ >> (8 * tail) & 0xFF) == 0) ++tail;
    return tail;
}

MeterSideDump CallerEcho::in(const unsigned char* bytes, std::size_t count) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < count; ++i) {
        recent_ = recent_ << 8 | bytes[i];
        recentCount_ = std::min(recentCount_ + 1, kEchoRun);
        run = repeatedRun();
        waiting_.push_back({bytes[i], false});
        const std::size_t tail = repeatedTail();
        const std::size_t echo = run == kEchoRun ? kEchoRun : tail >= kEchoTail ? tail : 0;
        for (std::size_t k = waiting_.size() - std::min(echo, waiting_.size()); k < waiting_.size(); ++k) {
            waiting_[k].hidden = true;
        }
    }
    MeterSideDump dump;
    // Bytes that may yet begin an echo wait, unless the meter is answering.
    const std::size_t mayBegin = run < kEchoRun ? std::min(run, waiting_.size()) : 0;
    release(waiting_.size() - mayBegin, dump);
    if (answering_) release(waiting_.size(), dump);
    return dump;
}

MeterSideDump CallerEcho::rest() {
    MeterSideDump dump;
    release(waiting_.size(), dump);
    return dump;
}

void CallerEcho::release(std::size_t count, MeterSideDump& dump) {
    for (std::size_t k = 0; k < count; ++k) {
        const Byte& byte = waiting_[k];
        const std::size_t at = dump.bytes.size();
        dump.bytes.push_back(byte.value);
        ownInARow_ = byte.hidden ? 0 : ownInARow_ + 1;
        answering_ = answering_ || ownInARow_ >= kEchoRun;
        if (!byte.hidden) continue;
        if (!dump.hidden.empty() && dump.hidden.back().from + dump.hidden.back().count == at) {
            ++dump.hidden.back().count;
        } else {
            dump.hidden.push_back({at, 1});
        }
    }
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
}

void CallerEcho::clear() {
    caller_.clear();
    runs_.clear();
    callerTail_ = 0;
    recent_ = 0;
    recentCount_ = 0;
    waiting_.clear();
    ownInARow_ = 0;
    answering_ = false;
}
