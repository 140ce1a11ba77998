#pragma once

#include <string>

class Replacement;
struct PageHandlers;

// Saves an edit form: one row of table, chosen by the request's key
// parameter (the table's key followed by "OLD"), from the request's
// parameters, with the rows that follow it (a meter's port, ratio and poll
// settings; the concentrator id of ports and feeders).
void exec_update(Replacement& page, const std::string& table);

// The edit forms' saver's token.
void registerRowUpdateTokens(PageHandlers& handlers);
