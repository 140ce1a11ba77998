/*
 * Port mode 5 marks a modem string as secret; shownModemString then masks what follows the first @
 * and returns other strings unchanged.
 */
#include "config/modemstring.h"

#include "secretmask.h"

namespace {

const char kUppdPortMode[] = "5";

}  // namespace

bool holdsSecretModemString(const std::string& portMode) { return portMode == kUppdPortMode; }

std::string shownModemString(const std::string& portMode, const std::string& modemStr) {
    const size_t at = modemStr.find('@');
    if (!holdsSecretModemString(portMode) || at == std::string::npos) return modemStr;
    return tools::maskSecrets(modemStr, {modemStr.substr(at + 1)});
}
