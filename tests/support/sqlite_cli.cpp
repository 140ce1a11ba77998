#include "sqlite_cli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "temp_root.h"

extern char** environ;

namespace testing_support {

namespace {

struct ShellResult {
    int status;
    std::string out;
    std::string err;
};

// Runs the shell on db with its standard input read from inputPath; output and
// errors go through files so that neither can block the shell.
ShellResult runShell(const std::string& db, const std::string& inputPath) {
    TempDir scratch;
    const std::string outPath = scratch.file("out");
    const std::string errPath = scratch.file("err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    // -init /dev/null keeps a user's ~/.sqliterc from changing the output.
    std::vector<std::string> args = {"sqlite3", "-batch", "-bail", "-init", "/dev/null", db};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot run the sqlite3 shell");

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("lost the sqlite3 shell");
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {code, readFile(outPath), readFile(errPath)};
}

std::string checked(const ShellResult& result, const std::string& what) {
    if (result.status != 0) {
        throw std::runtime_error("sqlite3 failed on " + what + ": " + result.err);
    }
    return result.out;
}

// The shell's own commands (".parameter set", ".stats on") need the shell,
// and so does EXPLAIN, which it prints in a layout of its own.
bool needsShell(const std::string& sql) {
    std::istringstream lines(sql);
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] == '.') return true;
    }
    std::string lower(sql.size(), ' ');
    std::transform(sql.begin(), sql.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("explain") != std::string::npos;
}

// Runs sql through the SQLite library itself and prints as the shell does in
// list mode, since the shell prints each value as the library's text of it:
// "|" between columns, NULL as nothing, a text up to its first zero byte, a
// line end after each row. Like the shell it stops at the first statement
// that fails, waits for no lock and keeps what the statements before did.
// Starting the shell costs more than most statements of a test.
std::string runInProcess(const std::string& db, const std::string& sql, const std::string& what) {
    sqlite3* handle = nullptr;
    const int opened = sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const auto fail = [&](const std::string& where) {
        const std::string reason = handle ? sqlite3_errmsg(handle) : "out of memory";
        sqlite3_close(handle);
        throw std::runtime_error("sqlite3 failed on " + where + ": " + reason);
    };
    if (opened != SQLITE_OK) fail(db);
    // A LockAtStatement traces every connection the library opens to meet a
    // statement of the code under test; this one is none of them.
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    std::string out;
    for (const char* rest = sql.c_str(); *rest;) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(handle, rest, -1, &statement, &tail) != SQLITE_OK) fail(what);
        rest = tail;
        if (!statement) continue;  // blanks or a comment
        const int columns = sqlite3_column_count(statement);
        int stepped = SQLITE_ROW;
        while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
            for (int i = 0; i < columns; ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                if (text) out += reinterpret_cast<const char*>(text);
                out += i + 1 < columns ? '|' : '\n';
            }
        }
        sqlite3_finalize(statement);
        if (stepped != SQLITE_DONE) fail(what);
    }
    sqlite3_close(handle);
    return out;
}

// what names the statements in a failure.
std::string runSql(const std::string& db, const std::string& sql, const std::string& what) {
    if (!needsShell(sql)) return runInProcess(db, sql, what);
    TempDir scratch;
    const std::string input = scratch.file("input.sql");
    writeFile(input, sql + "\n");
    return checked(runShell(db, input), what);
}

}  // namespace

std::string sqliteQuery(const std::string& db, const std::string& sql) {
    std::string out = runSql(db, sql, sql);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void sqliteLoadScript(const std::string& db, const std::string& scriptPath) {
    runSql(db, readFile(scriptPath), scriptPath);
}

std::string sourceFile(const std::string& relativePath) {
    return std::string(KESTROVA_SOURCE_DIR) + "/" + relativePath;
}

void makeSchemaDb(const std::string& db, const std::vector<std::string>& moreScripts) {
    sqliteLoadScript(db, sourceFile("db/schema.sql"));
    for (const auto& script : moreScripts) sqliteLoadScript(db, sourceFile(script));
}

namespace {

void overwritePage(const std::string& db, long pageSize, long page) {
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((page - 1) * pageSize);
    const std::string junk(static_cast<size_t>(pageSize), '\xff');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

}  // namespace

void damageLastLeafOf(const std::string& db, const std::string& table) {
    const long pageSize = std::stol(sqliteQuery(db, "PRAGMA page_size;"));
    const long page = std::stol(
        sqliteQuery(db, "select max(pageno) from dbstat where name = '" + table + "' and pagetype = 'leaf';"));
    overwritePage(db, pageSize, page);
}

void damageRootsOf(const std::string& db, const std::string& table) {
    const long pageSize = std::stol(sqliteQuery(db, "PRAGMA page_size;"));
    std::istringstream roots(
        sqliteQuery(db, "select group_concat(rootpage, ' ') from sqlite_master where tbl_name = '" + table + "';"));
    for (long page; roots >> page;) overwritePage(db, pageSize, page);
}

void replaceByRename(const std::string& db, const std::string& scratch, const std::string& sql) {
    std::filesystem::copy_file(db, scratch, std::filesystem::copy_options::overwrite_existing);
    if (!sql.empty()) sqliteQuery(scratch, sql);
    std::filesystem::rename(scratch, db);
}

}  // namespace testing_support
