#pragma once

#include <memory>
#include <string>

#include "ConfigLoader.h"

// The general data tokens of the templates.

// At most the first 3,000 bytes of a file below the document root, up to its
// first zero byte; the empty text when it cannot be read.
std::string load_file(const std::string& path);
// A loaded program configuration; sets errorFile.
std::unique_ptr<tools::ConfigLoader> open_ConfFile(const std::string& path);
class Replacement;
// The first cell of the template query's first row, escaped; a read that
// failed is shown and logged as such.
std::string show_pole(Replacement& page, const std::string& query);
// One column of the meter idSchet names.
std::string show_poleSchet(Replacement& page, const std::string& column, const std::string& idSchet);
// The template query's rows as an HTML table; a read that failed is shown
// and logged as such.
std::string formingTalbe(Replacement& page, const std::string& query);

struct PageHandlers;

// The general tokens of every template: included files, request values,
// query cells, the program configuration a page opens, the clock.
void registerDataTokens(PageHandlers& handlers);
