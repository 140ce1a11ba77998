#pragma once

#include <string>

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

}  // namespace benchdb
