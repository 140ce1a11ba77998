/*
 * Ties three page tokens to the login code through the shared login state: loginAttempt fills
 * errorAuth and refusal, SessionTable::close resets them, and the third token turns them into red
 * text.
 */
#include "http/logintokens.h"

#include "http/sessiontable.h"
#include "http/weblogin.h"
#include "templates/pagetexts.h"
#include "templates/replacement.h"

void registerLoginTokens(PageHandlers& handlers) {
    handlers.wholeTokens.insert({
        {"testpass", [](Replacement& p) { p.result() = loginAttempt(p.login(), p.params()); }},
        {"exitFromWEB", [](Replacement& p) { SessionTable::instance().close(p.login()); }},
        {"show_errorAuth",
         [](Replacement& p) {
             if (!p.login().errorAuth) return;
             const std::string& refusal = p.login().refusal;
             // An empty refusal stands for the general text.
             p.result() = "<font color=red>" + (refusal.empty() ? "Неправильный логин или пароль!" : htmlEscape(refusal)) +
                          "</font>";
         }},
    });
}
