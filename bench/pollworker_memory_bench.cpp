// The resident memory of the Pollworker program as built, polling the
// simulated SL7000 of the demo (meter-sim over loopback TCP, the link-net and
// meter-sl plug-ins): its figures after the first full pass over the meter's
// profile, billing readings, instantaneous values and events, for one meter
// and for eight on the port (the same simulated meter eight times): its floor
// (VmRSS once it has started, before the first meter answers), its peak
// (VmHWM) and the peak over the floor. VmRSS counts
// every page the process touches, the shared foundation library's included;
// Pss shares those pages out among the processes that map them. In a build
// with sanitizers the figures hold their shadow memory too; the ones that
// count are those of a release build.
// Usage: pollworker_memory_bench [absolute path of libsqlite3.so.0]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_db.h"
#include "procfields.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kBin = KESTROVA_BINARY_DIR "/bin/";
const std::string kPlugins = KESTROVA_BINARY_DIR "/plugins/";

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program with its standard output into a file; killed at the end.
class Running {
public:
    Running(const std::string& program, std::vector<std::string> args, const std::string& outFile) {
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& word : args) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Running() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int tries = 0; tries < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Waits up to two minutes until found() holds.
bool waitFor(const std::function<bool()>& found) {
    for (int tries = 0; tries < 1200; ++tries) {
        if (found()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool anyLogHolds(const std::string& dir, const std::string& text) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && readFile(entry.path()).find(text) != std::string::npos) return true;
    }
    return false;
}

// SQL that adds meters 2..count beside the demo's meter 1, each on a feeder
// of its own on the same port, reading the same simulated meter.
std::string moreMeters(int count) {
    const std::string numbers = "with recursive n(x) as (select 1 union all select x + 1 from n where x < " +
                                std::to_string(count - 1) + ") ";
    return numbers +
           "insert into t_Fiders (idFiders, ki_h, ki_l, ku_h, ku_l, idObjects, NameFider) select 1 + x, ki_h, ki_l, "
           "ku_h, ku_l, idObjects, NameFider || x from t_Fiders, n where idFiders = 1;" +
           numbers + "insert into t_SostavUSPD (idUSPD, idFiders) select 1, 1 + x from n;" + numbers +
           "insert into t_PortDescr (idPorts, idFiders) select 1, 1 + x from n;" + numbers +
           "insert into t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, CallNum, Passw, SysPassw, "
           "NeedSync, MinSync, MaxSync, dt_start, dt_end, NP, useextparam, DayCount, modify_date) select 1 + x, "
           "1 + x, idTypeSchet, idGRCOM, Serial + x, CallNum, Passw, SysPassw, 0, MinSync, MaxSync, dt_start, "
           "dt_end, NP, useextparam, DayCount, modify_date from t_Schet, n where idSchet = 1;" +
           numbers +
           "insert into t_schetextparam (idSchet, idTable, active, deep, period, lastconn) select 1 + x, idTable, "
           "active, deep, period, lastconn from t_schetextparam, n where idSchet = 1;";
}

// One worker's full pass over meters meters; false when it could not be run.
bool measure(int argc, char** argv, int meters) {
    char pattern[] = "/tmp/kestrova-bench-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    const std::string dir = pattern;
    const std::string db = dir + "/kestrova.db";
    for (const char* sub : {"con", "pr", "log"}) fs::create_directories(dir + "/" + sub);
    fs::copy_file(kPlugins + "connections/link-net.so", dir + "/con/link-net.so");
    fs::copy_file(kPlugins + "drivers/meter-sl.so", dir + "/pr/meter-sl.so");

    bool measured = false;
    {
        Running meter(kBin + "meter-sim", {"--meter", "sl7000", "--tcp", "0", "--address", "17"}, dir + "/meter.out");
        std::string tcpPort;
        waitFor([&] {
            const std::string served = readFile(dir + "/meter.out");
            if (served.rfind("tcp 127.0.0.1:", 0) == 0) tcpPort = served.substr(14, served.find('\n') - 14);
            return !tcpPort.empty();
        });
        const std::string extra = meters > 1 ? moreMeters(meters) : "";
        if (tcpPort.empty() || !benchdb::makeSchemaDb(db) ||
            !benchdb::runShell(db, std::string(KESTROVA_SOURCE_DIR) + "/db/demo.sql") ||
            !benchdb::runShellSql(dir, db, "update t_Ports set IPPort = " + tcpPort + ", TimeOffset = 0;" + extra)) {
            std::fprintf(stderr, "cannot start the simulated meter or make the data base\n");
        } else {
            std::ofstream(dir + "/worker.conf")
                << "pathtodb:\t" << db << "\npathtos3:\t" << benchdb::libraryPath(argc, argv)
                << "\npathtologdir:\t" << dir << "/log/\npathtocon:\t" << dir << "/con/\npathtopr:\t" << dir
                << "/pr/\nloglevel:\tnormal\n";
            Running worker(kBin + "Pollworker", {"1", dir + "/worker.conf"}, dir + "/worker.out");
            // The floor: the worker has started and opened its log, no meter has answered yet.
            long floor = -1;
            waitFor([&] {
                if (!fs::is_empty(dir + "/log")) floor = benchfigures::procFieldKb(worker.pid(), "status", "VmRSS");
                return floor > 0;
            });
            if (waitFor([&] { return anyLogHolds(dir + "/log", "All data has been requested. Initiate sleep"); })) {
                const long peak = benchfigures::procFieldKb(worker.pid(), "status", "VmHWM");
                std::printf("Pollworker after a full pass over %d meter%s (the simulated SL7000):\n", meters,
                            meters > 1 ? "s" : "");
                std::printf("  VmRSS %6ld kB  (RssAnon %ld kB, RssFile %ld kB)\n", benchfigures::procFieldKb(worker.pid(), "status", "VmRSS"),
                            benchfigures::procFieldKb(worker.pid(), "status", "RssAnon"), benchfigures::procFieldKb(worker.pid(), "status", "RssFile"));
                std::printf("  floor %6ld kB, VmHWM %6ld kB: peak over the floor %ld kB\n", floor, peak, peak - floor);
                std::printf("  Pss   %6ld kB\n", benchfigures::procFieldKb(worker.pid(), "smaps_rollup", "Pss"));
                measured = true;
            } else {
                std::fprintf(stderr, "the worker did not finish its pass; see %s/log\n", dir.c_str());
            }
        }
    }
    if (measured) fs::remove_all(dir);
    return measured;
}

}  // namespace

int main(int argc, char** argv) {
    for (const std::string& built : {kBin + "Pollworker", kBin + "meter-sim", kPlugins + "connections/link-net.so",
                                     kPlugins + "drivers/meter-sl.so"}) {
        if (!fs::exists(built)) {
            std::fprintf(stderr, "build %s first\n", built.c_str());
            return 1;
        }
    }
    return measure(argc, argv, 1) && measure(argc, argv, 8) ? 0 : 1;
}
