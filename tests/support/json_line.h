#pragma once

#include <string>
#include <vector>

namespace testing_support {

// text as a JSON string, quoted and escaped.
std::string jsonString(const std::string& text);

// strings as a JSON array on a line of its own, the way the tests' helper
// scripts take their arguments.
std::string jsonLine(const std::vector<std::string>& strings);

}  // namespace testing_support
