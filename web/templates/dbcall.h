#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbman.h"
#include "writers/writtenstatement.h"

// SQLite step results the handlers tell apart.
constexpr int kSqliteError = 1;
constexpr int kSqliteRow = 100;
constexpr int kSqliteDone = 101;

// The data base of one handler call: a manager on the server's SQLite
// library and a connection to path, both gone when the call object is.
class DbCall {
public:
    explicit DbCall(const std::string& path);
    ~DbCall();
    DbCall(const DbCall&) = delete;
    DbCall& operator=(const DbCall&) = delete;

    bool open() const { return db_ != nullptr; }
    tools::DBMan& manager() { return *manager_; }
    sqlite3* db() const { return db_; }

private:
    std::unique_ptr<tools::DBMan> manager_;
    sqlite3* db_ = nullptr;
};

// Runs one statement with its bound values; a row a constraint refused is a failure.
bool execute(DbCall& call, const std::string& sql, const std::vector<BoundColumn>& bound);
