#pragma once

#include <string>
#include <vector>

namespace testing_support {

// SQL run on a data-base file as the sqlite3 command-line shell runs it, so
// that tests can set up a file and compute expected values without going
// through the code under test. Output is the shell's default list mode: one
// line per row, columns separated by "|", NULL as the empty text. The SQLite
// library runs the statements in this process; text holding the shell's own
// commands (a line starting with ".") goes to the shell itself.
// Every helper throws std::runtime_error with SQLite's error text when a
// statement fails (it stops at the first failing statement).

// Runs sql on the data-base file db and returns what the shell printed,
// without the line end of the last line.
std::string sqliteQuery(const std::string& db, const std::string& sql);

// Runs the statements of a script file on db.
void sqliteLoadScript(const std::string& db, const std::string& scriptPath);

// A file of the source tree, such as "db/schema.sql".
std::string sourceFile(const std::string& relativePath);

// Makes db from db/schema.sql, then the given scripts of the source tree
// (such as "db/demo.sql") in order.
void makeSchemaDb(const std::string& db, const std::vector<std::string>& moreScripts = {});

// Overwrites the last leaf page of a table's b-tree in db with bytes that are
// no page: a read of the table fails at the step that reaches it, after the
// rows of the pages before.
void damageLastLeafOf(const std::string& db, const std::string& table);

// Overwrites the root pages of a table and of its indexes in db: every read
// of the table fails at its first step, the other tables stay whole.
void damageRootsOf(const std::string& db, const std::string& table);

// A restore: db is copied to scratch, sql (when given) run on the copy, and
// the copy renamed over db, so that db names another file from then on.
void replaceByRename(const std::string& db, const std::string& scratch, const std::string& sql = "");

}  // namespace testing_support
