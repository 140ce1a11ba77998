#include "http/loginthrottle.h"

#include <algorithm>

#include "clock.h"

namespace {

std::string userKey(const std::string& user) { return "user " + user; }
std::string addressKey(const std::string& address) { return "address " + address; }

}  // namespace

LoginThrottle& LoginThrottle::instance() {
    static LoginThrottle throttle;
    return throttle;
}

long LoginThrottle::lockedFor(const std::string& user, const std::string& address) const {
    long now = tools::now();
    long left = 0;
    for (const std::string& key : {userKey(user), addressKey(address)}) {
        auto found = entries_.find(key);
        if (found != entries_.end()) left = std::max(left, found->second.lockedUntil - now);
    }
    return left;
}

long LoginThrottle::failed(const std::string& user, const std::string& address) {
    long now = tools::now();
    long locked = countFailure(userKey(user), now);
    if (!address.empty()) locked = std::max(locked, countFailure(addressKey(address), now));
    return locked;
}

void LoginThrottle::succeeded(const std::string& user, const std::string& address) {
    entries_.erase(userKey(user));
    entries_.erase(addressKey(address));
}

long LoginThrottle::countFailure(const std::string& key, long now) {
    if (entries_.find(key) == entries_.end()) makeRoom(now);
    Failures& failures = entries_[key];
    ++failures.inARow;
    failures.lastFailure = now;
    if (failures.inARow < kFreeFailures) return 0;
    int doublings = std::min(failures.inARow - kFreeFailures, 6);
    long seconds = std::min(kFirstLockSeconds << doublings, kLongestLockSeconds);
    failures.lockedUntil = now + seconds;
    return seconds;
}

// Names and addresses that nobody has tried for longer than the longest lock
// are forgotten first; a table still full loses its stalest entry, so that
// guessing under ever new names cannot exhaust memory.
void LoginThrottle::makeRoom(long now) {
    for (auto at = entries_.begin(); at != entries_.end();)
        at = now - std::max(at->second.lastFailure, at->second.lockedUntil) > kLongestLockSeconds ? entries_.erase(at)
                                                                                                  : std::next(at);
    if (entries_.size() < kMaxEntries) return;
    auto stalest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return std::max(a.second.lastFailure, a.second.lockedUntil) <
               std::max(b.second.lastFailure, b.second.lockedUntil);
    });
    entries_.erase(stalest);
}
