// Prints how long the upward readers take on fixture data bases with the
// indexes of db/schema.sql: getGr for one day of 64 meters over a month of
// profile, and getJournal on 100,000 events.
//   dbman_readers_bench [path of libsqlite3.so.0]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "bench_db.h"
#include "dbman.h"
#include "fixture_db.h"

namespace {

constexpr int kMeters = 64;
constexpr int kDays = 30;
constexpr int kEvents = 100000;
constexpr int kRounds = 20;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Mean milliseconds of one call of work over kRounds rounds, after one warm-up.
double meanMs(const std::function<void()>& work) {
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

}  // namespace

int main(int argc, char** argv) {
    const std::string library = benchdb::libraryPath(argc, argv);
    setenv("TZ", "MSK-3", 1);
    tzset();
    char pattern[] = "/tmp/kestrova-readersbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;

    fixture::Options month;
    month.days = kDays;
    month.plainMeters = kMeters;
    month.plainEvents = kEvents;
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

        auto journal = [&](sqlite3* connection) {
            return meanMs([&] {
                found += dbman.getJournal(1, connection).valueOr({}).size();
            });
        };
        std::printf("getJournal (newest 300), %d events over %d meters: %.2f ms\n", kEvents, kMeters, journal(db));
        std::printf("getJournal (newest 300), %d events of one meter: %.2f ms\n", kEvents, journal(single));
        const double count = meanMs([&] { found += dbman.getCountJournal(1, single).valueOr(0); });
        std::printf("getCountJournal, %d events of one meter: %.2f ms\n", kEvents, count);
        if (found == 0) std::printf("(no rows were found)\n");

        dbman.CloseS3_DB(db);
        dbman.CloseS3_DB(single);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        status = 1;
    }
    std::filesystem::remove_all(dir);
    return status;
}
