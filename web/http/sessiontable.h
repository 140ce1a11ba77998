#pragma once

#include <map>
#include <optional>
#include <string>

#include "http/loginstate.h"

// The live sessions of the process, keyed by the token the client keeps in
// its `sid` cookie. Used by the single server thread only.
class SessionTable {
public:
    static constexpr long kIdleSeconds = 30 * 60;
    static constexpr size_t kMaxSessions = 64;
    static constexpr size_t kMaxSessionsPerUser = 8;

    // The login state for a Cookie header value: the live session it names,
    // with its last use brought up to now, or the default state.
    LoginState lookup(const std::string& cookie);
    // The user of the live session token names; none when it names none.
    // The session's last use is left as it is.
    std::optional<std::string> userOf(const std::string& token) const;
    // Opens a session holding login's values under a fresh token, ending the
    // request's former session if it had one and, when the user already holds
    // kMaxSessionsPerUser, that user's least recently used one; fills login's
    // token and cookie. False, and nothing changed but the former session
    // gone, when the table is full of live sessions: no other user's session
    // is ended for a new one.
    bool open(LoginState& login);
    // Ends the request's session and tells the browser to drop the cookie;
    // login returns to the default state.
    void close(LoginState& login);

    static SessionTable& instance();

private:
    // Times are milliseconds of the clock seam's monotonic time: a session's
    // idle limit is a duration, which a clock set on the box must not move.
    struct WebSession {
        LoginState state;
        long long lastUse = 0;
    };
    static bool expired(const WebSession& session, long long now);
    void dropExpired(long long now);
    void dropUsersOldestWhenFull(const std::string& user);

    std::map<std::string, WebSession> sessions_;
};

// The `sid` value of a Cookie header value; empty when there is none.
std::string sessionCookie(const std::string& cookie);
// 32 hexadecimal characters from the system's random source.
std::string newSessionToken();
