#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbman.h"
#include "sqlite_lock.h"
#include "temp_root.h"

namespace testing_support {

// The SQLite library of the machine, as a configuration would name it.
std::string sqliteLibraryPath();

// How often needle occurs in text.
size_t countOf(const std::string& text, const std::string& needle);

// The value of a read that must have been done: a failed one fails the test.
template <class T>
T readValue(tools::Read<T> read) {
    if (read) return std::move(*read);
    ADD_FAILURE() << "the read failed: " << tools::DBMan::status;
    return T{};
}
// The same, owned as a check takes it: null for none.
template <class T>
std::unique_ptr<T> readOwned(tools::Read<T> read) {
    return std::make_unique<T>(readValue(std::move(read)));
}
template <class T>
std::unique_ptr<T> readOwned(tools::Read<std::optional<T>> read) {
    std::optional<T> value = readValue(std::move(read));
    return value ? std::make_unique<T>(std::move(*value)) : nullptr;
}

// A fake clock that ends another process's lock at the first pause of the
// code under test of at least fromMs: the code meets the lock exactly once
// and finds it gone when it retries, however busy the machine is. 1 ends it
// at the first step SQLite waits.
class LockReleasingClock : public FakeClock {
public:
    LockReleasingClock(long start, ShellLock& lock, long fromMs)
        : FakeClock(start), lock_(lock), fromMs_(fromMs) {}
    void sleepMs(long milliseconds) override;

private:
    ShellLock& lock_;
    long fromMs_;
};

// A fake clock on which another process's lock lasts holdMs: it is ended once
// the code under test has slept that long in all. Every pause is kept, so
// that a test can tell how the code waited.
class LockLastingClock : public FakeClock {
public:
    LockLastingClock(long start, ShellLock& lock, long holdMs) : FakeClock(start), lock_(lock), holdMs_(holdMs) {}
    void sleepMs(long milliseconds) override;
    const std::vector<long>& pauses() const { return pauses_; }
    long longestPauseMs() const;

private:
    ShellLock& lock_;
    long holdMs_;
    std::vector<long> pauses_;
};

// A data-base file made from db/schema.sql, a data-base layer on the real
// SQLite library logging below a directory of its own, and an open connection.
class DBManTest : public ::testing::Test {
protected:
    DBManTest();
    ~DBManTest() override;

    // Runs sql through the sqlite3 shell on the file, outside the code under test.
    std::string shell(const std::string& sql) const;
    // Everything the layer wrote to its "database.log" files so far.
    std::string logText() const;

    TempDir dir;
    const std::string dbPath;
    const std::string logDir;
    tools::DBMan dbman;
    sqlite3* db = nullptr;
};

// Files made before carried an index on time alone for each collected-data
// table, named "<table>_<time column>".
std::vector<std::string> oldTimeIndexNames();
// The statements that give a file those indexes.
std::string createOldTimeIndexes();

}  // namespace testing_support
