#include "templates/querycells.h"

#include <strings.h>

#include <cctype>

std::string cellOrNull(const tools::SqliteApi& api, sqlite3_stmt* statement, int column) {
    const unsigned char* text = api.column_text(statement, column);
    return text ? reinterpret_cast<const char*>(text) : "NULL";
}

std::string unquotedAttribute(const std::string& value) {
    std::string out;
    for (unsigned char c : value) {
        if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
        else out += "&#" + std::to_string(c) + ";";
    }
    return out;
}

bool sameColumn(const std::string& reported, const char* name) { return strcasecmp(reported.c_str(), name) == 0; }

CellQuery::CellQuery(tools::DBMan& manager, sqlite3* db, const std::string& sql, const tools::SqlValues& values)
    : api_(manager.sqlite()), statement_(manager.SelectQry(sql.c_str(), values, db)) {}

CellQuery::~CellQuery() {
    if (statement_) api_.finalize(statement_);
}

int CellQuery::step() { return statement_ ? api_.step(statement_) : 101; }

int CellQuery::columns() const { return statement_ ? api_.column_count(statement_) : 0; }

std::string CellQuery::name(int column) const {
    const char* name = api_.column_name(statement_, column);
    return name ? name : "";
}
