#include "http/weblogin.h"

#include <crypt.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "clock.h"
#include "ConfigLoader.h"
#include "http/loginthrottle.h"
#include "http/server.h"
#include "http/sessiontable.h"
#include "logger.h"
#include "templates/pagetexts.h"

namespace {

const char kSenderPrefix[] = "WebServer. User: ";
const char kHashPrefix[] = "$6$";
const char kForeignPage[] = "Вход отклонён: запрос пришёл не со страницы этого УСПД.";
const char kSessionsFull[] = "Вход отклонён: открыто слишком много сеансов. Повторите позже.";

const char* const kStartupKeys[] = {"pathtopollconf", "pathtorelayconf", "pathtointerfaces", "pathtos3", "pathtologdir",
                                    "pathtocon",      "pathtopr",        "pathtodb",         "pathtohtml"};

bool isStartupKey(const std::string& name) {
    for (const char* key : kStartupKeys)
        if (name == key) return true;
    return false;
}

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

void refuse(LoginState& login, tools::Logger& log, const std::string& sender, const std::string& text,
            const std::string& shown = "") {
    login.errorAuth = true;
    login.refusal = shown;
    log.SaveMessage(sender, text, tools::MSG_ERROR);
}

std::string lockedText(long seconds) {
    return "Вход временно заблокирован после неудачных попыток. Повторите через " + std::to_string(seconds) + " с.";
}

std::string fromAddress(const std::string& address) {
    return "address " + (address.empty() ? std::string("unknown") : address);
}

// A failed attempt counts against the user from this address; no pause, which
// would hold every other client of the sequential server.
void refuseGuess(LoginState& login, tools::Logger& log, const std::string& sender, const std::string& name,
                 const char* text) {
    refuse(login, log, sender, text);
    LoginThrottle::Locks locks = LoginThrottle::instance().failed(name, login.clientAddress);
    if (locks.user > 0)
        log.SaveMessage(sender,
                        "Too many failed attempts from " + fromAddress(login.clientAddress) +
                            ": logins of this user from there refused for " + std::to_string(locks.user) + " s ",
                        tools::MSG_ERROR);
    if (locks.address > 0)
        log.SaveMessage(sender,
                        "Failed attempts for " + std::to_string(locks.usersFailed) + " users from " +
                            fromAddress(login.clientAddress) + ": every login from there refused for " +
                            std::to_string(locks.address) + " s ",
                        tools::MSG_ERROR);
}

}  // namespace

bool passwordMatches(const std::string& typed, const std::string& stored) {
    if (stored.rfind(kHashPrefix, 0) != 0) return equalInConstantTime(typed, stored);
    auto data = std::make_unique<crypt_data>();
    const char* hashed = crypt_r(typed.c_str(), stored.c_str(), data.get());
    if (hashed == nullptr || hashed[0] == '*') return false;
    return equalInConstantTime(hashed, stored);
}

bool parseLevel(const std::string& text, int& level) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(start, &end, 10);
    if (end == start || errno != 0 || number < INT_MIN || number > INT_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    level = static_cast<int>(number);
    return true;
}

std::string loggableUserName(const std::string& name) {
    std::string out;
    for (char c : name)
        if (!std::iscntrl(static_cast<unsigned char>(c)) && c != '<' && c != '>') out += c;
    return out;
}

std::string loginAttempt(LoginState& login, const RequestParams& params, tools::Logger& log) {
    tools::ConfigLoader users(Server::pathconfWebpanel);
    if (users.loadConfig() != 0) return "error";

    std::string name = valueOf(params, "UserName");
    std::string sender = kSenderPrefix + loggableUserName(name);
    if (login.foreignPage) {
        refuse(login, log, sender, "Authentication attempt refused: the request came from a foreign page ",
               kForeignPage);
        return refreshRedirect("index.html");
    }
    if (long locked = LoginThrottle::instance().lockedFor(name, login.clientAddress)) {
        refuse(login, log, sender,
               "Authentication attempt refused: locked out after failed attempts, for " + std::to_string(locked) +
                   " s more ",
               lockedText(locked));
        return refreshRedirect("index.html");
    }
    std::string entry = name.empty() || isStartupKey(name) ? "" : users.getValue(name);
    size_t at = entry.find('@');
    if (at == std::string::npos) {
        refuseGuess(login, log, sender, name, "Authentication attempt fault. User not found ");
        return "error";
    }
    std::string stored = entry.substr(0, at);
    int level = 0;
    if (!parseLevel(entry.substr(at + 1), level)) {
        refuse(login, log, sender, "Authentication attempt fault. Access level is not a number ");
        return refreshRedirect("index.html");
    }
    if (!passwordMatches(valueOf(params, "pass"), stored)) {
        refuseGuess(login, log, sender, name, "Authentication attempt fault ");
        return refreshRedirect("index.html");
    }
    LoginThrottle::instance().succeeded(name, login.clientAddress);
    if (stored.rfind(kHashPrefix, 0) != 0)
        log.SaveMessage(sender, "Password stored in clear text; store its hash (openssl passwd -6) ",
                        tools::MSG_WARNING);

    LoginState opened = login;
    // A second login never widens the rights of a session.
    opened.valueAccess = login.passOk && login.valueAccess > level ? login.valueAccess : level;
    opened.passOk = true;
    opened.userName = name;
    opened.standInterface = valueOf(params, "interface") != "0";
    opened.errorAuth = false;
    opened.refusal.clear();
    if (!SessionTable::instance().open(opened)) {
        // Only a client without a session is refused: it stays logged out.
        refuse(login, log, sender, "Authentication attempt refused: the session table is full ", kSessionsFull);
        return refreshRedirect("index.html");
    }
    login = opened;
    log.SaveMessage(sender, "Authentication attempt successful ", tools::MSG_INFO);
    return refreshRedirect("show_SystemUSPD.html");
}
