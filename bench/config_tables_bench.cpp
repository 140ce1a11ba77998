// Time of the meter list page token ("show t_Schet") with 64 meters: one
// data-base open, the list query and three look-ups per meter.
//   config_tables_bench [SQLITE_LIBRARY]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_db.h"
#include "fixture_db.h"
#include "http/loginstate.h"
#include "http/server.h"
#include "pagefamilies.h"
#include "templates/replacement.h"

namespace {

using Clock = std::chrono::steady_clock;
const int kMeters = 64;
const int kRounds = 200;

}  // namespace

int main(int argc, char** argv) {
    setenv("TZ", "MSK-3", 1);
    char pattern[] = "/tmp/kestrova-configbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    // The page generator's log lands below the scratch root.
    setenv("KESTROVA_ROOT", dir.c_str(), 1);
    std::filesystem::create_directories(dir + "/var/sd/log");

    fixture::Options options;
    options.plainMeters = kMeters;
    options.days = 1;
    Server::pathtodb = dir + "/meters.db";
    Server::pathtos3so = benchdb::libraryPath(argc, argv);
    Server::pathtoLogdir = dir + "/var/sd/log/";
    fixture::makeDb(Server::pathtodb, options, KESTROVA_SOURCE_DIR "/db/schema.sql");

    LoginState writer;
    writer.passOk = true;
    writer.valueAccess = 0;
    registerPageFamilies();
    Replacement page(writer);
    std::size_t bytes = page.replace("show t_Schet").size();
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) bytes = page.replace("show t_Schet").size();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRounds;
    std::printf("meter list of %d meters: %.2f ms per page token, %zu bytes\n", kMeters, ms, bytes);
    std::filesystem::remove_all(dir);
    return 0;
}
