/*
 * Answers three date and time tokens for page templates; an unknown token becomes an empty string.
 */
#include "replacement.h"

#include "datetext.h"

namespace {

const char kIsoDateToken[] = "show_localdateISO8601 ";

}  // namespace

std::string Replacement::replace(const std::string& token) {
    if (token == "show_localdate") return getCurentStringTime();
    if (token == "show_localIntDate") return getCurentIntTime();
    // sizeof counts the terminating NUL, so one less is the prefix length; the rest is the
    // argument.
    if (token.compare(0, sizeof kIsoDateToken - 1, kIsoDateToken) == 0)
        return getCurentStrTimeISO8601(token.substr(sizeof kIsoDateToken - 1));
    return "";
}

std::unique_ptr<PageGenerator> Replacement::make(LoginState& login) {
    return std::make_unique<Replacement>(login);
}
