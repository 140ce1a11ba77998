#pragma once

#include <string>

// The login state of one request: the client's live session, or the default
// of a client that has not logged in.
struct LoginState {
    bool passOk = false;
    int valueAccess = 2;
    std::string userName;
    bool standInterface = true;
    bool errorAuth = false;
    // The Set-Cookie header line (without CR LF) of a session this request
    // opened or ended; empty otherwise.
    std::string setCookie;
    // The token of the live session the request came with; empty without one.
    std::string sessionToken;
    // The request came from a page of this server (Origin or Referer); writers
    // refuse requests that did not.
    bool sameOrigin = false;
    // The login refuses a request that a page of another site or port sent.
    bool foreignPage = false;
    // The client's dotted IPv4 address; empty when not known.
    std::string clientAddress;
    // Why the last login attempt was refused, when it was not the password
    // (the start page shows it in place of the usual message).
    std::string refusal;

    // The edit controls are shown to the writing levels; the writers behind
    // them check the request's origin as well.
    bool writingLevel() const { return passOk && valueAccess <= 1; }
    // Writers may change anything only for a logged-in client of a writing
    // level whose request came from this server's own pages.
    bool mayWrite() const { return passOk && valueAccess <= 1 && sameOrigin; }
};
