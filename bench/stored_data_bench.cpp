// Time of the collected-data pages on a year of 30-minute profiles for 64
// meters: a 10-day table and a 31-day graph of one meter, as the web server
// makes them for one request.
//   stored_data_bench [SQLITE_LIBRARY]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_db.h"
#include "figures.h"
#include "fixture_db.h"
#include "loginstate.h"
#include "replacement.h"
#include "server.h"

namespace {

const int kRuns = 5;

double pageMilliseconds(const RequestParams& params, size_t& bytes) {
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) {
        LoginState login;
        Replacement page(login);
        page.setParam(params);
        auto begin = std::chrono::steady_clock::now();
        bytes = page.replace("show_dataFromSchet").size();
        runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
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
    std::filesystem::remove_all(dir);
    return 0;
}
