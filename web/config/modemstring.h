#pragma once

#include <string>

// A port's modem string fit for a page: a UPPD port's "login@password" with
// its password masked.
std::string shownModemString(const std::string& portMode, const std::string& modemStr);

// Whether a port of this mode keeps a secret in its modem string: a UPPD
// port's "login@password".
bool holdsSecretModemString(const std::string& portMode);
