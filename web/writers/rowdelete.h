#pragma once

#include <string>

class Replacement;
struct PageHandlers;

// The "exec_delete" token: the configuration row of table named by the
// table's own key parameter, with the rows that depend on it, all or nothing.
void exec_delete(Replacement& page, const std::string& table);

// The "exec_deleteDataSchet" token: a feeder's collected data of a period
// (bounds as Unix seconds or DD.MM.YYYY dates, both inclusive) from the four
// data tables, each table on its own; says how many rows went.
void delDataSchet(Replacement& page);

// The row deletes' tokens.
void registerRowDeleteTokens(PageHandlers& handlers);
