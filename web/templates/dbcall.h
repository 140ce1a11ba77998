#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbman.h"
#include "writers/writtenstatement.h"

class Replacement;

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
    // Every row of a query, through the layer's one row reader.
    tools::RowsRead readRows(const std::string& sql, const tools::SqlValues& values,
                             const tools::DBMan::RowReader& onRow);
    // A read of the layer made for this call: its failure is the call's too.
    template <class T>
    tools::Read<T> lookUp(tools::Read<T> read) {
        note(read.how());
        return read;
    }
    // The first column of the first row, "" for none; a failure is the call's.
    std::string text(const std::string& sql, const tools::SqlValues& values = {});
    // How the reads of this call went: Done while none failed, else the first failure.
    tools::RowsRead failure() const { return failure_; }

private:
    void note(tools::RowsRead read) {
        if (failure_ == tools::RowsRead::Done) failure_ = read;
    }

    std::unique_ptr<tools::DBMan> manager_;
    sqlite3* db_ = nullptr;
    tools::RowsRead failure_ = tools::RowsRead::Done;
};

// Runs one statement with its bound values; a row a constraint refused is a failure.
bool execute(DbCall& call, const std::string& sql, const std::vector<BoundColumn>& bound);

// What a page shows for a read that failed: a lock another program held past
// the layer's waits is never shown as a damaged table but as cERROR_READ_DB;
// any other failure as the page's own read-error text.
std::string failedReadText(tools::RowsRead read, const char* readError);
// Logs line at level error, saying so when the data base stayed locked.
void logFailedRead(Replacement& page, tools::RowsRead read, const std::string& line);
// When a read of the call failed: line is logged and the text to show in
// place of what the read gave is returned; nothing while every read was done.
std::optional<std::string> failedReadSaid(Replacement& page, const DbCall& call, const char* readError,
                                          const std::string& line);
// When a read of the call failed: the page shows that in place of what it
// made, the line is logged, and true.
bool reportFailedRead(Replacement& page, const DbCall& call, const char* readError, const std::string& line);
