#pragma once

#include <string>

#include "sql_value.h"

// What each column of the configuration tables accepts from a page. Every
// column of every table a page writes has a kind here; a column without one
// takes nothing. The fault names the field and what it takes, so the page can
// say why a request was refused. Tables are named as in the data base,
// columns compared without regard to case.

// Empty when value fits the column; otherwise the fault, for a page and a log.
std::string columnValueFault(const std::string& table, const std::string& column, const std::string& value);

// True for an empty value, or the "NULL" an edit form shows for a value never
// set, of a column that may stay unset: a number is stored as no value
// (NULL), anything else as the empty text (a meter is in service while its
// dt_end is the empty text).
bool isUnsetSetting(const std::string& table, const std::string& column, const std::string& value);

// A form value as the column stores it: dates (DD.MM.YYYY, with the time
// DD.MM.YYYY HH:MM:SS) as Unix seconds, times of day (HH:MM:SS) as today at
// that time, a setting left unset as the empty text, other values unchanged.
// False for a value the column does not take (columnValueFault says why).
bool storedValue(const std::string& table, const std::string& column, const std::string& value, std::string& stored);

// The value a writer binds for what storedValue gave: no value (NULL) for an
// unset number, so that a number column never holds the empty text.
tools::SqlValue boundValue(const std::string& table, const std::string& column, const std::string& stored);

// The fault for a request parameter that no column of the page's table takes.
std::string notAFieldFault(const std::string& name);
