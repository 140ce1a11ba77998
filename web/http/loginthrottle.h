#pragma once

#include <map>
#include <string>

// Failed logins in a row per user name and per client address. After
// kFreeFailures of them that user or address is refused at once, without the
// password being checked, for a minute; every further failure after a lock
// doubles it, up to an hour. A successful login clears its user and address.
// Used by the single server thread only, on the clock seam.
class LoginThrottle {
public:
    static constexpr int kFreeFailures = 5;
    static constexpr long kFirstLockSeconds = 60;
    static constexpr long kLongestLockSeconds = 60 * 60;
    static constexpr size_t kMaxEntries = 1024;

    // The seconds for which user or address is still refused; 0 when neither is.
    long lockedFor(const std::string& user, const std::string& address) const;
    // Counts a failure of each; the seconds of the lock it began, 0 for none.
    long failed(const std::string& user, const std::string& address);
    void succeeded(const std::string& user, const std::string& address);

    static LoginThrottle& instance();

private:
    struct Failures {
        int inARow = 0;
        long lastFailure = 0;
        long lockedUntil = 0;
    };
    long countFailure(const std::string& key, long now);
    void makeRoom(long now);

    std::map<std::string, Failures> entries_;
};
