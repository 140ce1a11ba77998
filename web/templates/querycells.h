#pragma once

#include <string>

#include "statement.h"

// Reading the cells of the configuration pages' rows.

// The column's text; "NULL" when it holds no value.
std::string cellOrNull(const tools::Statement& row, int column);

// Column names as the data base reports them may differ in case from the
// names the pages use.
bool sameColumn(const std::string& reported, const char* name);

// A value for an attribute the page writes without quotes: every character
// of ASCII but letters, digits, '-', '_' and '.' as a character reference.
std::string unquotedAttribute(const std::string& value);
