#pragma once

#include <string>

// The optional technical trace of the web server, a plain text file named on
// the command line, and its messages to standard error.
namespace trace {

// Opens path for appending as the trace log; ends the process with status
// 255 when it cannot.
void log_init(const std::string& path);
// One line: the time prefix, the formatted text, flushed at once. Nothing
// without a trace log.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The day of the month in two places, a blank, HH:MM:SS and a blank.
std::string log_time();
// "ERROR: " and the text on standard error, with the system's error text
// when errno was set.
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// As error, with "***ABORTING: ", then ends the process with status 255.
[[noreturn]] void abort(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace trace
