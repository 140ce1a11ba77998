#pragma once

#include <string>

class DbCall;

// The column of table that a request parameter may set, in the table's own
// spelling (names compared without regard to case); the empty text for a
// name the table does not accept or a column the table does not have.
std::string requestColumn(DbCall& call, const std::string& table, const std::string& name);
