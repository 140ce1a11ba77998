#include "callerecho.h"

namespace {

// Caller bytes the line may lose before one that comes back.
constexpr std::size_t kLostAtMost = 3;
// Caller bytes kept waiting for an echo that does not come.
constexpr std::size_t kDueAtMost = 4096;

}  // namespace

void CallerEcho::sent(const unsigned char* bytes, std::size_t count) {
    due_.erase(due_.begin(), due_.begin() + static_cast<std::ptrdiff_t>(echoed_));
    echoed_ = 0;
    due_.insert(due_.end(), bytes, bytes + count);
    if (due_.size() > kDueAtMost) due_.erase(due_.begin(), due_.end() - kDueAtMost);
}

std::size_t CallerEcho::dueAt(unsigned char byte) const {
    for (std::size_t at = echoed_; at < due_.size() && at <= echoed_ + kLostAtMost; ++at) {
        if (due_[at] == byte) return at;
    }
    return due_.size();
}

tools::DumpMask CallerEcho::in(const unsigned char* bytes, std::size_t count) {
    std::size_t echoed = 0;
    // The echo comes first or not at all, and ends at the first byte that
    // does not repeat the caller's.
    while (echoed < count && echoed_ < due_.size()) {
        const std::size_t at = dueAt(bytes[echoed]);
        if (at == due_.size()) break;
        echoed_ = at + 1;
        ++echoed;
    }
    if (echoed < count || echoed_ == due_.size()) clear();
    return tools::DumpMask{0, echoed};
}

void CallerEcho::clear() {
    due_.clear();
    echoed_ = 0;
}
