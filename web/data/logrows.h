#pragma once

#include <string>

// One log line as a table row, coloured by its level tag, its text escaped.
std::string logRow(const std::string& line);
// A log text as rows of a log table, one per line. What follows the last
// line feed is not shown.
std::string logRows(const std::string& text);
// The same rows in the log page's table.
std::string logTable(const std::string& text);
