#include "http/loginthrottle.h"

#include <algorithm>
#include <functional>

#include "clock/clock.h"

namespace {

// The lock after failures beyond the free ones: a minute, doubled for each
// further one, never more than the longest.
long lockSeconds(long beyondFree) {
    long seconds = LoginThrottle::kFirstLockSeconds;
    for (long i = 0; i < beyondFree && seconds < LoginThrottle::kLongestLockSeconds; ++i) seconds *= 2;
    return std::min(seconds, LoginThrottle::kLongestLockSeconds);
}

// Names are kept by their hash: a name of any length costs the same.
size_t nameKey(const std::string& name) { return std::hash<std::string>{}(name); }

}  // namespace

LoginThrottle& LoginThrottle::instance() {
    static LoginThrottle throttle;
    return throttle;
}

bool LoginThrottle::forgotten(const Failures& failures, long now) {
    return now - failures.lastFailure >= kQuietSeconds && now >= failures.lockedUntil;
}

// The locks of the names there end long before the quiet time after the
// address's last failure.
bool LoginThrottle::forgotten(const AddressFailures& failures, long now) {
    return now - failures.lastFailure >= kQuietSeconds && now >= failures.lockedUntil;
}

// Counts one failure; the lock it begins, in seconds, 0 for none.
long LoginThrottle::countFailure(Failures& failures, int free, long now) {
    if (forgotten(failures, now)) failures = Failures{};
    ++failures.count;
    failures.lastFailure = now;
    if (failures.count < free) return 0;
    long seconds = lockSeconds(failures.count - free);
    failures.lockedUntil = now + seconds;
    return seconds;
}

size_t LoginThrottle::namesFailed(const AddressFailures& failures, long now) {
    return static_cast<size_t>(std::count_if(failures.byName.begin(), failures.byName.end(),
                                             [now](const auto& name) { return !forgotten(name.second, now); }));
}

// Entries nobody has repeated for the quiet time are forgotten first; a table
// still full loses its stalest entry that holds no lock (or, with every entry
// locked, its stalest), so that guessing from ever new addresses or under
// ever new names cannot exhaust memory.
template <typename Table>
void LoginThrottle::makeRoom(Table& table, size_t limit, long now) {
    for (auto at = table.begin(); at != table.end();) at = forgotten(at->second, now) ? table.erase(at) : std::next(at);
    if (table.size() < limit) return;
    auto staler = [now](const auto& a, const auto& b) {
        bool aLocked = a.second.lockedUntil > now, bLocked = b.second.lockedUntil > now;
        if (aLocked != bLocked) return !aLocked;
        return a.second.lastFailure < b.second.lastFailure;
    };
    table.erase(std::min_element(table.begin(), table.end(), staler));
}

long LoginThrottle::lockedFor(const std::string& user, const std::string& address, bool configured) const {
    long until = addressLockedUntil(user, address, configured);
    if (configured) until = std::max(until, userLockedUntil(user, address));
    return std::max(0L, until - tools::elapsedSeconds());
}

long LoginThrottle::userLockedUntil(const std::string& user, const std::string& address) const {
    auto found = users_.find(user);
    if (found == users_.end()) return 0;
    const UserFailures& failures = found->second;
    auto pair = failures.fromAddress.find(address);
    long until = pair == failures.fromAddress.end() ? 0 : pair->second.lockedUntil;
    const auto& known = failures.knownAddresses;
    if (std::find(known.begin(), known.end(), address) == known.end())
        until = std::max(until, failures.everywhere.lockedUntil);
    return until;
}

long LoginThrottle::addressLockedUntil(const std::string& user, const std::string& address, bool configured) const {
    auto found = addresses_.find(address);
    if (found == addresses_.end()) return 0;
    long until = found->second.lockedUntil;
    auto name = found->second.byName.find(nameKey(user));
    if (!configured && name != found->second.byName.end()) until = std::max(until, name->second.lockedUntil);
    return until;
}

LoginThrottle::Locks LoginThrottle::failed(const std::string& user, const std::string& address, bool configured) {
    long now = tools::elapsedSeconds();
    AddressFailures& from = addressFailures(address, now);
    from.lastFailure = now;
    size_t name = nameKey(user);
    if (from.byName.find(name) == from.byName.end()) makeRoom(from.byName, kNamesPerAddress, now);
    long nameLock = countFailure(from.byName[name], kFreeFailures, now);

    Locks locks;
    if (configured) {
        Failures& fromThere = userFailures(user, address, now);
        locks.user = countFailure(fromThere, kFreeFailures, now);
        // One address adds no more than its own lock's worth, so that a single
        // guesser locks the user out from nowhere but its own address.
        if (fromThere.count <= kFreeFailures)
            locks.everywhere = countFailure(users_[user].everywhere, kUserFreeFailures, now);
    } else {
        locks.user = nameLock;
    }
    locks.usersFailed = namesFailed(from, now);
    if (locks.usersFailed >= kManyUsers) {
        locks.address = lockSeconds(static_cast<long>(locks.usersFailed - kManyUsers));
        from.lockedUntil = now + locks.address;
    }
    return locks;
}

LoginThrottle::Failures& LoginThrottle::userFailures(const std::string& user, const std::string& address, long now) {
    auto& fromAddress = users_[user].fromAddress;
    if (fromAddress.find(address) == fromAddress.end()) makeRoom(fromAddress, kMaxEntries, now);
    return fromAddress[address];
}

LoginThrottle::AddressFailures& LoginThrottle::addressFailures(const std::string& address, long now) {
    if (addresses_.find(address) == addresses_.end()) makeRoom(addresses_, kMaxEntries, now);
    return addresses_[address];
}

// The user's failures from there end; its failures elsewhere still count, so
// that the user's own logins never clear a guesser's escalation.
void LoginThrottle::succeeded(const std::string& user, const std::string& address) {
    UserFailures& failures = users_[user];
    failures.fromAddress.erase(address);
    auto& known = failures.knownAddresses;
    known.erase(std::remove(known.begin(), known.end(), address), known.end());
    known.push_back(address);
    if (known.size() > kKnownAddresses) known.pop_front();
    auto from = addresses_.find(address);
    if (from != addresses_.end()) from->second.byName.erase(nameKey(user));
}
