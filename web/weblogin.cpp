/*
 * Checks a user's name and password against the web panel's configuration and, on success, fills
 * the login state and opens a session. loginAttempt splits the stored entry into password and
 * level, then calls parseLevel and passwordMatches; a failure in either goes through refuse, which
 * marks the state, logs and pauses. The returned text is page content: a redirect or the word
 * "error".
 */
#include "weblogin.h"

#include <crypt.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ConfigLoader.h"
#include "clock.h"
#include "logger.h"
#include "pagetexts.h"
#include "server.h"
#include "sessiontable.h"

namespace {

const char kSenderPrefix[] = "WebServer. User: ";
const char kHashPrefix[] = "$6$";
// Slows guessing down without holding the sequential server for long.
const long kFailurePauseMs = 500;

const char* const kStartupKeys[] = {"pathtopollconf", "pathtorelayconf", "pathtointerfaces", "pathtos3", "pathtologdir",
                                    "pathtocon",      "pathtopr",        "pathtodb",         "pathtohtml"};

// These names are settings, not users: loginAttempt does not look them up, so none of their values
// can be taken for a password entry.
bool isStartupKey(const std::string& name) {
    for (const char* key : kStartupKeys)
        if (name == key) return true;
    return false;
}

bool equalInConstantTime(const std::string& a, const std::string& b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    // With unequal lengths a is compared with itself: the loop stays in bounds and its length
    // depends on a alone, while difference is already 1 and the answer stays false.
    const std::string& other = a.size() == b.size() ? b : a;
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ other[i]);
    return difference == 0;
}

std::string valueOf(const RequestParams& params, const char* name) {
    auto found = params.find(name);
    return found == params.end() ? "" : found->second;
}

void refuse(LoginState& login, tools::Logger& log, const std::string& sender, const char* text) {
    login.errorAuth = true;
    log.SaveMessage(sender, text, tools::MSG_ERROR);
    tools::sleepMs(kFailurePauseMs);
}

}  // namespace

bool passwordMatches(const std::string& typed, const std::string& stored) {
    if (stored.rfind(kHashPrefix, 0) != 0) return equalInConstantTime(typed, stored);
    // make_unique zeroes the structure, which crypt_r needs before its first use, and keeps this
    // large object off the stack.
    auto data = std::make_unique<crypt_data>();
    // The stored hash also serves as the setting: crypt_r takes the salt from it, so the right
    // password yields the same string again. A result starting with "*" marks a failure.
    const char* hashed = crypt_r(typed.c_str(), stored.c_str(), data.get());
    if (hashed == nullptr || hashed[0] == '*') return false;
    return equalInConstantTime(hashed, stored);
}

bool parseLevel(const std::string& text, int& level) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an older error would otherwise count
    // as a bad number.
    errno = 0;
    long number = std::strtol(start, &end, 10);
    if (end == start || errno != 0 || number < INT_MIN || number > INT_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    // level is touched on success alone. "3 " gives 3; "3x" and empty text are turned down.
    level = static_cast<int>(number);
    return true;
}

std::string loggableUserName(const std::string& name) {
    std::string out;
    // Characters are dropped, not replaced: "<a>1" becomes "a1".
    for (char c : name)
        if (!std::iscntrl(static_cast<unsigned char>(c)) && c != '<' && c != '>') out += c;
    return out;
}

std::string loginAttempt(LoginState& login, const RequestParams& params, tools::Logger& log) {
    tools::ConfigLoader users(Server::pathconfWebpanel);
    if (users.loadConfig() != 0) return "error";

    std::string name = valueOf(params, "UserName");
    std::string sender = kSenderPrefix + loggableUserName(name);
    std::string entry = name.empty() || isStartupKey(name) ? "" : users.getValue(name);
    // An entry reads password, "@", level: "abc@2" gives "abc" and 2. The first "@" splits, so
    // "a@b@2" leaves "b@2" as the level and is refused.
    size_t at = entry.find('@');
    if (at == std::string::npos) {
        refuse(login, log, sender, "Authentication attempt fault. User not found ");
        return "error";
    }
    std::string stored = entry.substr(0, at);
    int level = 0;
    if (!parseLevel(entry.substr(at + 1), level)) {
        refuse(login, log, sender, "Authentication attempt fault. Access level is not a number ");
        return refreshRedirect("index.html");
    }
    if (!passwordMatches(valueOf(params, "pass"), stored)) {
        refuse(login, log, sender, "Authentication attempt fault ");
        return refreshRedirect("index.html");
    }
    if (stored.rfind(kHashPrefix, 0) != 0)
        log.SaveMessage(sender, "Password stored in clear text; store its hash (openssl passwd -6) ",
                        tools::MSG_WARNING);

    // A second login never widens the rights of a session.
    login.valueAccess = login.passOk && login.valueAccess > level ? login.valueAccess : level;
    // Must follow the level's assignment, which reads the old passOk to learn whether an earlier
    // login counts. With levels 3 and then 1 the session keeps 3.
    login.passOk = true;
    login.userName = name;
    // A request without this parameter gives empty text, which differs from "0", so the flag is
    // then true.
    login.standInterface = valueOf(params, "interface") != "0";
    login.errorAuth = false;
    log.SaveMessage(sender, "Authentication attempt successful ", tools::MSG_INFO);
    // Comes last so that the table gets a state whose name and level are already set.
    SessionTable::instance().open(login);
    return refreshRedirect("show_SystemUSPD.html");
}
