/*
 * Prepares a database file, a log directory and an open connection for each test, and supplies
 * clocks that let go of another process's lock while the code under test sleeps. The clocks act
 * inside sleepMs(), so the lock ends at a chosen point of the waiting and not after a stretch of
 * real time.
 */
#include "dbman_fixture.h"

#include <algorithm>
#include <filesystem>

#include "sqlite_cli.h"

namespace testing_support {

namespace fs = std::filesystem;

std::string sqliteLibraryPath() {
    for (const char* candidate :
         {"/usr/lib/x86_64-linux-gnu/libsqlite3.so.0", "/usr/lib/aarch64-linux-gnu/libsqlite3.so.0",
          "/usr/lib/arm-linux-gnueabihf/libsqlite3.so.0", "/usr/lib/libsqlite3.so.0"}) {
        if (fs::exists(candidate)) return candidate;
    }
    return "/usr/lib/x86_64-linux-gnu/libsqlite3.so.0";
}

size_t countOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // The search resumes one character on, so overlapping finds count: "aa" occurs twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

void LockReleasingClock::sleepMs(long milliseconds) {
    FakeClock::sleepMs(milliseconds);
    if (milliseconds >= fromMs_) lock_.release();
}

void LockLastingClock::sleepMs(long milliseconds) {
    FakeClock::sleepMs(milliseconds);
    pauses_.push_back(milliseconds);
    // With holdMs 100 and pauses of 40 ms, the third pause brings the total to 120 and releases
    // the lock.
    if (totalSleptMs() >= holdMs_) lock_.release();
}

long LockLastingClock::longestPauseMs() const {
    // max_element returns the end iterator for an empty range, which must not be dereferenced.
    return pauses_.empty() ? 0 : *std::max_element(pauses_.begin(), pauses_.end());
}

namespace {

std::string madeDb(const TempDir& dir) {
    const std::string path = dir.file("kestrova.db");
    makeSchemaDb(path);
    return path;
}

std::string madeLogDir(const TempDir& dir) {
    fs::create_directories(dir.file("log"));
    return dir.file("log/");
}

}  // namespace

// Members are initialised in the order the class declares them: the directory first, then the file
// and the log directory in it, then the layer that is given them.
DBManTest::DBManTest()
    : dbPath(madeDb(dir)), logDir(madeLogDir(dir)), dbman(sqliteLibraryPath(), logDir) {
    dbman.setLogLevel(tools::LEVEL_DEBUG);
    db = dbman.OpenDB(dbPath);
}

// The connection is closed while the layer and the directory still exist, since members are
// destroyed after this body.
DBManTest::~DBManTest() { dbman.CloseS3_DB(db); }

std::string DBManTest::shell(const std::string& sql) const { return sqliteQuery(dbPath, sql); }

std::string DBManTest::logText() const {
    std::string text;
    // Directory order is unspecified, so the texts of several days may not come in order of date.
    for (const auto& day : fs::directory_iterator(logDir)) {
        const fs::path file = day.path() / "database.log";
        if (fs::exists(file)) text += readFile(file.string());
    }
    return text;
}

namespace {

const std::pair<const char*, const char*> kCollectedTimes[] = {
    {"d_GR", "DT"}, {"d_AUTOREAD", "DT"}, {"d_Jurnal", "dt"}, {"d_multim", "dt"}};

}  // namespace

std::vector<std::string> oldTimeIndexNames() {
    std::vector<std::string> names;
    for (const auto& [table, time] : kCollectedTimes) names.push_back(std::string(table) + "_" + time);
    return names;
}

// Must build the same names as oldTimeIndexNames(); the first statement is "create index d_GR_DT
// on d_GR (DT);".
std::string createOldTimeIndexes() {
    std::string sql;
    for (const auto& [table, time] : kCollectedTimes)
        sql += std::string("create index ") + table + "_" + time + " on " + table + " (" + time + ");";
    return sql;
}

}  // namespace testing_support
