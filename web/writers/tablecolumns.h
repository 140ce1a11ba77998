#pragma once

#include <string>
#include <vector>

class DbCall;

// The configuration tables the generic writers serve, with the request
// parameters each accepts. Column lists of statements are built from these
// spellings only, never from the request's text.
struct TableColumns {
    std::string table;
    // The table's own key parameter, which alone chooses a row to change.
    std::string key;
    // Columns a request may set.
    std::vector<std::string> columns;
    // The same, where the table has the column (older data bases lack them).
    std::vector<std::string> ifPresent;
    // Columns the insert sets itself.
    std::vector<std::string> setByInsert;
    // Parameters the writers read themselves or ignore (compared exactly).
    std::vector<std::string> skipped;
};

// The table's entry; null for a table no generic writer serves.
const TableColumns* tableColumns(const std::string& table);

// The whitelist's spelling of parameter name (compared without regard to
// case) among columns and, when the table has them, ifPresent; empty when it
// is none of them.
std::string acceptedColumn(DbCall& call, const TableColumns& entry, const std::string& name);

bool isSkippedParameter(const TableColumns& entry, const std::string& name);

// Whether the table has the column, from PRAGMA table_info.
bool tableHasColumn(DbCall& call, const std::string& table, const std::string& column);
