/*
 * Checks a login against the configuration file, where a user's entry is the stored password, '@'
 * and the access level, and opens a session when all fits. Once the file is loaded, loginAttempt
 * goes through fixed stages: foreign page, lock, known name, password, level, room for a session.
 * The first that fails marks the login state as refused, logs it and returns. Only an unknown name
 * or a wrong password goes through refuseGuess and so counts in LoginThrottle. The caller's state
 * takes the new login only after the session table has accepted it.
 */
#include "http/weblogin.h"

#include <crypt.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "clock/clock.h"
#include "ConfigLoader.h"
#include "http/floodedwarning.h"
#include "http/loginthrottle.h"
#include "http/server.h"
#include "http/sessiontable.h"
#include "templates/pagetexts.h"

namespace {

const char kHashPrefix[] = "$6$";
const char kForeignPage[] = "Вход отклонён: запрос пришёл не со страницы этого УСПД.";
const char kSessionsFull[] = "Вход отклонён: открыто слишком много сеансов. Повторите позже.";

// Settings that share the file with the users. They are never taken as user names, so the list
// must match the keys Server's readSettings reads; a setting whose value holds '@' would otherwise
// pass as a user.
const char* const kStartupKeys[] = {"pathtopollconf", "pathtorelayconf", "pathtointerfaces", "pathtos3", "pathtologdir",
                                    "pathtocon",      "pathtopr",        "pathtodb",         "pathtohtml"};

bool isStartupKey(const std::string& name) {
    for (const char* key : kStartupKeys)
        if (name == key) return true;
    return false;
}

// Goes through the whole of a, so the time does not tell where the first difference is. With
// unequal lengths a is compared with itself, which keeps the index in range, and difference stays
// at its starting 1: "abc" against "ab" is false.
bool equalInConstantTime(const std::string& a, const std::string& b) {
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::string& other = a.size() == b.size() ? b : a;
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ other[i]);
    return difference == 0;
}

std::string valueOf(const RequestParams& params, const char* name) {
    auto found = params.find(name);
    return found == params.end() ? "" : found->second;
}

// Refusals are limited for each kind and configured user; made-up names
// share one line per kind.
void logRefusal(const char* kind, const std::string& user, const std::string& sender, const std::string& text) {
    FloodedWarning::write(logfamily::kLoginRefused, kind, user, sender, text, tools::MSG_ERROR);
}

// One login attempt's name as the log and the throttle know it.
struct Attempt {
    LoginState& login;
    std::string name;
    bool configured;
    std::string sender;

    // Where a flood of refusals is counted: the user, or made-up names together.
    std::string floodKey() const { return configured ? name : ""; }

    // A fixed text serves as its own kind. A text with a changing number, such as the seconds
    // left, needs refuseAs with a fixed kind, or each number would count as a new kind of refusal.
    void refuse(const char* text, const std::string& shown = "") const { refuseAs(text, text, shown); }
    void refuseAs(const char* kind, const std::string& text, const std::string& shown) const {
        login.errorAuth = true;
        // When empty, the page shows its general text for a wrong name or password.
        login.refusal = shown;
        logRefusal(kind, floodKey(), sender, text);
    }
    // A failed attempt counts against the name from this address; no pause,
    // which would hold every other client of the sequential server.
    void refuseGuess(const char* text) const;
};

std::string lockedText(long seconds) {
    return "Вход временно заблокирован после неудачных попыток. Повторите через " + std::to_string(seconds) + " с.";
}

std::string fromAddress(const std::string& address) {
    return "address " + (address.empty() ? std::string("unknown") : address);
}

void Attempt::refuseGuess(const char* text) const {
    refuse(text);
    // Each lock this failure began gets its own log line; 0 writes none. The address lock concerns
    // every user, so it is logged under no name.
    LoginThrottle::Locks locks = LoginThrottle::instance().failed(name, login.clientAddress, configured);
    const char kUserLock[] = "Too many failed attempts from ";
    if (locks.user > 0)
        logRefusal(kUserLock, floodKey(), sender,
                   kUserLock + fromAddress(login.clientAddress) + ": logins of this user from there refused for " +
                       std::to_string(locks.user) + " s ");
    const char kEverywhereLock[] = "Too many failed attempts for this user: ";
    if (locks.everywhere > 0)
        logRefusal(kEverywhereLock, floodKey(), sender,
                   kEverywhereLock + std::string("its logins refused for ") + std::to_string(locks.everywhere) +
                       " s from every address it has not logged in from ");
    const char kAddressLock[] = "Failed attempts for many users from an address";
    if (locks.address > 0)
        logRefusal(kAddressLock, "", sender,
                   "Failed attempts for " + std::to_string(locks.usersFailed) + " users from " +
                       fromAddress(login.clientAddress) + ": every login from there refused for " +
                       std::to_string(locks.address) + " s ");
}

// What an unknown name's password is checked against, so that it is answered
// after the same work as a user's: a stored password of the file, a hash when
// there is one.
std::string standInPassword(const tools::ConfigLoader& users) {
    std::string standIn;
    for (const auto& [key, value] : users.values()) {
        size_t at = value.find('@');
        if (at == std::string::npos || isStartupKey(key)) continue;
        std::string stored = value.substr(0, at);
        if (stored.rfind(kHashPrefix, 0) == 0) return stored;
        if (standIn.empty()) standIn = stored;
    }
    return standIn;
}

}  // namespace

bool passwordMatches(const std::string& typed, const std::string& stored) {
    if (stored.rfind(kHashPrefix, 0) != 0) return equalInConstantTime(typed, stored);
    auto data = std::make_unique<crypt_data>();
    // The stored hash doubles as the setting: crypt_r takes method and salt from its start and
    // returns a whole string of the same form, equal to stored when the password fits. A failure
    // gives null or a text starting with '*'.
    const char* hashed = crypt_r(typed.c_str(), stored.c_str(), data.get());
    if (hashed == nullptr || hashed[0] == '*') return false;
    return equalInConstantTime(hashed, stored);
}

// "3 " gives 3; an empty text, "3x" and numbers beyond int give false and leave level as it was.
bool parseLevel(const std::string& text, int& level) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success.
    errno = 0;
    long number = std::strtol(start, &end, 10);
    if (end == start || errno != 0 || number < INT_MIN || number > INT_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    level = static_cast<int>(number);
    return true;
}

// loginAttempt calls the check through this pointer for known and unknown names alike, so a
// replacement serves both.
bool (*passwordCheck)(const std::string& typed, const std::string& stored) = passwordMatches;

// Names are cut to whole characters of UTF-8; bytes that are no such
// characters are bounded as well.
std::string loggableUserName(const std::string& name) {
    const size_t kMaxCharacters = 40, kMaxBytes = 4 * kMaxCharacters;
    std::string out;
    size_t characters = 0;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (std::iscntrl(byte) || c == '<' || c == '>') continue;
        // Continuation bytes are not counted, so a two-byte letter is one character and the cut at
        // 40 falls before a new character, not inside one. Exactly 40 pass whole; a 41st gives
        // "...". The 160-byte limit stops runs of continuation bytes, which count as 0 characters.
        bool continuation = (byte & 0xC0) == 0x80;
        if ((!continuation && characters == kMaxCharacters) || out.size() == kMaxBytes) return out + "...";
        characters += continuation ? 0 : 1;
        out += c;
    }
    return out;
}

std::string loginAttempt(LoginState& login, const RequestParams& params) {
    // Loaded anew for each attempt, so changed users and passwords count without a restart.
    tools::ConfigLoader users(Server::pathconfWebpanel);
    if (users.loadConfig() != 0) return "error";

    std::string name = valueOf(params, "UserName");
    std::string entry = name.empty() || isStartupKey(name) ? "" : users.getValue(name);
    // "secret@3" gives the password "secret" and the level text "3"; an entry without '@' is no
    // user.
    size_t at = entry.find('@');
    const Attempt attempt{login, name, at != std::string::npos, kUserSenderPrefix + loggableUserName(name)};
    // Comes before the throttle and counts nothing there, so requests sent from another site's
    // page do not lock a user out.
    if (login.foreignPage) {
        attempt.refuse("Authentication attempt refused: the request came from a foreign page ", kForeignPage);
        return refreshRedirect("index.html");
    }
    // Anything but 0 is the seconds left. The attempt is not counted as a failure, so trying again
    // does not lengthen the lock.
    if (long locked = LoginThrottle::instance().lockedFor(name, login.clientAddress, attempt.configured)) {
        attempt.refuseAs("Authentication attempt refused: locked out",
                         "Authentication attempt refused: locked out after failed attempts, for " +
                             std::to_string(locked) + " s more ",
                         lockedText(locked));
        return refreshRedirect("index.html");
    }
    if (!attempt.configured) {
        // The same work as for a user, so that a name is not told by the time of its answer.
        passwordCheck(valueOf(params, "pass"), standInPassword(users));
        attempt.refuseGuess("Authentication attempt fault. User not found ");
        return "error";
    }
    std::string stored = entry.substr(0, at);
    if (!passwordCheck(valueOf(params, "pass"), stored)) {
        attempt.refuseGuess("Authentication attempt fault ");
        return refreshRedirect("index.html");
    }
    // The password was right, so an unreadable level is refused without counting a failure;
    // earlier failures are not cleared either.
    int level = 0;
    if (!parseLevel(entry.substr(at + 1), level)) {
        attempt.refuse("Authentication attempt fault. Access level is not a number ");
        return refreshRedirect("index.html");
    }
    // Done before the session is opened: a right password clears the failures even when the table
    // turns out full.
    LoginThrottle::instance().succeeded(name, login.clientAddress);
    if (stored.rfind(kHashPrefix, 0) != 0)
        FloodedWarning::write(logfamily::kClearTextPassword, logfamily::kClearTextPassword, name, attempt.sender,
                              "Password stored in clear text; store its hash (openssl passwd -6) ", tools::MSG_WARNING);

    // Filled in on a copy, so that a full table leaves login's other values alone when the refusal
    // is set. A session at level 3 that logs in again with level 1 keeps 3; without passOk the
    // level becomes 1.
    LoginState opened = login;
    // A second login never widens the rights of a session.
    opened.valueAccess = login.passOk && login.valueAccess > level ? login.valueAccess : level;
    opened.passOk = true;
    opened.userName = name;
    // A missing parameter reads as empty and so also gives true.
    opened.standInterface = valueOf(params, "interface") != "0";
    opened.errorAuth = false;
    opened.refusal.clear();
    if (!SessionTable::instance().open(opened)) {
        // Only a client without a session is refused: it stays logged out.
        attempt.refuse("Authentication attempt refused: the session table is full ", kSessionsFull);
        return refreshRedirect("index.html");
    }
    login = opened;
    FloodedWarning::write(logfamily::kLoginSucceeded, name, fromAddress(login.clientAddress), attempt.sender,
                          "Authentication attempt successful ", tools::MSG_INFO);
    return refreshRedirect("show_SystemUSPD.html");
}
