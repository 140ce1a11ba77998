#pragma once

#include <string>

#include "dbman.h"

// Reading the rows of the configuration pages' queries.

// The column's text; "NULL" when it holds no value.
std::string cellOrNull(const tools::SqliteApi& api, sqlite3_stmt* statement, int column);

// Column names as the data base reports them may differ in case from the
// names the pages use.
bool sameColumn(const std::string& reported, const char* name);

// A value for an attribute the page writes without quotes: every character
// of ASCII but letters, digits, '-', '_' and '.' as a character reference.
std::string unquotedAttribute(const std::string& value);

// A prepared statement finalized when the reader is done with it.
class CellQuery {
public:
    CellQuery(tools::DBMan& manager, sqlite3* db, const std::string& sql, const tools::SqlValues& values = {});
    ~CellQuery();
    CellQuery(const CellQuery&) = delete;
    CellQuery& operator=(const CellQuery&) = delete;

    bool prepared() const { return statement_ != nullptr; }
    // The step result: 100 a row, 101 done, 1 an SQL error; 101 when not prepared.
    int step();
    // True for a step result that is neither a row nor the end (busy, corrupt,
    // not a data base...), and for a statement that was never prepared: a
    // read that failed, never an empty answer.
    bool failed(int stepResult) const { return !prepared() || (stepResult != 100 && stepResult != 101); }
    int columns() const;
    std::string name(int column) const;
    std::string text(int column) const { return cellOrNull(api_, statement_, column); }

private:
    const tools::SqliteApi& api_;
    sqlite3_stmt* statement_;
};
