#pragma once

#include <string>

class Replacement;
struct PageHandlers;

// The "exec_insert" token: one configuration row of table from the request
// parameters, with the rows that depend on it (a meter's feeder and links, a
// new concentrator's ports and feeder links), all or nothing.
void exec_insert(Replacement& page, const std::string& table);

// The "insert_SchetExtparam" token: a meter's five per-table poll settings,
// each row saved on its own.
void insert_SchetExtparam(Replacement& page);

// The row inserts' tokens.
void registerRowInsertTokens(PageHandlers& handlers);
