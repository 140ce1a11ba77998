#include "secretmask.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "logger.h"

namespace tools {

namespace {

const std::string kHidden = "***";

const char* const kSecretNames[] = {"sid", "modemstr", "uppd_key", "uppd_n1", "uppd_q1", "sl7k_aare_value"};

}  // namespace

std::string hexDump(const std::string& prefix, const unsigned char* buf, std::size_t count, DumpMask mask) {
    return hexDumpHiding(prefix, buf, count, {mask});
}

std::string hexDumpHiding(const std::string& prefix, const unsigned char* buf, std::size_t count,
                          const std::vector<DumpMask>& hidden) {
    std::string text = prefix;
    if (buf == nullptr) return text;
    text.reserve(prefix.size() + count * 3);
    char digits[4];
    auto mask = hidden.begin();
    for (std::size_t i = 0; i < count; ++i) {
        // Passed masks, counted so that no count wraps.
        while (mask != hidden.end() && i >= mask->from && i - mask->from >= mask->count) ++mask;
        const bool masked = mask != hidden.end() && i >= mask->from && i - mask->from < mask->count;
        std::snprintf(digits, sizeof digits, "%02X ", buf[i]);
        text += masked ? "** " : digits;
    }
    return text;
}

bool isSecretName(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("pass") != std::string::npos) return true;
    return std::any_of(std::begin(kSecretNames), std::end(kSecretNames),
                       [&](const char* secret) { return lower == secret; });
}

bool dumpsWanted(const Logger* logger) { return logger && logger->getLogLevel() > LEVEL_NORMAL; }

void logHexDump(Logger* logger, const std::string& sender, const std::string& prefix, const unsigned char* buf,
                std::size_t count, DumpMask mask) {
    if (!dumpsWanted(logger) || buf == nullptr || count == 0) return;
    logger->SaveMessage(sender, hexDump(prefix, buf, count, mask), MSG_DEBUG);
}

void logHexDumpHiding(Logger* logger, const std::string& sender, const std::string& prefix, const unsigned char* buf,
                      std::size_t count, const std::vector<DumpMask>& hidden) {
    if (!dumpsWanted(logger) || buf == nullptr || count == 0) return;
    logger->SaveMessage(sender, hexDumpHiding(prefix, buf, count, hidden), MSG_DEBUG);
}

std::string maskSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kHidden.size())) {
            text.replace(at, secret.size(), kHidden);
        }
    }
    return text;
}

}  // namespace tools
