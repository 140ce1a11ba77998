#include "templates/formnumbers.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// Longer texts are no number a form needs; refusing them early also keeps
// a huge field from costing anything.
constexpr std::size_t kLongestNumber = 40;

bool digitsFrom(const std::string& text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    return at > start;
}

// An optional sign, digits and, when allowed, a dot followed by digits.
bool isNumber(const std::string& text, bool fraction) {
    if (text.size() > kLongestNumber) return false;
    std::size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (!digitsFrom(text, at)) return false;
    if (fraction && at < text.size() && text[at] == '.' && !digitsFrom(text, ++at)) return false;
    return at == text.size();
}

}  // namespace

bool integerValue(const std::string& text, long long& value) {
    const bool signed_ = !text.empty() && (text[0] == '+' || text[0] == '-');
    // Eighteen digits always fit a long long.
    if (!isNumber(text, false) || text.size() - (signed_ ? 1 : 0) > 18) return false;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

bool decimalValue(const std::string& text, double& value) {
    if (!isNumber(text, true)) return false;
    errno = 0;
    value = std::strtod(text.c_str(), nullptr);
    return errno == 0;
}
