#include "config/modemstring.h"

#include "secretmask.h"

namespace {

const char kUppdPortMode[] = "5";

}  // namespace

std::string shownModemString(const std::string& portMode, const std::string& modemStr) {
    const size_t at = modemStr.find('@');
    if (portMode != kUppdPortMode || at == std::string::npos) return modemStr;
    return tools::maskSecrets(modemStr, {modemStr.substr(at + 1)});
}
