// Storing a first poll's load profile through the data-base layer against
// plain prepared inserts in one transaction, and clearing old data from a
// million rows. Usage: dbman_bench [absolute path of libsqlite3.so.0]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "bench_db.h"
#include "figures.h"
#include "clock/takeupdate.h"
#include "clock/trusteddate.h"
#include "dbman.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDays = 60;
constexpr int kIntervals = 48;
constexpr int kChannels = 4;
constexpr int kRounds = 21;
constexpr long kClearRows = 1000000;

std::list<DGR> firstPollProfile() {
    std::list<DGR> rows;
    const long from = 1700000000 - kDays * 86400L;
    for (int slot = 0; slot < kDays * kIntervals; ++slot) {
        for (int channel = 1; channel <= kChannels; ++channel) {
            DGR& row = rows.emplace_back();
            row.idFiders = 1;
            row.DT = static_cast<int32_t>(from + slot * 1800L);
            row.Ind = slot % kIntervals + 1;
            row.Dr = channel;
            row.VAL = 0.0123456f * static_cast<float>(slot % 500);
            row.rcode = 100;
            row.VAL_POKAZ = 1000.0f + static_cast<float>(slot) * 0.5f;
        }
    }
    return rows;
}

// The same rows with one prepared statement, bound and stepped per row.
bool plainInserts(const tools::SqliteApi& api, sqlite3* db, const std::list<DGR>& rows) {
    sqlite3_stmt* statement = nullptr;
    if (api.prepare_v2(db, tools::insertDGR, -1, &statement, nullptr) != tools::sqlite::OK) return false;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    api.prepare_v2(db, "begin;", -1, &begin, nullptr);
    api.prepare_v2(db, "commit;", -1, &commit, nullptr);
    bool ok = api.step(begin) == tools::sqlite::DONE;
    for (const DGR& row : rows) {
        api.bind_int64(statement, 1, row.idFiders);
        api.bind_int64(statement, 2, row.DT);
        api.bind_int64(statement, 3, row.Ind);
        api.bind_double(statement, 4, row.VAL);
        api.bind_int64(statement, 5, row.rcode);
        api.bind_double(statement, 6, row.VAL_POKAZ);
        api.bind_int64(statement, 7, row.Dr);
        ok = api.step(statement) == tools::sqlite::DONE && ok;
        api.reset(statement);
    }
    ok = api.step(commit) == tools::sqlite::DONE && ok;
    api.finalize(statement);
    api.finalize(begin);
    api.finalize(commit);
    return ok;
}

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// CPU time of this thread: on a machine shared with other work it measures
// the store's own cost, where wall time measures the neighbours too.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Median CPU seconds of each way over kRounds rounds, each run on an emptied
// profile table; the two ways alternate so both see the same load.
bool timeBoth(tools::DBMan& dbman, sqlite3* db, const std::function<bool()> ways[2], double medians[2]) {
    std::vector<double> runs[2];
    for (int round = 0; round < kRounds; ++round) {
        for (int way = 0; way < 2; ++way) {
            dbman.ExecQry("delete from d_GR;", db);
            const double start = cpuSeconds();
            if (!ways[way]()) {
                std::fprintf(stderr, "a store failed: %s\n", tools::DBMan::status.c_str());
                return false;
            }
            runs[way].push_back(cpuSeconds() - start);
        }
    }
    for (int way = 0; way < 2; ++way) medians[way] = benchfigures::median(runs[way]);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    benchdb::ScratchDb scratch(argc, argv);
    if (!scratch.ready()) return 1;
    tools::DBMan& dbman = scratch.dbman();
    sqlite3* db = scratch.db();
    const std::string& dir = scratch.dir();
    std::list<DGR> rows = firstPollProfile();
    // The default page cache, then the polling worker's smaller one on a
    // connection of its own.
    for (int pageCacheKib : {0, tools::DBMan::kWorkerPageCacheKib}) {
        dbman.limitPageCache(pageCacheKib);
        sqlite3* connection = pageCacheKib == 0 ? db : dbman.OpenDB(scratch.path());
        const std::function<bool()> ways[2] = {[&] { return dbman.AddDGR(&rows, connection) == 1; },
                                                [&] { return plainInserts(dbman.sqlite(), connection, rows); }};
        double medians[2];
        if (!connection || !timeBoth(dbman, connection, ways, medians)) return 1;
        const double layer = medians[0];
        const double plain = medians[1];
        const double count = static_cast<double>(rows.size());
        std::printf("first poll profile: %zu rows (%d days x %d intervals x %d channels), CPU, median of %d runs, ",
                    rows.size(), kDays, kIntervals, kChannels, kRounds);
        if (pageCacheKib == 0)
            std::printf("SQLite's default page cache\n");
        else
            std::printf("page cache of %d KiB (the polling worker's)\n", pageCacheKib);
        std::printf("  AddDGR                  %8.1f ms  %10.0f rows/s\n", layer * 1000, count / layer);
        std::printf("  plain prepared inserts  %8.1f ms  %10.0f rows/s\n", plain * 1000, count / plain);
        std::printf("  AddDGR rate / plain rate: %.2f\n", plain / layer);
        if (connection != db) dbman.CloseS3_DB(connection);
    }
    dbman.limitPageCache(0);

    // A million profile rows over two years; DATABASE_DEEP keeps the last year.
    const long now = static_cast<long>(time(nullptr));
    const long first = now - 2 * 365 * 86400L;
    const std::string fill =
        "delete from d_GR; with recursive n(x) as (select 0 union all select x + 1 from n where x < " +
        std::to_string(kClearRows - 1) + ") insert into d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) " +
        "select x % 16, " + std::to_string(first) + " + (x / 16) * 1009, 1, 0.5, 100, 1.5, 1 from n;" +
        "insert into t_SysParam (ParamName, Val) values ('DATABASE_DEEP', '365');";
    if (!benchdb::runShellSql(dir, scratch.path(), fill)) {
        std::fprintf(stderr, "cannot fill the profile table\n");
        return 1;
    }
    // The rows reach the present: the meters that dated them are the evidence of the date.
    tools::TrustedDate date("", nullptr);
    tools::FailedReads reads(nullptr);
    tools::takeUpDate(date, dbman.readDataKept(db), reads, "");
    const auto start = Clock::now();
    dbman.clearOldData(db, date);
    const double clearing = seconds(start);
    const int left = dbman.getInt(db, "select count(*) from d_GR;").valueOr(-1);
    std::printf("clearOldData: %ld rows, %ld deleted, %.1f ms\n", kClearRows, kClearRows - left, clearing * 1000);
    return 0;
}
