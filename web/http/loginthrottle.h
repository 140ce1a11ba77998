#pragma once

#include <map>
#include <string>
#include <utility>

// Failed logins, counted per user name and client address, so that a guesser
// locks out no one but itself. After kFreeFailures failures of one user from
// one address, that user is refused from that address at once, without the
// password being checked, for a minute; each further failure there doubles
// the lock, up to kLongestLockSeconds. An address that has failed for
// kManyUsers users is refused for every user in the same way. A user's
// failures from an address are forgotten after kQuietSeconds without one
// there, and cleared by a success there; the same user from any other address
// is let in with the right password. Used by the single server thread only,
// on the clock seam.
class LoginThrottle {
public:
    static constexpr int kFreeFailures = 5;
    static constexpr size_t kManyUsers = 4;
    static constexpr long kFirstLockSeconds = 60;
    static constexpr long kLongestLockSeconds = 15 * 60;
    static constexpr long kQuietSeconds = 60 * 60;
    static constexpr size_t kMaxEntries = 1024;

    // The locks a failure began, in seconds; 0 for none.
    struct Locks {
        long user = 0;     // this user from this address
        long address = 0;  // every user from this address
        size_t usersFailed = 0;  // users that failed from this address
    };

    // The seconds for which user is still refused from address; 0 when not.
    long lockedFor(const std::string& user, const std::string& address) const;
    // Counts a failure of user from address.
    Locks failed(const std::string& user, const std::string& address);
    void succeeded(const std::string& user, const std::string& address);

    static LoginThrottle& instance();

private:
    using Pair = std::pair<std::string, std::string>;  // user, address
    struct Failures {
        int count = 0;
        long lastFailure = 0;
        long lockedUntil = 0;
    };
    size_t usersFailedFrom(const std::string& address, long now) const;
    bool forgotten(const Failures& failures, long now) const;
    void makeRoom(long now);

    std::map<Pair, Failures> pairs_;
    std::map<std::string, long> addressLockedUntil_;
};
