/*
 * Keeps logins alive between requests: open stores a copy of the login state under a random token
 * and puts the cookie line in the caller's state, lookup finds the copy by the cookie that comes
 * back, and close ends it. No timer removes expired sessions: they are dropped when lookup or open
 * runs, while userOf, being const, only tests for expiry.
 */
#include "http/sessiontable.h"

#include <sys/random.h>

#include <iterator>
#include <cstdio>
#include <stdexcept>

#include "clock/clock.h"

namespace {

const char kCookieName[] = "sid";
const char kCookieAttributes[] = "; Path=/; HttpOnly; SameSite=Strict";

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// The first pair named sid wins. "a=1; sid=ab" is cut into "a=1" and " sid=ab", whose leading
// blank is trimmed before the name is compared.
std::string sessionCookie(const std::string& cookie) {
    size_t start = 0;
    while (start <= cookie.size()) {
        size_t end = cookie.find(';', start);
        std::string pair = cookie.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t equals = pair.find('=');
        if (equals != std::string::npos && trimmed(pair.substr(0, equals)) == kCookieName)
            return trimmed(pair.substr(equals + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

std::string newSessionToken() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        // A guessable token would let anyone in: no session without real randomness.
        if (n <= 0) throw std::runtime_error("no random source");
        got += static_cast<size_t>(n);
    }
    std::string token;
    char hex[3];
    for (unsigned char byte : bytes) {
        // Two digits even for small values, 10 becoming "0a", so that 16 bytes make 32 characters.
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    return token;
}

SessionTable& SessionTable::instance() {
    static SessionTable table;
    return table;
}

// The limit is 1,800,000 ms; a session idle for exactly that long is still live.
bool SessionTable::expired(const WebSession& session, long long now) {
    return now - session.lastUse > kIdleSeconds * 1000LL;
}

std::optional<std::string> SessionTable::userOf(const std::string& token) const {
    auto found = sessions_.find(token);
    if (found == sessions_.end() || expired(found->second, tools::elapsedMs())) return std::nullopt;
    return found->second.state.userName;
}

LoginState SessionTable::lookup(const std::string& cookie) {
    long long now = tools::elapsedMs();
    dropExpired(now);
    auto found = sessions_.find(sessionCookie(cookie));
    if (found == sessions_.end()) return LoginState{};
    found->second.lastUse = now;
    // A copy for this request; open cleared the token in the stored state, so it is filled in from
    // the key.
    LoginState state = found->second.state;
    state.sessionToken = found->first;
    state.errorAuth = false;
    return state;
}

bool SessionTable::open(LoginState& login) {
    // The order matters: with the former session and the user's oldest gone first, a client or
    // user replacing its own session finds room even when 64 were held.
    if (!login.sessionToken.empty()) sessions_.erase(login.sessionToken);
    dropExpired(tools::elapsedMs());
    dropUsersOldestWhenFull(login.userName);
    if (sessions_.size() >= kMaxSessions) return false;
    std::string token = newSessionToken();
    WebSession session;
    session.state = login;
    // Left in the stored state, the cookie line would come back with each lookup.
    session.state.setCookie.clear();
    session.state.sessionToken.clear();
    session.lastUse = tools::elapsedMs();
    sessions_[token] = session;
    login.sessionToken = token;
    login.setCookie = std::string("Set-Cookie: ") + kCookieName + "=" + token + kCookieAttributes;
    return true;
}

void SessionTable::close(LoginState& login) {
    bool hadSession = !login.sessionToken.empty();
    sessions_.erase(login.sessionToken);
    bool sameOrigin = login.sameOrigin;
    login = LoginState{};
    login.sameOrigin = sameOrigin;
    // A browser replaces a cookie only by one of the same name and path, hence the same attributes
    // as when it was set.
    if (hadSession)
        login.setCookie = std::string("Set-Cookie: ") + kCookieName + "=" + kCookieAttributes + "; Max-Age=0";
}

void SessionTable::dropExpired(long long now) {
    for (auto at = sessions_.begin(); at != sessions_.end();)
        at = expired(at->second, now) ? sessions_.erase(at) : std::next(at);
}

void SessionTable::dropUsersOldestWhenFull(const std::string& user) {
    auto oldest = sessions_.end();
    size_t held = 0;
    for (auto at = sessions_.begin(); at != sessions_.end(); ++at) {
        if (at->second.state.userName != user) continue;
        ++held;
        if (oldest == sessions_.end() || at->second.lastUse < oldest->second.lastUse) oldest = at;
    }
    // With 8 held, the oldest makes room for the ninth; oldest is a real entry whenever held is
    // above 0.
    if (held >= kMaxSessionsPerUser) sessions_.erase(oldest);
}
