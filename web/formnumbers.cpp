/*
 * Turns form text into numbers, refusing whatever does not match a strict pattern as a whole.
 */
#include "formnumbers.h"

#include <cerrno>
#include <cstdlib>
#include <regex>

namespace {

bool matches(const std::string& text, const char* pattern) { return std::regex_match(text, std::regex(pattern)); }

}  // namespace

bool integerValue(const std::string& text, long long& value) {
    // Eighteen digits fit a long long, so strtoll cannot overflow.
    if (!matches(text, "[+-]?[0-9]{1,18}")) return false;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

bool decimalValue(const std::string& text, double& value) {
    if (!matches(text, "[+-]?[0-9]+(\\.[0-9]+)?")) return false;
    errno = 0;
    value = std::strtod(text.c_str(), nullptr);
    // A number out of double's range is refused, though value has been written.
    return errno == 0;
}
