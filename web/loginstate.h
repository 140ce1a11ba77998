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
    // opened; empty otherwise.
    std::string setCookie;
};
