/*
 * Writes a byte buffer to the log as one line of hexadecimal text.
 */
#include "trafficlog.h"

#include <cstdio>

namespace outprotocol {

void bufferToLog(tools::Logger& log, const std::string& sender, const std::string& prefix,
                 const unsigned char* bytes, int count) {
    if (log.getLogLevel() < tools::LEVEL_DEBUG) return;
    std::string text = prefix;
    // Three characters per byte; a negative count adds nothing.
    text.reserve(prefix.size() + 3 * static_cast<size_t>(count > 0 ? count : 0));
    // Room for two digits, the blank and the closing zero.
    char digits[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02X ", bytes[i]);
        text += digits;
    }
    log.SaveMessage(sender, text, tools::MSG_DEBUG);
}

}  // namespace outprotocol
