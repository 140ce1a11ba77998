#pragma once

#include <string>

#include "dbman.h"

class DbCall;
class Replacement;
struct PageHandlers;

// The option lists of the templates' selection fields.
void show_combobox(Replacement& page, const std::string& query);
void show_CBSchet(Replacement& page);
void show_CBTables(Replacement& page);
void show_CBDr(Replacement& page);
void show_CBServices(Replacement& page);

// A whole select element named field, with the option whose value the
// current-value query gives pre-selected; on the caller's open data base.
std::string show_comboboxForUpdate(DbCall& call, const std::string& listQuery, const std::string& currentQuery,
                                   const tools::SqlValues& currentValues, const std::string& field);

// The selection lists' tokens.
void registerSelectionListTokens(PageHandlers& handlers);
