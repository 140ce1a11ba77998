#include "sqlite_cli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace

std::string sqliteQuery(const std::string& db, const std::string& sql) {
    TempDir scratch;
    const std::string input = scratch.file("input.sql");
    writeFile(input, sql + "\n");
    std::string out = checked(runShell(db, input), sql);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void sqliteLoadScript(const std::string& db, const std::string& scriptPath) {
    checked(runShell(db, scriptPath), scriptPath);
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
