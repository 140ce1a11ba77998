/*
 * Opens SQLite connections and runs statements on them, retrying while another process holds a
 * lock. OpenDB records each connection with its file's identity and its statement cache;
 * statementFor lends from that cache, reopenIfReplaced compares that identity with the path, and
 * CloseS3_DB drops the record before closing. Changes go through runBound, which prepares, binds
 * and steps within one try, whereas reads use waitForQuery twice, for prepareQuery and then for
 * each stepWaiting. Failures are formatted into status, which is shared by all objects, so it has
 * to be read before another call overwrites it.
 */
#include "dbman.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lockwait.h"

namespace tools {
namespace {

const char* const kSender = "DBMan. ";
const char* const kLogFile = "database.log";
// Each try of a statement or query waits for a lock for its share of the
// layer's limit, and logs when the lock outlasts it.
constexpr int kExecTries = 60;
// With 60 tries of 4000 ms, a statement that stays locked holds its caller for about four minutes
// before it fails.
constexpr long kExecTryMs = 4000;
constexpr int kQueryTries = 20;
// 20 tries of 7000 ms make about 140 seconds, counted separately for the prepare and for each
// step.
constexpr long kQueryTryMs = 7000;
constexpr size_t kStatusSize = 300;

// A file that is no data base, a damaged or unreadable one does not heal
// while a query waits for it.
bool lasting(int rc) {
    return rc == sqlite::NOTADB || rc == sqlite::CORRUPT || rc == sqlite::CANTOPEN || rc == sqlite::READONLY;
}

// A statement that yields rows must be stepped to its end: runBound takes DONE as success, and a
// ROW left over would count as a failure.
int stepPastRows(Statement& statement) {
    int rc = statement.step();
    while (rc == sqlite::ROW) rc = statement.step();
    return rc;
}

}  // namespace

std::string DBMan::status;

// What one attempt tells waitForQuery: only Wait leads to another try, and reason is used only for
// that outcome's message.
struct DBMan::QueryTry {
    enum Outcome { Success, Failure, Wait } outcome;
    int rc;
    std::string reason;  // SQLite's own text for a failed try
};

DBMan::DBMan(std::string libraryPath, std::string logDirectory) : library_(libraryPath) {
    if (logDirectory.empty()) logger_.toEmpty();
    else logger_.SetLogFile(logDirectory, kLogFile);
}

DBMan::~DBMan() = default;

void DBMan::setStatus(const char* format, ...) {
    char text[kStatusSize];
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to 299 characters plus the terminator, so a long SQL text may lose its
    // end in status.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    status = text;
}

void DBMan::log(const std::string& text, TypeMessage type) { logger_.SaveMessage(kSender, text.c_str(), type); }

DBMan::PathLook DBMan::PathLook::at(const std::string& path) {
    PathLook look;
    // errno is kept at once, before another call can change it; info then stays zeroed.
    if (stat(path.c_str(), &look.info) != 0) look.error = errno;
    return look;
}

// Leaves identity untouched when it returns false, so callers must test the result before using
// it.
bool DBMan::identify(const PathLook& look, FileIdentity& identity) {
    if (look.error != 0 || !S_ISREG(look.info.st_mode)) return false;
    identity.device = look.info.st_dev;
    identity.inode = look.info.st_ino;
    return true;
}

sqlite3* DBMan::OpenDB(std::string path) {
    if (!isReady() || path.empty()) return nullptr;
    if (access(path.c_str(), R_OK) != 0) return nullptr;
    // Taken before the open: a file replaced in between is then found
    // replaced at the next check and opened once more, never missed.
    FileIdentity identity;
    const bool identified = identify(PathLook::at(path), identity);
    sqlite3* db = nullptr;
    // Without the create flag a file removed meanwhile is not made anew.
    if (sqlite().open_v2(path.c_str(), &db, sqlite::OPEN_READWRITE, nullptr) == sqlite::OK) {
        sqlite().busy_handler(db, LockWait::onBusy, nullptr);
        auto file = std::make_unique<OpenFile>(path, sqlite());
        // When the file could not be identified, reopenIfReplaced leaves this connection alone,
        // having nothing to compare with.
        file->identified = identified;
        file->identity = identity;
        file->pageCacheKib = pageCacheKib_;
        applyPageCache(db, *file);
        openFiles_[db] = std::move(file);
        return db;
    }
    // SQLite usually hands back a handle even when the open fails: the message is read from it
    // first, then it must be closed. A null handle means there was no memory for one.
    setStatus("can't open database: %s\n", db ? sqlite().errmsg(db) : "out of memory");
    if (db) sqlite().close(db);
    return nullptr;
}

void DBMan::CloseS3_DB(sqlite3* db) {
    // A statement left unfinalized would keep the connection, and its file, open.
    openFiles_.erase(db);
    if (db && isReady()) sqlite().close(db);
}

bool DBMan::reopenIfReplaced(sqlite3*& db, const PathLook* seen) {
    const auto open = openFiles_.find(db);
    if (open == openFiles_.end() || !open->second->identified) return false;
    // Copied because CloseS3_DB destroys the entry holding the path, while the log line after it
    // still needs it.
    const std::string path = open->second->path;
    FileIdentity current;
    // A file missing for a moment (a restore under way), or a directory in
    // its place, is no reason to let go of the one open.
    if (!identify(seen ? *seen : PathLook::at(path), current) || current == open->second->identity) return false;
    // The new file is opened before the old connection is closed, so a failure here leaves the
    // caller with a working db.
    sqlite3* replacement = OpenDB(path);
    if (!replacement) {
        std::optional<FileIdentity>& said = open->second->unopenable;
        // An empty optional equals no identity, so the first failure is logged. The same device
        // and inode failing again stay silent, and a different file is logged anew.
        if (!(said == current))
            log("Data base file " + path + " was replaced on disk and can't be opened: " + status, MSG_ERROR);
        said = current;
        return false;
    }
    CloseS3_DB(db);
    db = replacement;
    log("Data base file " + path + " was replaced on disk; reopened", MSG_WARNING);
    return true;
}

int DBMan::ExecQry(const char* sql, const SqlValues& values, sqlite3* db, bool, bool) {
    return ExecQryResult(sql, values, db) == ExecResult::Failed ? -1 : 0;
}

int DBMan::ExecQry(const char* sql, sqlite3* db) { return ExecQry(sql, SqlValues{}, db); }

DBMan::ExecResult DBMan::ExecQryResult(const char* sql, const SqlValues& values, sqlite3* db) {
    if (!db || !sql) return ExecResult::Failed;
    StatementCache::Lease statement = statementFor(db, sql);
    const ExecResult result = run(db, *statement, sql, values);
    // A failed statement is not kept for the next call with the same text, which compiles it
    // afresh.
    if (result == ExecResult::Failed) statement.discard();
    return result;
}

DBMan::ExecResult DBMan::run(sqlite3* db, Statement& statement, const char* sql, const SqlValues& values) {
    return runBound(db, statement, sql, [&values](Statement& s) { return s.bind(values); });
}

// Each try binds again but prepares only while the statement is not yet prepared, so bind may be
// called up to 60 times and must give the same values each time.
DBMan::ExecResult DBMan::runBound(sqlite3* db, Statement& statement, const char* sql, const Binder& bind) {
    for (int attempt = 1; attempt <= kExecTries; ++attempt) {
        LockWait wait(kExecTryMs);
        int rc = statement.prepared() ? sqlite::OK : statement.prepare(db, sql);
        if (rc == sqlite::OK) rc = bind(statement);
        if (rc == sqlite::OK) rc = stepPastRows(statement);
        if (rc == sqlite::DONE) {
            statement.reset();
            return ExecResult::Done;
        }
        if (rc == sqlite::CONSTRAINT) {
            statement.reset();
            return ExecResult::Refused;
        }
        // The failure is logged before the reset, while the statement still holds the result of
        // the failed step.
        logStepFailure(statement, db, sql, sqlite::busy(rc));
        // SQLite refuses to bind a statement that was stepped and not reset, so this has to come
        // before the next try.
        statement.reset();
        if (!sqlite::busy(rc)) return ExecResult::Failed;
        wait.sleepRest();
    }
    return ExecResult::Failed;
}

void DBMan::logStepFailure(const Statement& statement, sqlite3* db, const char* sql, bool isBusy) {
    const std::string reason = statement.errorText(db);
    if (isBusy) {
        setStatus("SQL exec error (BUSY) (pid=%d): rc=%d: %s. Initiate wait...", static_cast<int>(getpid()),
                  statement.lastResult(), reason.c_str());
    } else {
        setStatus("SQL exec error (pid=%d): rc=%d: %s", static_cast<int>(getpid()), statement.lastResult(),
                  reason.c_str());
    }
    log(status, MSG_ERROR);
    log(sql, MSG_DEBUG);
}

bool DBMan::prepareQuery(Statement& query, sqlite3* db, const char* sql, const SqlValues& values) {
    if (!sql) return false;
    if (!db) {
        // The file could not be opened: the reader's failure says so, never an older one.
        setStatus("Can`t exec SQL (pid=%d): no open data base", static_cast<int>(getpid()));
        return false;
    }
    return waitForQuery(sql, [&]() -> QueryTry {
        int rc = query.prepared() ? sqlite::OK : query.prepare(db, sql);
        if (rc == sqlite::OK) rc = query.bind(values);
        if (rc == sqlite::OK) return {QueryTry::Success, rc, ""};
        const std::string reason = query.errorText(db);
        // An error in the text or a parameter index out of range would come back on every try, so
        // neither is waited for.
        if (rc == sqlite::ERROR || rc == sqlite::RANGE) {
            setStatus("Error in SQL (pid=%d): rc=%d: SQL = %s. Exit with NULL result.", static_cast<int>(getpid()),
                      rc, sql);
            log(status, MSG_ERROR);
            log(reason, MSG_DEBUG);
            return {QueryTry::Failure, rc, reason};
        }
        if (lasting(rc)) {
            setStatus("Can`t exec SQL (pid=%d): rc=%d: %s", static_cast<int>(getpid()), rc, reason.c_str());
            log(status, MSG_ERROR);
            log(sql, MSG_DEBUG);
            return {QueryTry::Failure, rc, reason};
        }
        // Any other code is waited for, not just a busy one; stepWaiting, in contrast, retries
        // only when busy.
        return {QueryTry::Wait, rc, reason};
    });
}

bool DBMan::waitForQuery(const char* sql, const std::function<QueryTry()>& attempt) {
    for (int tries = 1; tries <= kQueryTries; ++tries) {
        LockWait wait(kQueryTryMs);
        const QueryTry result = attempt();
        if (result.outcome == QueryTry::Success) {
            if (tries > 1) log("SelectQry wait result is ok :) pid=" + std::to_string(getpid()), MSG_DEBUG);
            return true;
        }
        if (result.outcome == QueryTry::Failure) return false;
        setStatus("Can`t exec SQL (pid=%d): rc=%d: %s. Initiate wait (%ld sec)", static_cast<int>(getpid()),
                  result.rc, result.reason.c_str(), kQueryTryMs / 1000);
        log(status, MSG_ERROR);
        log(sql, MSG_DEBUG);
        wait.sleepRest();
    }
    log("SelectQry return NULL :( pid=" + std::to_string(getpid()), MSG_DEBUG);
    return false;
}

bool DBMan::stepWaiting(Statement& query, sqlite3* db, const char* sql, bool rowsGiven) {
    return waitForQuery(sql, [&]() -> QueryTry {
        const int rc = query.step();
        if (rc == sqlite::ROW || rc == sqlite::DONE) return {QueryTry::Success, rc, ""};
        if (sqlite::busy(rc)) {
            const std::string reason = query.errorText(db);
            // Before its first row the query is begun anew; after it, the
            // step is tried again where it stopped.
            if (!rowsGiven) query.reset();
            return {QueryTry::Wait, rc, reason};
        }
        // Logged here because waitForQuery returns on Failure without logging, which also lets the
        // reason below stay empty.
        logStepFailure(query, db, sql, false);
        return {QueryTry::Failure, rc, ""};
    });
}

StatementCache::Lease DBMan::statementFor(sqlite3* db, const char* sql) {
    const auto open = db && sql ? openFiles_.find(db) : openFiles_.end();
    // A connection not opened by this object has no cache, so its statement serves this one lease.
    if (open == openFiles_.end()) return StatementCache::unkept(sqlite());
    applyPageCache(db, *open->second);
    return open->second->statements.lend(sql);
}

void DBMan::applyPageCache(sqlite3* db, OpenFile& file) {
    if (file.pageCacheKib <= 0) return;
    LockWait noWait(0);
    Statement pragma(sqlite());
    const std::string sql = "PRAGMA cache_size = -" + std::to_string(file.pageCacheKib);
    // Zeroed only on success, so later calls return at the first line; otherwise statementFor
    // tries again with the next statement.
    if (pragma.prepare(db, sql.c_str()) == sqlite::OK && pragma.step() == sqlite::DONE) file.pageCacheKib = 0;
}

}  // namespace tools
