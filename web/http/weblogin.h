#pragma once

#include <string>

#include "http/loginstate.h"
#include "templates/pagegenerator.h"

// One login attempt from the request's "UserName", "pass" and "interface";
// opens or renews the client's session on success. Returns the token's text.
std::string loginAttempt(LoginState& login, const RequestParams& params);

// True when typed matches stored: a "$6$" crypt(3) hash, else clear text.
// Compares in constant time.
bool passwordMatches(const std::string& typed, const std::string& stored);
// The check the login makes, passwordMatches; tests watch the checks through it.
extern bool (*passwordCheck)(const std::string& typed, const std::string& stored);

// The access level of a level text: true and the number when the whole text
// (blanks aside) is a decimal integer.
bool parseLevel(const std::string& text, int& level);

// A user name fit for the log sender: control characters and "<>" removed,
// cut to 40 characters followed by "..." when longer.
std::string loggableUserName(const std::string& name);
