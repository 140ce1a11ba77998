#pragma once

#include <deque>
#include <map>
#include <string>

// Failed logins. A user's failures are counted per client address, so that a
// guesser locks out no one but itself: after kFreeFailures failures of one
// user from one address, that user is refused from that address at once,
// without the password being checked, for a minute; each further failure
// there doubles the lock, up to kLongestLockSeconds. A configured user's
// failures are also counted across all addresses, up to kFreeFailures from
// each: after kUserFreeFailures the user is refused, in the same growing way, from every address it has
// not logged in from before, so that guessing from ever new addresses is
// throttled too while the user still gets in from its own. An address that
// has failed for kManyUsers names is refused for every user. Failures are
// forgotten after kQuietSeconds without one, and a success clears those of
// the user from that address. The configured users are few and their state
// is never dropped; made-up names count only against their address, whose
// table is bounded, so that no number of them wears down a real user's
// protection. Used by the single server thread only, on the clock seam's
// monotonic time.
class LoginThrottle {
public:
    static constexpr int kFreeFailures = 5;
    static constexpr int kUserFreeFailures = 2 * kFreeFailures;
    static constexpr size_t kManyUsers = 4;
    static constexpr long kFirstLockSeconds = 60;
    static constexpr long kLongestLockSeconds = 15 * 60;
    static constexpr long kQuietSeconds = 60 * 60;
    // Addresses kept per configured user and in all for made-up names.
    static constexpr size_t kMaxEntries = 1024;
    // Names whose failures an address keeps: enough to reach the longest lock.
    static constexpr size_t kNamesPerAddress = kManyUsers + 8;
    // Addresses a user has logged in from that its user-wide lock spares.
    static constexpr size_t kKnownAddresses = 16;

    // The locks a failure began, in seconds; 0 for none.
    struct Locks {
        long user = 0;           // this user from this address
        long everywhere = 0;     // this user from every address it has not logged in from
        long address = 0;        // every user from this address
        size_t usersFailed = 0;  // names that failed from this address
    };

    // The seconds for which user is still refused from address; 0 when not.
    // configured: user is a user of the panel.
    long lockedFor(const std::string& user, const std::string& address, bool configured) const;
    // Counts a failure of user from address.
    Locks failed(const std::string& user, const std::string& address, bool configured);
    // A configured user logged in from address.
    void succeeded(const std::string& user, const std::string& address);

    static LoginThrottle& instance();

private:
    struct Failures {
        int count = 0;
        long lastFailure = 0;
        long lockedUntil = 0;
    };
    struct UserFailures {
        Failures everywhere;
        std::map<std::string, Failures> fromAddress;
        std::deque<std::string> knownAddresses;  // most recent last
    };
    struct AddressFailures {
        long lastFailure = 0;
        long lockedUntil = 0;  // every user from there
        // Every name that failed from there, by its hash; the lock of a
        // made-up name is kept here, that of a configured user with the user.
        std::map<size_t, Failures> byName;
    };

    static bool forgotten(const Failures& failures, long now);
    static bool forgotten(const AddressFailures& failures, long now);
    static long countFailure(Failures& failures, int free, long now);
    static size_t namesFailed(const AddressFailures& failures, long now);
    template <typename Table>
    static void makeRoom(Table& table, size_t limit, long now);

    long userLockedUntil(const std::string& user, const std::string& address) const;
    long addressLockedUntil(const std::string& user, const std::string& address, bool configured) const;
    Failures& userFailures(const std::string& user, const std::string& address, long now);
    AddressFailures& addressFailures(const std::string& address, long now);

    std::map<std::string, UserFailures> users_;
    std::map<std::string, AddressFailures> addresses_;
};
