// Storing a first poll's load profile through the data-base layer against
// plain prepared inserts in one transaction; what d_GR's keys cost the
// writers on a million rows (a poll of 16 meters, a new meter's first poll
// and the clean-up), and the size of a file holding a year of 64 meters, side
// by side: as the schema makes the file (d_GR keyed once, by channel), as
// files were made before the channel keys (d_GR keyed by time alone), and as
// they were made with them (keyed by time plus the channel index), with the
// ratios of the first against the second.
// Usage: dbman_bench [absolute path of libsqlite3.so.0]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "bench_db.h"
#include "figures.h"
#include "clock/takeupdate.h"
#include "clock/trusteddate.h"
#include "dbman.h"
#include "fixture_db.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDays = 60;
constexpr int kIntervals = 48;
constexpr int kChannels = 4;
constexpr int kRounds = 21;
constexpr long kClearRows = 1000000;
constexpr int kPollFeeders = 16;
constexpr int kPollIntervals = 2;

std::list<DGR> firstPollProfile(int feeder = 1, long to = 1700000000) {
    std::list<DGR> rows;
    const long from = to - kDays * 86400L;
    for (int slot = 0; slot < kDays * kIntervals; ++slot) {
        for (int channel = 1; channel <= kChannels; ++channel) {
            DGR& row = rows.emplace_back();
            row.idFiders = feeder;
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

// A poll's profile of each of the feeders 0 to 15: kPollIntervals from t on, every channel.
std::vector<std::list<DGR>> pollOfMeters(long t) {
    std::vector<std::list<DGR>> lists(kPollFeeders);
    for (int feeder = 0; feeder < kPollFeeders; ++feeder) {
        for (int interval = 0; interval < kPollIntervals; ++interval) {
            for (int channel = 1; channel <= kChannels; ++channel) {
                DGR& row = lists[feeder].emplace_back();
                row.idFiders = feeder;
                row.DT = static_cast<int32_t>(t + interval * 1800L);
                row.Ind = 1;
                row.Dr = channel;
                row.VAL = 0.5f;
                row.rcode = 100;
            }
        }
    }
    return lists;
}

// How the file's profile and readings are keyed: SQL run on a file made
// from the schema before its rows.
struct Layout {
    const char* name;
    std::string change;
};
const Layout kLayouts[] = {
    {"as the schema makes it", ""},
    {"keyed by time, no channel keys", fixture::earlierProfileKeys(false) + "DROP INDEX d_AUTOREAD_channel;"},
    {"keyed by time + channel keys", fixture::earlierProfileKeys(true)},
};
constexpr size_t kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];

// A file of the million rows in one of the layouts.
struct Filled {
    const Layout* layout;
    std::string path;
    sqlite3* db = nullptr;
    std::vector<double> polls, firstPolls;
};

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
    std::vector<Filled> files;
    for (size_t l = 0; l < kLayoutCount; ++l) {
        const Layout& layout = kLayouts[l];
        files.push_back({&layout, l == 0 ? scratch.path() : dir + "/layout" + std::to_string(l) + ".db", nullptr,
                         {}, {}});
        if (l > 0 && (!benchdb::makeSchemaDb(files.back().path) ||
                      !benchdb::runShellSql(dir, files.back().path, layout.change))) {
            std::fprintf(stderr, "cannot make the file %s\n", layout.name);
            return 1;
        }
    }
    for (Filled& file : files) {
        if (!benchdb::runShellSql(dir, file.path, fill)) {
            std::fprintf(stderr, "cannot fill the profile table\n");
            return 1;
        }
        file.db = file.path == scratch.path() ? db : dbman.OpenDB(file.path);
        if (!file.db) return 1;
    }
    // The writers' stores, alternately into each file so that both see the
    // same load: a poll of 16 meters after the rows, and a new meter's
    // first poll, taken out again.
    const long newMeter = kPollFeeders + 1;
    std::list<DGR> newMeterRows = firstPollProfile(static_cast<int>(newMeter), now);
    const std::string newMeterGone = "delete from d_GR where idFiders = " + std::to_string(newMeter) + ";";
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::list<DGR>> poll = pollOfMeters(now + 86400 + round * kPollIntervals * 1800L);
        for (Filled& file : files) {
            std::vector<std::list<DGR>> lists = poll;
            double began = cpuSeconds();
            bool stored = true;
            for (std::list<DGR>& list : lists) stored = dbman.AddDGR(&list, file.db) == 1 && stored;
            file.polls.push_back(cpuSeconds() - began);
            began = cpuSeconds();
            stored = dbman.AddDGR(&newMeterRows, file.db) == 1 && stored;
            file.firstPolls.push_back(cpuSeconds() - began);
            if (!stored || dbman.ExecQry(newMeterGone.c_str(), file.db) != 0) {
                std::fprintf(stderr, "a store failed: %s\n", tools::DBMan::status.c_str());
                return 1;
            }
        }
    }
    std::printf("on %ld rows, CPU, median of %d rounds:\n", kClearRows, kRounds);
    for (const Filled& file : files)
        std::printf("  %-32s a poll of %d meters (%d intervals x %d channels each) %6.2f ms, a new meter's first "
                    "poll (%zu rows) %6.1f ms\n",
                    file.layout->name, kPollFeeders, kPollIntervals, kChannels,
                    benchfigures::median(file.polls) * 1000, newMeterRows.size(),
                    benchfigures::median(file.firstPolls) * 1000);
    std::printf("  a new meter's first poll, %s / %s: %.2f\n", kLayouts[0].name, kLayouts[1].name,
                benchfigures::median(files[0].firstPolls) / benchfigures::median(files[1].firstPolls));
    const std::string pollsGone = "delete from d_GR where DT > " + std::to_string(now) + ";";
    for (Filled& file : files) {
        if (dbman.ExecQry(pollsGone.c_str(), file.db) != 0) return 1;
        // The rows reach the present: the meters that dated them are the evidence of the date.
        tools::TrustedDate date("", nullptr);
        tools::FailedReads reads(nullptr);
        tools::takeUpDate(date, dbman.readDataKept(file.db), reads, "");
        const auto start = Clock::now();
        dbman.clearOldData(file.db, date);
        const double clearing = seconds(start);
        const int left = dbman.getInt(file.db, "select count(*) from d_GR;").valueOr(-1);
        std::printf("clearOldData, %s: %ld rows, %ld deleted, %.1f ms\n", file.layout->name, kClearRows,
                    kClearRows - left, clearing * 1000);
        if (file.db != db) dbman.CloseS3_DB(file.db);
    }

    // A year of 64 meters' half-hour profile on 4 channels, stored as polls
    // bring it, a day of each meter in turn.
    const std::string year =
        "with recursive d(x) as (select 0 union all select x + 1 from d where x < 364), "
        "m(y) as (select 1 union all select y + 1 from m where y < 64), "
        "s(z) as (select 0 union all select z + 1 from s where z < 47), "
        "c(w) as (select 1 union all select w + 1 from c where w < 4) "
        "insert into d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) select y, " + std::to_string(first) +
        " + x * 86400 + z * 1800, z + 1, 0.0123 * ((x * 48 + z) % 500), 100, 1000.0 + (x * 48 + z) * 0.5, w "
        "from d, m, s, c order by x, y, z, w;";
    double sizes[kLayoutCount];
    for (size_t l = 0; l < kLayoutCount; ++l) {
        const std::string path = dir + "/year.db";
        std::filesystem::remove(path);
        if (!benchdb::makeSchemaDb(path) || !benchdb::runShellSql(dir, path, kLayouts[l].change + year)) {
            std::fprintf(stderr, "cannot fill a year of profile\n");
            return 1;
        }
        sizes[l] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
        std::printf("a year of 64 meters' profile, 4 channels (%d rows), %s: %.1f MB\n", 365 * 64 * 48 * 4,
                    kLayouts[l].name, sizes[l]);
    }
    std::printf("  the year's file, %s / %s: %.2f\n", kLayouts[0].name, kLayouts[1].name, sizes[0] / sizes[1]);
    return 0;
}
