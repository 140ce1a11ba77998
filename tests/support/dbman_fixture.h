#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dbman.h"
#include "temp_root.h"

namespace testing_support {

// The SQLite library of the machine, as a configuration would name it.
std::string sqliteLibraryPath();

// How often needle occurs in text.
size_t countOf(const std::string& text, const std::string& needle);

// A clock for waits on a lock that another process gives up in real time:
// each pause advances the clock by its full length but takes only a
// fraction of it, so retries of seconds take a tenth of a second or so.
class ShortenedClock : public tools::Clock {
public:
    explicit ShortenedClock(long start, long divisor = 30);
    ~ShortenedClock() override;
    long now() override { return nowMs_ / 1000; }
    void sleepMs(long milliseconds) override;
    long totalSleptMs() const { return slept_; }

private:
    long nowMs_;
    long divisor_;
    long slept_ = 0;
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
