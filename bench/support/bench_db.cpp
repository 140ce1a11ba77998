#include "bench_db.h"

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

}  // namespace benchdb
