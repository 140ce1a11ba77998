#include "http/loginthrottle.h"

#include <algorithm>

#include "clock.h"

namespace {

// The lock after failures beyond the free ones: a minute, doubled for each
// further one, never more than the longest.
long lockSeconds(long beyondFree) {
    long seconds = LoginThrottle::kFirstLockSeconds;
    for (long i = 0; i < beyondFree && seconds < LoginThrottle::kLongestLockSeconds; ++i) seconds *= 2;
    return std::min(seconds, LoginThrottle::kLongestLockSeconds);
}

}  // namespace

LoginThrottle& LoginThrottle::instance() {
    static LoginThrottle throttle;
    return throttle;
}

bool LoginThrottle::forgotten(const Failures& failures, long now) const {
    return now - failures.lastFailure >= kQuietSeconds && now >= failures.lockedUntil;
}

long LoginThrottle::lockedFor(const std::string& user, const std::string& address) const {
    long now = tools::now();
    long until = 0;
    auto pair = pairs_.find({user, address});
    if (pair != pairs_.end()) until = pair->second.lockedUntil;
    auto wide = addressLockedUntil_.find(address);
    if (wide != addressLockedUntil_.end()) until = std::max(until, wide->second);
    return std::max(0L, until - now);
}

LoginThrottle::Locks LoginThrottle::failed(const std::string& user, const std::string& address) {
    long now = tools::now();
    if (pairs_.find({user, address}) == pairs_.end()) makeRoom(now);
    Failures& failures = pairs_[{user, address}];
    if (forgotten(failures, now)) failures = Failures{};
    ++failures.count;
    failures.lastFailure = now;

    Locks locks;
    if (failures.count >= kFreeFailures) {
        locks.user = lockSeconds(failures.count - kFreeFailures);
        failures.lockedUntil = now + locks.user;
    }
    locks.usersFailed = usersFailedFrom(address, now);
    if (locks.usersFailed >= kManyUsers) {
        locks.address = lockSeconds(static_cast<long>(locks.usersFailed - kManyUsers));
        addressLockedUntil_[address] = now + locks.address;
    }
    return locks;
}

void LoginThrottle::succeeded(const std::string& user, const std::string& address) {
    pairs_.erase({user, address});
}

size_t LoginThrottle::usersFailedFrom(const std::string& address, long now) const {
    size_t users = 0;
    for (const auto& [pair, failures] : pairs_)
        if (pair.second == address && !forgotten(failures, now)) ++users;
    return users;
}

// Failures nobody has repeated for the quiet time are forgotten first, with
// the address locks that have run out; a table still full loses its stalest
// entry that holds no lock (or, with every entry locked, its stalest), so
// that guessing under ever new names cannot exhaust memory.
void LoginThrottle::makeRoom(long now) {
    for (auto at = pairs_.begin(); at != pairs_.end();) at = forgotten(at->second, now) ? pairs_.erase(at) : std::next(at);
    for (auto at = addressLockedUntil_.begin(); at != addressLockedUntil_.end();)
        at = at->second <= now ? addressLockedUntil_.erase(at) : std::next(at);
    if (pairs_.size() < kMaxEntries) return;
    auto staler = [now](const auto& a, const auto& b) {
        bool aLocked = a.second.lockedUntil > now, bLocked = b.second.lockedUntil > now;
        if (aLocked != bLocked) return !aLocked;
        return a.second.lastFailure < b.second.lastFailure;
    };
    pairs_.erase(std::min_element(pairs_.begin(), pairs_.end(), staler));
}
