#pragma once

#include <memory>
#include <string>

#include "dbman.h"

// What the benchmarks that need a data base share.
namespace benchdb {

// The SQLite library: the first argument when given, else the system's own.
std::string libraryPath(int argc, char** argv);

// Feeds a file of SQL to the sqlite3 shell for the data base db; false when it fails.
bool runShell(const std::string& db, const std::string& inputFile);

// Writes sql into a file in dir and feeds it to the shell.
bool runShellSql(const std::string& dir, const std::string& db, const std::string& sql);

// Makes db from db/schema.sql; false when it fails.
bool makeSchemaDb(const std::string& db);

// A data base made from db/schema.sql in a fresh directory below /tmp and
// opened through the SQLite library of the command line; closed and removed
// with the directory when the object goes. Reports on stderr why it is not ready.
class ScratchDb {
public:
    ScratchDb(int argc, char** argv);
    ~ScratchDb();
    ScratchDb(const ScratchDb&) = delete;
    ScratchDb& operator=(const ScratchDb&) = delete;

    bool ready() const { return db_ != nullptr; }
    const std::string& dir() const { return dir_; }
    const std::string& path() const { return path_; }
    tools::DBMan& dbman() { return *dbman_; }
    sqlite3* db() const { return db_; }

private:
    std::string dir_;
    std::string path_;
    std::unique_ptr<tools::DBMan> dbman_;
    sqlite3* db_ = nullptr;
};

}  // namespace benchdb
