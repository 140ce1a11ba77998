#pragma once

#include <string>

#include "sql_value.h"
#include "sqlite_api.h"

namespace tools {

// A prepared statement that is finalized when the object goes away.
class Statement {
public:
    explicit Statement(const SqliteApi& api, sqlite3_stmt* adopted = nullptr);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares exactly one statement: an empty text, or one with a second
    // statement after the first, is refused with sqlite::ERROR.
    int prepare(sqlite3* db, const char* sql);
    // Binds one value per placeholder, in order; a count that does not match
    // the placeholders is refused with sqlite::RANGE.
    int bind(const SqlValues& values);
    // Steps once; the primary result code, also kept for hasRow().
    int step();
    // Makes the statement runnable again; bound values stay.
    void reset();

    bool prepared() const { return stmt_ != nullptr; }
    bool hasRow() const { return last_ == sqlite::ROW; }
    int lastResult() const { return last_; }
    // The statement, now owned by the caller.
    sqlite3_stmt* release();
    // Why the last prepare, bind or step failed.
    std::string errorText(sqlite3* db) const;

    int columnCount() const;
    int getInt(int column) const;
    double getDouble(int column) const;
    // A NULL value reads as "".
    std::string getText(int column) const;

private:
    void finalize();

    const SqliteApi& api_;
    sqlite3_stmt* stmt_;
    int last_ = sqlite::OK;
    const char* refusal_ = nullptr;
};

}  // namespace tools
