#pragma once

#include <string>

class Replacement;

// One log line as a table row, coloured by its level tag, its text escaped.
std::string logRow(const std::string& line);

// A log text as the rows of the log table: each line coloured by its level
// tag, its text escaped. What follows the last line feed is not shown.
std::string logTable(const std::string& text);

// show_logs: one day of one program's log.
void show_logs(Replacement& page);
