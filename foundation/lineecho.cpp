#include "lineecho.h"

#include <algorithm>

#include "logger.h"

namespace tools {

namespace {

// Bytes kept of one exchange; past it the older half goes.
constexpr std::size_t kKeptAtMost = 4096;

// A run of up to eight bytes, the newest in the low byte, and its length.
std::uint64_t runKey(std::uint64_t bytes, std::size_t length) {
    const std::uint64_t kept = length >= 8 ? bytes : bytes & ((std::uint64_t{1} << (8 * length)) - 1);
    return kept ^ (static_cast<std::uint64_t>(length) << 56);
}

bool inside(DumpMask mask, std::size_t at) { return at >= mask.from && at - mask.from < mask.count; }

}  // namespace

void LineEcho::sent(const unsigned char* bytes, std::size_t count, DumpMask secret) {
    // The far end answered the last exchange: this one starts afresh. A
    // stray byte is no answer, nor is an echo.
    if (answering_ && waiting_.empty()) forgetExchange();
    answering_ = false;
    ownInARow_ = 0;
    const bool holdsSecret = secret.count > 0 && secret.from < count;
    // Of an exchange without a secret nothing needs hiding.
    if (!armed_ && !holdsSecret) return;
    armed_ = true;
    for (std::size_t i = 0; i < count; ++i) {
        const bool isSecret = holdsSecret && inside(secret, i);
        sent_.push_back(bytes[i]);
        secret_.push_back(isSecret);
        sentTail_ = sentTail_ << 8 | bytes[i];
        sentTailSecret_ = (sentTailSecret_ << 1 | (isSecret ? 1u : 0u)) & 0xFFu;
        keepRunsEndingAt(sent_.size() - 1);
    }
    if (sent_.size() <= kKeptAtMost) return;
    const auto dropped = static_cast<std::ptrdiff_t>(sent_.size() - kKeptAtMost / 2);
    sent_.erase(sent_.begin(), sent_.begin() + dropped);
    secret_.erase(secret_.begin(), secret_.begin() + dropped);
    runs_.clear();
    for (std::size_t at = 0; at < sent_.size(); ++at) keepRunsEndingAt(at);
}

void LineEcho::forgetExchange() {
    sent_.clear();
    secret_.clear();
    runs_.clear();
    armed_ = false;
    recentCount_ = 0;
}

void LineEcho::keepRunsEndingAt(std::size_t at) {
    std::uint64_t bytes = 0;
    unsigned secretBits = 0;
    for (std::size_t length = 1; length <= kEchoRun && length <= at + 1; ++length) {
        const std::size_t from = at + 1 - length;
        bytes |= static_cast<std::uint64_t>(sent_[from]) << (8 * (length - 1));
        if (secret_[from]) secretBits |= 1u << (length - 1);
        runs_[runKey(bytes, length)] |= static_cast<unsigned char>(secretBits);
    }
}

std::size_t LineEcho::repeatedRun() const {
    // A run that repeats one sent ends with shorter ones that do too.
    std::size_t run = 0;
    while (run < recentCount_ && runs_.count(runKey(recent_, run + 1)) > 0) ++run;
    return run;
}

std::size_t LineEcho::repeatedTail() const {
    const std::uint64_t differ = recent_ ^ sentTail_;
    const std::size_t most = std::min(recentCount_, sent_.size());
    std::size_t tail = 0;
    while (tail < most && (differ >> (8 * tail) & 0xFF) == 0) ++tail;
    return tail;
}

unsigned LineEcho::secretBitsOfRun(std::size_t length) const {
    const auto found = runs_.find(runKey(recent_, length));
    return found == runs_.end() ? 0 : found->second;
}

std::size_t LineEcho::undecided(std::size_t run) const {
    // Bytes whose run holds no secret wherever it stands among those sent
    // never repeat one, however the run goes on.
    while (run > 0 && secretBitsOfRun(run) == 0) --run;
    return run;
}

void LineEcho::markEcho(std::size_t count, unsigned secretBits) {
    for (std::size_t k = 0; k < count && k < waiting_.size(); ++k) {
        Byte& byte = waiting_[waiting_.size() - 1 - k];
        byte.echo = true;
        byte.hidden = byte.hidden || (secretBits >> k & 1u) != 0;
    }
}

ReceivedDump LineEcho::in(const unsigned char* bytes, std::size_t count, DumpMask own) {
    ReceivedDump dump;
    if (!armed_ && waiting_.empty()) {
        dump.bytes.assign(bytes, bytes + count);
        if (own.count > 0 && own.from < count) dump.hidden.push_back({own.from, std::min(own.count, count - own.from)});
        return dump;
    }
    std::size_t run = 0;
    for (std::size_t i = 0; i < count; ++i) {
        recent_ = recent_ << 8 | bytes[i];
        recentCount_ = std::min(recentCount_ + 1, kEchoRun);
        waiting_.push_back({bytes[i], false, inside(own, i)});
        run = repeatedRun();
        if (run == kEchoRun) markEcho(kEchoRun, secretBitsOfRun(kEchoRun));
        const std::size_t tail = repeatedTail();
        if (tail >= kEchoTail) markEcho(tail, sentTailSecret_);
    }
    // Bytes that may yet begin the echo of a secret wait, unless the far end is answering.
    const std::size_t mayBegin = run < kEchoRun ? std::min(undecided(run), waiting_.size()) : 0;
    release(waiting_.size() - mayBegin, dump);
    if (answering_) release(waiting_.size(), dump);
    return dump;
}

ReceivedDump LineEcho::inWhole(const unsigned char* bytes, std::size_t count) {
    ReceivedDump dump = in(bytes, count);
    release(waiting_.size(), dump);
    return dump;
}

ReceivedDump LineEcho::rest() {
    ReceivedDump dump;
    release(waiting_.size(), dump);
    return dump;
}

void LineEcho::release(std::size_t count, ReceivedDump& dump) {
    for (std::size_t k = 0; k < count; ++k) {
        const Byte& byte = waiting_[k];
        const std::size_t at = dump.bytes.size();
        dump.bytes.push_back(byte.value);
        ownInARow_ = byte.echo ? 0 : ownInARow_ + 1;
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

void LineEcho::clear() {
    forgetExchange();
    sentTail_ = 0;
    sentTailSecret_ = 0;
    recent_ = 0;
    waiting_.clear();
    ownInARow_ = 0;
    answering_ = false;
}

void LineDump::sent(const Logger* logger, const unsigned char* bytes, std::size_t count, DumpMask secret) {
    if (dumpsWanted(logger) && bytes != nullptr) echo_.sent(bytes, count, secret);
}

void LineDump::received(Logger* logger, const std::string& sender, const std::string& prefix,
                        const unsigned char* bytes, std::size_t count, DumpMask own) {
    if (!dumpsWanted(logger) || bytes == nullptr || count == 0) return;
    write(logger, sender, prefix, echo_.in(bytes, count, own));
}

void LineDump::rest(Logger* logger, const std::string& sender, const std::string& prefix) {
    if (dumpsWanted(logger)) write(logger, sender, prefix, echo_.rest());
}

void LineDump::write(Logger* logger, const std::string& sender, const std::string& prefix,
                     const ReceivedDump& dump) {
    if (dump.bytes.empty()) return;
    logger->SaveMessage(sender, form_(prefix, dump.bytes.data(), dump.bytes.size(), dump.hidden), MSG_DEBUG);
}

}  // namespace tools
