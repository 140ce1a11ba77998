#pragma once

#include <optional>
#include <string>

#include "data/logreader.h"

class Replacement;
struct PageHandlers;

// show_logs: one day of one program's log.
void show_logs(Replacement& page);

// Answers page's token with the rows of log, made as the page is sent, in a
// table opened by tableStart; false, and nothing done, when there is no log
// or it cannot be read.
bool showRows(Replacement& page, std::optional<tools::LogText> log, const std::string& tableStart);

// The log page's token.
void registerLogPageTokens(PageHandlers& handlers);
