#pragma once

#include <string>

// Numbers typed into the forms, taken whole: a text with anything more than
// the number itself is not one.

// An optional sign and decimal digits.
bool integerValue(const std::string& text, long long& value);
// An optional sign, digits and an optional fraction.
bool decimalValue(const std::string& text, double& value);
