// Time of the collected-data pages on a year of 30-minute profiles for 64
// meters: a 10-day table and a 31-day graph of one meter, as the web server
// makes them for one request, and the table while another process (the
// sqlite3 shell) holds the data base for a writer.
//   stored_data_bench [SQLITE_LIBRARY]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_db.h"
#include "figures.h"
#include "fixture_db.h"
#include "http/loginstate.h"
#include "http/server.h"
#include "pagefamilies.h"
#include "sqlite_lock.h"
#include "templates/replacement.h"

namespace {

const int kRuns = 5;

const int kLockedRuns = 3;

double onePageMilliseconds(const RequestParams& params, size_t& bytes) {
    LoginState login;
    registerPageFamilies();
    Replacement page(login);
    page.setParam(params);
    auto begin = std::chrono::steady_clock::now();
    bytes = page.replace("show_dataFromSchet").size();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

double pageMilliseconds(const RequestParams& params, size_t& bytes) {
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) runs.push_back(onePageMilliseconds(params, bytes));
    return benchfigures::median(runs);
}

// The page asked just after another process took the lock of lockSql, which
// it lets go after holdMilliseconds.
double lockedPageMilliseconds(const RequestParams& params, const char* lockSql, int holdMilliseconds,
                              size_t& bytes) {
    std::vector<double> runs;
    for (int i = 0; i < kLockedRuns; ++i) {
        testing_support::ShellLock lock(Server::pathtodb, lockSql);
        std::thread writer([&lock, holdMilliseconds] {
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMilliseconds));
            lock.release();
        });
        runs.push_back(onePageMilliseconds(params, bytes));
        writer.join();
    }
    return benchfigures::median(runs);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("TZ", "MSK-3", 1);
    std::string dir = std::filesystem::temp_directory_path() / ("stored_data_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/var/sd/log");
    setenv("KESTROVA_ROOT", dir.c_str(), 1);
    Server::pathtodb = dir + "/year.db";
    Server::pathtos3so = benchdb::libraryPath(argc, argv);
    fixture::makeDb(Server::pathtodb, fixture::Options{.plainMeters = 64}, KESTROVA_SOURCE_DIR "/db/schema.sql");

    const RequestParams table = {{"nameTable", "d_GR"},       {"idSchet", "33"},       {"Dr", "all"},
                                 {"start_date", "2023-06-05"}, {"end_date", "2023-06-15"}};
    RequestParams graph = {{"nameTable", "d_GR"},          {"idSchet", "33"},         {"Dr", "1"},
                           {"start_date", "2023-06-01"}, {"end_date", "2023-07-01"}, {"show", "graph"}};
    size_t bytes = 0;
    double tableTime = pageMilliseconds(table, bytes);
    std::printf("10-day table of one meter (d_GR, all directions): %.1f ms, %zu bytes\n", tableTime, bytes);
    double graphTime = pageMilliseconds(graph, bytes);
    std::printf("31-day graph data of one meter (d_GR, one direction): %.1f ms, %zu bytes\n", graphTime, bytes);
    // A writer inside its transaction holds the reserved lock; while it
    // commits it holds the exclusive one, and readers wait.
    const struct {
        const char* lockSql;
        const char* name;
        int holdMilliseconds;
        bool blocksReaders;
    } writers[] = {{"BEGIN IMMEDIATE;", "a writer's open transaction (reserved lock)", 1000, false},
                   {"BEGIN EXCLUSIVE;", "an exclusive lock", 200, true},
                   {"BEGIN EXCLUSIVE;", "an exclusive lock", 1000, true},
                   {"BEGIN EXCLUSIVE;", "an exclusive lock", 1200, true},
                   {"BEGIN EXCLUSIVE;", "an exclusive lock", 1500, true},
                   {"BEGIN EXCLUSIVE;", "an exclusive lock", 2000, true}};
    for (const auto& writer : writers) {
        double lockedTime = lockedPageMilliseconds(table, writer.lockSql, writer.holdMilliseconds, bytes);
        std::printf("10-day table while another process holds %s for %d ms: %.1f ms, %zu bytes", writer.name,
                    writer.holdMilliseconds, lockedTime, bytes);
        if (writer.blocksReaders) std::printf(" (%.1f ms past the lock)", lockedTime - writer.holdMilliseconds);
        std::printf("\n");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
