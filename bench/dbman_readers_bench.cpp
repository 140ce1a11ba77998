// Prints how long the upward readers take on fixture data bases with the
// indexes of db/schema.sql: getGr for one day of 64 meters over a month of
// profile, getJournal on 100,000 events, and each reader of the newest
// values per call with a day and with a year of half-hour profile of 64
// meters that record 2 of their 4 channels; the current readings reader also
// in a fresh process.
//   dbman_readers_bench [path of libsqlite3.so.0]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "bench_db.h"
#include "dbman.h"
#include "fixture_db.h"

namespace {

// Every fixture but the one-meter file numbers its meters 1 to kMeters, and the loops below walk
// the same range, so the per-meter and per-call figures divide by this constant.
constexpr int kMeters = 64;
constexpr int kDays = 30;
constexpr int kEvents = 100000;
constexpr int kRounds = 20;
// Passed as the notAfter limit: no row's time can exceed the largest long, so the limit excludes
// nothing.
constexpr long kNothingHeldBack = std::numeric_limits<long>::max();

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Mean milliseconds of one call of work over kRounds rounds, after one warm-up.
double meanMs(const std::function<void()>& work) {
    // This call stays outside the timed span, so one-off costs such as first page reads do not
    // enter the mean. Work that adds to a counter therefore adds kRounds + 1 times.
    work();
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) work();
    return secondsSince(start) * 1000 / kRounds;
}

std::string makeDb(const std::string& dir, const char* name, const fixture::Options& options) {
    const std::string path = dir + "/" + name;
    const auto start = Clock::now();
    fixture::makeDb(path, options, KESTROVA_SOURCE_DIR "/db/schema.sql");
    std::printf("fixture %s: %d meters, %d days, %d events, made in %.1f s\n", name, options.plainMeters,
                options.days, options.plainEvents, secondsSince(start));
    return path;
}

// ---- the newest values ------------------------------------------------------------------

constexpr long kHistoryStart = 1672520400;  // 1 January 2023 00:00 in MSK-3
// The fill SQL in makeNewestDb spells the channels 1 and 3 out itself, so a change here has to be
// made there too.
constexpr int kRecordedChannels[] = {1, 3};
// Has to stay outside the recorded channels: the readers are timed on it for a search that finds
// no row.
constexpr int kEmptyChannel = 2;

// 64 meters (idSchet = feeder) that record channels 1 and 3 of 4 for days:
// a half-hour profile, a day-begin reading a day, the current readings, three
// events a day and a month of instantaneous values at most.
std::string makeNewestDb(const std::string& dir, const char* name, int days) {
    const std::string path = dir + "/" + name;
    if (!benchdb::makeSchemaDb(path)) throw std::runtime_error("cannot make " + path);
    const std::string meters = "m(f) AS (SELECT 1 UNION ALL SELECT f + 1 FROM m WHERE f < " +
                               std::to_string(kMeters) + ")";
    const std::string channels = "c(d) AS (SELECT 1 UNION ALL SELECT 3)";
    // Builds a recursive table counting from 0 to last inclusive, so callers pass a count less
    // one: upTo("n", 47) gives 48 rows.
    auto upTo = [](const char* name, long last) {
        return std::string(name) + "(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM " + name + " WHERE x < " +
               std::to_string(last) + ")";
    };
    // Half-hours per meter and channel: 365 days give 17,520, which over 64 meters and 2 channels
    // makes 2,242,560 profile rows.
    const long intervals = days * 48L;
    // The end is exclusive. The last half-hour starts at end - 1800, and the current readings and
    // the newest instantaneous values carry that same time.
    const long end = kHistoryStart + days * 86400L;
    const std::string start = std::to_string(kHistoryStart);
    // One transaction spans all the inserts, so SQLite does not commit after each statement. In
    // d_AUTOREAD, tp 0 marks the day-begin readings and tp 1 the current ones. Events fall at
    // 00:10, 08:10 and 16:10, since x steps by 28,800 s from an offset of 600 s. Instantaneous
    // values count back from the end, 48 per meter for one day and 31 * 48 = 1,488 for a year.
    const std::string sql =
        "BEGIN;"
        "WITH RECURSIVE " + meters + " INSERT INTO t_Schet (idSchet, idFiders, idTypeSchet, Serial, NP) "
        "SELECT f, f, 3, 300000 + f, printf('%03d', f) FROM m;"
        "WITH RECURSIVE " + meters + ", " + channels + ", " + upTo("n", intervals - 1) +
        " INSERT INTO d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) SELECT f, " + start +
        " + x * 1800, x % 48 + 1, 0.5, 100, 1.5, d FROM m, n, c ORDER BY f, x, d;"
        "WITH RECURSIVE " + meters + ", " + channels + ", " + upTo("n", days - 1) +
        " INSERT INTO d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) SELECT f, " + start +
        " + x * 86400, d, x, 0, 0, 0, 0 FROM m, n, c ORDER BY f, x, d;"
        "WITH RECURSIVE " + meters + ", " + channels + " INSERT INTO d_AUTOREAD "
        "(idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) SELECT f, " + std::to_string(end - 1800) +
        ", d, 1000, 0, 0, 0, 1 FROM m, c;"
        "WITH RECURSIVE " + meters + ", " + upTo("n", days * 3L - 1) +
        " INSERT INTO d_Jurnal (idFiders, dt, IDSOB) SELECT f, " + start +
        " + x * 28800 + 600, 1 + x % 3 FROM m, n ORDER BY f, x;"
        "WITH RECURSIVE " + meters + ", " + upTo("n", std::min(days, 31) * 48L - 1) +
        " INSERT INTO d_multim (idFiders, dt, FREQ) SELECT f, " + std::to_string(end) +
        " - (x + 1) * 1800, 50 FROM m, n ORDER BY f, x;"
        "COMMIT;";
    const auto began = Clock::now();
    if (!benchdb::runShellSql(dir, path, sql)) throw std::runtime_error("cannot fill " + path);
    std::printf("fixture %s: %d meters recording channels 1 and 3 of 4, %d days of half-hour profile, made in "
                "%.1f s\n",
                name, kMeters, days, secondsSince(began));
    return path;
}

// Mean milliseconds of one call of each newest reader over the 64 meters.
void timeNewestReaders(tools::DBMan& dbman, sqlite3* db, int days, long& found) {
    // Repeats makeNewestDb's reckoning, so days has to be the number the file was filled with;
    // otherwise the limit and the last day would miss the end of the data.
    const long end = kHistoryStart + days * 86400L;
    // The trusted date at the history's end: nothing of it is held back.
    const long notAfter = end + 3600;
    // The name is more than a label: the loop below picks the readers for the class 1 sum by how
    // it begins.
    struct Reader {
        const char* name;
        std::function<void(int meter)> call;
    };
    // An output argument the readers require; its value is not used here.
    long dt = 0;
    // Each call adds what it found to the shared counter. A failed read falls back to a value that
    // counts as nothing, so it does not stop the run and shows only as a lower count.
    const Reader readers[] = {
        {"GetLast30Autoread, a channel with profile",
         [&](int meter) {
             found += dbman.GetLast30Autoread(meter, kRecordedChannels[0], notAfter, db, &dt).valueOr(-1) > 0;
         }},
        {"GetLast30Autoread, a channel with no profile",
         [&](int meter) { found += dbman.GetLast30Autoread(meter, kEmptyChannel, notAfter, db, &dt).valueOr(-1) > 0; }},
        {"GetCurrentWithZN, a channel with readings",
         [&](int meter) {
             // Two layers are undone here: valueOr turns a failed read into an empty optional, and
             // has_value then tells a reading from none.
             found += dbman.GetCurrentWithZN(meter, kRecordedChannels[0], notAfter, db, &dt)
                          .valueOr(std::nullopt)
                          .has_value();
         }},
        {"GetCurrentWithZN, a channel with no readings",
         [&](int meter) {
             found +=
                 dbman.GetCurrentWithZN(meter, kEmptyChannel, notAfter, db, &dt).valueOr(std::nullopt).has_value();
         }},
        {"getCurrentAutoreadCount",
         [&](int meter) { found += dbman.getCurrentAutoreadCount(meter, notAfter, db).valueOr({}).size(); }},
        {"getLastAutoreadCount, 13 periods",
         [&](int meter) { found += dbman.getLastAutoreadCount(meter, 4 * 13, notAfter, db).valueOr({}).size(); }},
        {"getLastMultim",
         [&](int meter) { found += dbman.getLastMultim(meter, notAfter, db).valueOr(std::nullopt).has_value(); }},
        {"getJournal, the newest 300 events",
         [&](int meter) { found += dbman.getJournal(meter, notAfter, db).valueOr({}).size(); }},
        {"GetDayBegin of the last day, a channel with no readings",
         [&](int meter) { found += dbman.GetDayBegin(meter, kEmptyChannel, end - 86400, db).valueOr(-1) > 0; }},
    };
    double classOne = 0;
    for (const Reader& reader : readers) {
        // meanMs times a sweep over all the meters, so its result is divided by kMeters to give
        // one call.
        const double ms = meanMs([&] {
                              for (int meter = 1; meter <= kMeters; ++meter) reader.call(meter);
                          }) /
                          kMeters;
        // A meter has two channels with profile and two without, so each of the two
        // GetLast30Autoread readers counts twice. At 0.1 ms and 0.3 ms a meter costs 0.8 ms, and
        // 100 meters 80 ms. A reader renamed so that it no longer begins this way would drop out
        // of the sum.
        if (std::string(reader.name).rfind("GetLast30Autoread", 0) == 0) classOne += 2 * ms;
        std::printf("  %-58s %8.3f ms per call\n", reader.name, ms);
    }
    std::printf("  a user-class-1 interrogation of 100 such meters (4 channels each): %.1f ms\n", classOne * 100);
}

// The current readings reader in a process that did nothing before, its heap
// as small as a station's: a reader taking memory and giving it back at every
// call pays for it here, where the fixtures have left this process's heap large.
constexpr const char* kFreshProcess = "--fresh-process";
// Four channels per meter make 100 meter turns: meters 1 to 64, then 1 to 36 again.
constexpr int kFreshCalls = 400;

// Runs in the child process and returns its exit status. Unlike meanMs it has no warm-up, so the
// first call's cost is part of the mean; opening the file is not.
int timeInFreshProcess(const std::string& path, const std::string& library) {
    tools::DBMan dbman(library, "");
    sqlite3* db = dbman.OpenDB(path);
    if (!db) return 1;
    long found = 0;
    long dt = 0;
    const auto start = Clock::now();
    for (int call = 0; call < kFreshCalls; ++call)
        found += dbman.GetCurrentWithZN(call / 4 % kMeters + 1, call % 4 + 1, kNothingHeldBack, db, &dt)
                     .valueOr(std::nullopt)
                     .has_value();
    std::printf("  GetCurrentWithZN in a fresh process, %d calls on channels 1 to 4: %.3f ms per call (%ld found)\n",
                kFreshCalls, secondsSince(start) * 1000 / kFreshCalls, found);
    dbman.CloseS3_DB(db);
    return 0;
}

void runFreshProcess(const std::string& path, const std::string& library) {
    // The child writes to the same output, so lines still buffered here would otherwise appear
    // after its own when output goes to a file or pipe.
    std::fflush(stdout);
    // The link names the running executable whatever argv[0] or the working directory is.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string command = "'" + self + "' " + kFreshProcess + " '" + path + "' '" + library + "'";
    // Non-zero covers both a child that returned an error and a command that could not be started.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the fresh process failed: " + command);
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before anything is set up: the child makes no scratch directory and removes none, as
    // the files it reads belong to its parent.
    if (argc == 4 && std::string(argv[1]) == kFreshProcess) return timeInFreshProcess(argv[2], argv[3]);
    const std::string library = benchdb::libraryPath(argc, argv);
    // POSIX counts offsets westward, so MSK-3 is three hours ahead of UTC. It has to be set before
    // any local midnight is worked out, and child processes inherit it.
    setenv("TZ", "MSK-3", 1);
    tzset();
    char pattern[] = "/tmp/kestrova-readersbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;

    fixture::Options month;
    month.days = kDays;
    month.plainMeters = kMeters;
    month.plainEvents = kEvents;
    // Copied once the month's fields are set, so all 100,000 events go to a single meter.
    fixture::Options oneMeter = month;
    oneMeter.plainMeters = 1;

    int status = 0;
    try {
        const std::string monthDb = makeDb(dir, "month.db", month);
        const std::string oneMeterDb = makeDb(dir, "one-meter.db", oneMeter);
        tools::DBMan dbman(library, "");
        sqlite3* db = dbman.OpenDB(monthDb);
        sqlite3* single = dbman.OpenDB(oneMeterDb);
        if (!db || !single) throw std::runtime_error("cannot open the fixtures with " + library);

        const long day = fixture::localMidnight({2023, 1, 15});
        long found = 0;
        const double oneChannel = meanMs([&] {
            for (int meter = 1; meter <= kMeters; ++meter)
                found += dbman.getGr(meter, 1, day, db).valueOr(std::nullopt).has_value();
        });
        const double fourChannels = meanMs([&] {
            for (int meter = 1; meter <= kMeters; ++meter)
                for (int dr = 1; dr <= 4; ++dr)
                    found += dbman.getGr(meter, dr, day, db).valueOr(std::nullopt).has_value();
        });
        std::printf("getGr, one day of %d meters, channel 1: %.2f ms (%.3f ms per meter)\n", kMeters, oneChannel,
                    oneChannel / kMeters);
        std::printf("getGr, one day of %d meters, 4 channels: %.2f ms (%.3f ms per call)\n", kMeters, fourChannels,
                    fourChannels / (kMeters * 4));

        // Meter and limit are the same for both connections, so the two printed times differ by
        // the file alone.
        auto journal = [&](sqlite3* connection) {
            return meanMs([&] {
                found += dbman.getJournal(1, kNothingHeldBack, connection).valueOr({}).size();
            });
        };
        std::printf("getJournal (newest 300), %d events over %d meters: %.2f ms\n", kEvents, kMeters, journal(db));
        std::printf("getJournal (newest 300), %d events of one meter: %.2f ms\n", kEvents, journal(single));
        const double count = meanMs([&] { found += dbman.getCountJournal(1, kNothingHeldBack, single).valueOr(0); });
        std::printf("getCountJournal, %d events of one meter: %.2f ms\n", kEvents, count);

        // The year again as a file made before the channel keys has it,
        // until the polling supervisor's start adds them.
        const struct {
            const char* name;
            int days;
            bool channelKeys;
        } histories[] = {{"newest-day.db", 1, true}, {"newest-year.db", 365, true}, {"newest-year.db", 365, false}};
        // Lives outside the loop because the third history makes no file: it drops the keys from
        // the year file left by the second. That entry must therefore stay directly after the one
        // it alters.
        std::string path;
        for (const auto& history : histories) {
            if (history.channelKeys) path = makeNewestDb(dir, history.name, history.days);
            else if (!benchdb::runShellSql(dir, path,
                                           fixture::earlierProfileKeys(false) + "DROP INDEX d_AUTOREAD_channel;"))
                throw std::runtime_error("cannot drop the channel keys of " + path);
            sqlite3* newest = dbman.OpenDB(path);
            if (!newest) throw std::runtime_error("cannot open " + path);
            std::printf("the newest readers, %d day(s) kept%s:\n", history.days,
                        history.channelKeys ? "" : ", a file without the channel keys");
            timeNewestReaders(dbman, newest, history.days, found);
            runFreshProcess(path, library);
            // Comes after the timings, which have to see the file while it still lacks the keys.
            if (!history.channelKeys) {
                // What the polling supervisor's start does once to such a file.
                const auto began = Clock::now();
                dbman.addChannelIndexes(newest, "next try later");
                std::printf("  the channel keys added to it in %.1f s\n", secondsSince(began));
            }
            // Closed before the next turn, which may change this same file through the shell.
            dbman.CloseS3_DB(newest);
        }
        // Warns that the times above are those of searches that came back empty.
        if (found == 0) std::printf("(no rows were found)\n");

        dbman.CloseS3_DB(db);
        dbman.CloseS3_DB(single);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        status = 1;
    }
    // Reached after a caught failure as well, so the scratch files go either way and status still
    // reports the error.
    std::filesystem::remove_all(dir);
    return status;
}
