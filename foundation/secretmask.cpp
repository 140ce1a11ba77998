/*
 * Keeps secrets out of logs and dumps. A caller finds where a secret lies in a buffer with maskOf
 * and passes that range to a hex or text dump, which prints asterisks over it; both forms share
 * one loop and differ only in how a byte is shown. Text already built goes through maskSecrets
 * instead, and isSecretName judges a setting by its name alone.
 */
#include "secretmask.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "logger.h"

namespace tools {

namespace {

const std::string kHidden = "***";

const char* const kSecretNames[] = {"sid", "modemstr", "uppd_key", "uppd_n1", "uppd_q1", "sl7k_aare_value"};

// prefix, then each byte as show gives it, or as masked when hidden.
template <class Show>
std::string dumpHiding(const std::string& prefix, const unsigned char* buf, std::size_t count,
                       const std::vector<DumpMask>& hidden, const char* masked, Show show) {
    std::string text = prefix;
    if (buf == nullptr) return text;
    // The masks are walked once, forward, so they must come ordered by from: one listed after a
    // later range would be reached too late and its bytes shown.
    auto mask = hidden.begin();
    for (std::size_t i = 0; i < count; ++i) {
        // Passed masks, counted so that no count wraps.
        while (mask != hidden.end() && i >= mask->from && i - mask->from >= mask->count) ++mask;
        // With from 2 and count 3, bytes 2, 3 and 4 are hidden; at byte 5 the loop above has moved
        // on. A mask of count 0 hides nothing.
        const bool isMasked = mask != hidden.end() && i >= mask->from && i - mask->from < mask->count;
        if (isMasked) {
            text += masked;
        } else {
            show(text, buf[i]);
        }
    }
    return text;
}

}  // namespace

DumpMask maskOf(const unsigned char* buf, std::size_t count, const std::string& secret) {
    if (buf == nullptr || secret.empty()) return {};
    const unsigned char* end = buf + count;
    // Both sides are compared as unsigned: where char is signed, a secret's byte 0xE9 would
    // otherwise be negative and never match.
    const unsigned char* found = std::search(buf, end, secret.begin(), secret.end(), [](unsigned char byte, char c) {
        return byte == static_cast<unsigned char>(c);
    });
    return found == end ? DumpMask{} : DumpMask{static_cast<std::size_t>(found - buf), secret.size()};
}

std::string hexDump(const std::string& prefix, const unsigned char* buf, std::size_t count, DumpMask mask) {
    return hexDumpHiding(prefix, buf, count, {mask});
}

std::string hexDumpHiding(const std::string& prefix, const unsigned char* buf, std::size_t count,
                          const std::vector<DumpMask>& hidden) {
    return dumpHiding(prefix, buf, count, hidden, "** ", [](std::string& out, unsigned char byte) {
        // Two digits, a space and the NUL; the masked "** " is as wide, so columns stay aligned.
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        out += digits;
    });
}

std::string textDumpHiding(const std::string& prefix, const unsigned char* buf, std::size_t count,
                           const std::vector<DumpMask>& hidden) {
    return dumpHiding(prefix, buf, count, hidden, "*",
                      [](std::string& out, unsigned char byte) { out += static_cast<char>(byte); });
}

bool isSecretName(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "pass" counts anywhere in the name, the listed names only as a whole: "SID" is secret,
    // "side" is not.
    if (lower.find("pass") != std::string::npos) return true;
    return std::any_of(std::begin(kSecretNames), std::end(kSecretNames),
                       [&](const char* secret) { return lower == secret; });
}

bool dumpsWanted(const Logger* logger) { return logger && logger->getLogLevel() > LEVEL_NORMAL; }

void logHexDump(Logger* logger, const std::string& sender, const std::string& prefix, const unsigned char* buf,
                std::size_t count, DumpMask mask) {
    // Checked first, so no dump is built when it would not be logged.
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
        // An empty secret is found at every position, so the loop below would never end.
        if (secret.empty()) continue;
        // The search resumes behind the inserted mask, so a secret made of asterisks cannot match
        // it again. With secret "ab", "xabyab" becomes "x***yab", then the search from 4 gives
        // "x***y***".
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kHidden.size())) {
            text.replace(at, secret.size(), kHidden);
        }
    }
    return text;
}

}  // namespace tools
