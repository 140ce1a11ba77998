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
    // The same for numbers straight from a record, without building values.
    template <typename... Numbers>
    int bindNumbers(Numbers... numbers) {
        if (!matchesPlaceholders(sizeof...(Numbers))) return last_ = sqlite::RANGE;
        int index = 0;
        int rc = sqlite::OK;
        ((rc = rc == sqlite::OK ? bindNumber(++index, numbers) : rc), ...);
        return last_ = sqlite::primary(rc);
    }
    // Steps once; the primary result code, also kept for hasRow().
    int step();
    // Makes the statement runnable again; bound values stay.
    void reset();

    bool prepared() const { return stmt_ != nullptr; }
    bool hasRow() const { return last_ == sqlite::ROW; }
    int lastResult() const { return last_; }
    // Why the last prepare, bind or step failed.
    std::string errorText(sqlite3* db) const;

    int columnCount() const;
    int getInt(int column) const;
    double getDouble(int column) const;
    // A NULL value reads as "".
    std::string getText(int column) const;
    bool isNull(int column) const;
    std::string columnName(int column) const;

private:
    void finalize();
    bool matchesPlaceholders(size_t count);
    int bindNumber(int index, int value) { return api_.bind_int64(stmt_, index, value); }
    int bindNumber(int index, long value) { return api_.bind_int64(stmt_, index, value); }
    int bindNumber(int index, double value) { return api_.bind_double(stmt_, index, value); }

    const SqliteApi& api_;
    sqlite3_stmt* stmt_;
    int placeholders_ = -1;  // counted once per prepared statement
    int last_ = sqlite::OK;
    const char* refusal_ = nullptr;
};

}  // namespace tools
