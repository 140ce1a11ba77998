#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dbman.h"
#include "sqlite_lock.h"
#include "temp_root.h"

namespace testing_support {

// The SQLite library of the machine, as a configuration would name it.
std::string sqliteLibraryPath();

// How often needle occurs in text.
size_t countOf(const std::string& text, const std::string& needle);

// A fake clock that ends another process's lock at the first pause of the
// code under test of at least fromMs: the code meets the lock exactly once
// and finds it gone when it retries, however busy the machine is. By default
// the first of the layer's own pauses, after SQLite has waited the lock out
// for its brief second; 1 ends it within that second.
class LockReleasingClock : public FakeClock {
public:
    LockReleasingClock(long start, ShellLock& lock, long fromMs = 1000)
        : FakeClock(start), lock_(lock), fromMs_(fromMs) {}
    void sleepMs(long milliseconds) override;

private:
    ShellLock& lock_;
    long fromMs_;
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

}  // namespace testing_support
