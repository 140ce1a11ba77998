#pragma once

#include <string>

// What a configuration column accepts from a form. The fault names the field
// and what it takes, so the page can say why a request was refused.

// Empty when value fits column; otherwise the fault, for a page and a log.
// Columns of no known kind take any text.
std::string columnValueFault(const std::string& column, const std::string& value);

// True for an empty value, or the "NULL" an edit form shows for a value never
// set, of a column that may stay unset: it is stored as the empty text.
bool isUnsetSetting(const std::string& column, const std::string& value);
