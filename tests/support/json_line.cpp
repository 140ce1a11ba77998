/*
 * Builds one line of JSON by quoting each string and joining the results inside brackets.
 */
#include "json_line.h"

#include <cstdio>

namespace testing_support {

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    // Unsigned, since a byte such as 0xC3 would be negative in a signed char and be taken for a
    // control character.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

std::string jsonLine(const std::vector<std::string>& strings) {
    std::string line = "[";
    // Even an empty text adds two quotes, so a size above 1 means an element came before.
    for (const std::string& text : strings) line += (line.size() > 1 ? "," : "") + jsonString(text);
    return line + "]\n";
}

}  // namespace testing_support
