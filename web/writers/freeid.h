#pragma once

#include <string>

class DbCall;
class Replacement;
struct PageHandlers;

// The smallest positive integer not in use in a key column, as decimal
// text; "1" for an empty table. Table and column come from the writers'
// fixed sets, never from a request.
std::string getFree_id(DbCall& call, const std::string& table, const std::string& column);

// The "show_freeid" token: the number an add form proposes for the new row
// of table; the empty text for a table without a key of its own.
void getNewid(Replacement& page, const std::string& table);

// The add forms' proposed number.
void registerFreeIdTokens(PageHandlers& handlers);
