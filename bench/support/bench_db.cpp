/*
 * Makes a scratch SQLite data base for a benchmark: the sqlite3 shell runs the schema into a file
 * in a fresh directory, then DBMan opens that file through the SQLite library. The constructor
 * stops at the first step that fails and leaves db_ null, and the destructor undoes only what was
 * reached.
 */
#include "bench_db.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace benchdb {

std::string libraryPath(int argc, char** argv) {
    if (argc > 1) return argv[1];
    for (const char* candidate :
         {"/usr/lib/x86_64-linux-gnu/libsqlite3.so.0", "/usr/lib/aarch64-linux-gnu/libsqlite3.so.0",
          "/usr/lib/arm-linux-gnueabihf/libsqlite3.so.0"}) {
        if (std::filesystem::exists(candidate)) return candidate;
    }
    return "/usr/lib/x86_64-linux-gnu/libsqlite3.so.0";
}

bool runShell(const std::string& db, const std::string& inputFile) {
    // -bail stops at the first SQL error, and -init /dev/null keeps the user's own start file out.
    // The paths stand in single quotes, so they must not contain one.
    const std::string command = "sqlite3 -batch -bail -init /dev/null '" + db + "' < '" + inputFile + "' > /dev/null";
    return std::system(command.c_str()) == 0;
}

bool runShellSql(const std::string& dir, const std::string& db, const std::string& sql) {
    const std::string input = dir + "/input.sql";
    FILE* file = std::fopen(input.c_str(), "w");
    if (!file) return false;
    std::fputs(sql.c_str(), file);
    std::fclose(file);
    return runShell(db, input);
}

bool makeSchemaDb(const std::string& db) { return runShell(db, std::string(KESTROVA_SOURCE_DIR) + "/db/schema.sql"); }

ScratchDb::ScratchDb(int argc, char** argv) {
    char pattern[] = "/tmp/kestrova-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::fprintf(stderr, "cannot make a directory below /tmp\n");
        return;
    }
    dir_ = pattern;
    path_ = dir_ + "/kestrova.db";
    if (!makeSchemaDb(path_)) {
        std::fprintf(stderr, "cannot make the data base with the sqlite3 shell\n");
        return;
    }
    const std::string library = libraryPath(argc, argv);
    dbman_ = std::make_unique<tools::DBMan>(library, "");
    db_ = dbman_->OpenDB(path_);
    if (!db_) std::fprintf(stderr, "cannot open the data base through %s\n", library.c_str());
}

ScratchDb::~ScratchDb() {
    // The handle is closed while the DBMan that opened it still exists, and the files go last.
    if (db_) dbman_->CloseS3_DB(db_);
    dbman_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

}  // namespace benchdb
