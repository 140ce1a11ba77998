// Workers storing their first pass at once, as the Pollworkers do when a box
// starts (eight at the rated size): each is a process of its own with its own
// connection, and stores for each of its eight meters what a first pass brings
// (60 days of 30-minute profile on four channels, 60 days of billing readings, the
// instantaneous values and 50 events), with a short pause between tables
// where a worker would talk to its meter. Printed: each worker's time, how
// often the data-base layer met a busy file, how long it slept in pauses of a
// second or more and in shorter steps, how many pauses of 3 s or more it
// took, and the sums; then the slowest worker's time beside that of one
// worker storing the same alone.
// TALK_MS is the pause for each table (20 ms by default: the writes are then
// most of the pass; a real meter's talk of a second or more shows how much
// the workers' waits add to a pass that is mostly talk).
// The figures that count are those of a release build.
//   first_pass_contention_bench [WORKERS [TALK_MS [SQLITE_LIBRARY]]]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "bench_db.h"
#include "clock/clock.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRatedWorkers = 8;
constexpr int kMetersPerWorker = 8;
constexpr int kDays = 60;
constexpr int kIntervals = 48;
constexpr int kChannels = 4;
constexpr int kEvents = 50;
constexpr long kDefaultTalkMs = 20;
constexpr long kDay = 86400;
const long kStart = 1710201600;

// Pauses of a second or more are the layer's own; waits for a lock to end
// are steps of a few hundred milliseconds at most.
constexpr long kLongPauseMs = 1000;
constexpr long kCliffPauseMs = 3000;

// Real time, with the pauses counted.
class CountingClock : public tools::Clock {
public:
    long now() override { return static_cast<long>(std::time(nullptr)); }
    void sleepMs(long milliseconds) override {
        (milliseconds >= kLongPauseMs ? longMs : stepMs) += milliseconds;
        if (milliseconds >= kCliffPauseMs) ++cliffPauses;
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    long longMs = 0;
    long stepMs = 0;
    long cliffPauses = 0;
};

std::list<DGR> profile(int feeder) {
    std::list<DGR> rows;
    for (int day = 0; day < kDays; ++day)
        for (int slot = 0; slot < kIntervals; ++slot)
            for (int channel = 1; channel <= kChannels; ++channel) {
                DGR& row = rows.emplace_back();
                row.idFiders = feeder;
                row.DT = static_cast<int32_t>(kStart + day * kDay + slot * 1800L);
                row.Ind = slot + 1;
                row.Dr = channel;
                row.VAL = 0.25f * static_cast<float>(slot + channel);
            }
    return rows;
}

std::list<DAutoread> readings(int feeder) {
    std::list<DAutoread> rows;
    for (int day = 0; day <= kDays; ++day)
        for (int channel = 1; channel <= kChannels; ++channel) {
            DAutoread& row = rows.emplace_back();
            row.idFiders = feeder;
            row.DT = static_cast<int32_t>(kStart + day * kDay);
            row.Dr = channel;
            row.Zn1 = 1000.0f + static_cast<float>(day);
            row.tp = day == kDays ? 1 : 0;
        }
    return rows;
}

std::list<DJournal> events(int feeder) {
    std::list<DJournal> rows;
    for (int event = 0; event < kEvents; ++event) rows.push_back({feeder, static_cast<int32_t>(kStart + event * 600L), 7});
    return rows;
}

size_t busyLines(const std::string& logDir) {
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(logDir)) {
        if (entry.path().filename() != "database.log") continue;
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);)
            if (line.find("Initiate wait") != std::string::npos) ++count;
    }
    return count;
}

// One worker's first pass; writes "milliseconds long-pauses short-steps
// pauses-of-3-s stored" to result.
int work(const std::string& library, const std::string& db, const std::string& logDir, int worker, long talkMs,
         const std::string& result) {
    CountingClock clock;
    tools::setClock(&clock);
    tools::DBMan layer(library, logDir);
    layer.limitPageCache(tools::DBMan::kWorkerPageCacheKib);  // as a polling worker's
    sqlite3* open = layer.OpenDB(db);
    if (!open) return 1;
    const auto begin = std::chrono::steady_clock::now();
    int stored = 0;
    for (int meter = 1; meter <= kMetersPerWorker; ++meter) {
        const int feeder = worker * kMetersPerWorker + meter;
        for (const char* latest : {"select max(DT) from d_AUTOREAD where idFiders = ?",
                                   "select max(DT) from d_GR where idFiders = ?"})
            static_cast<void>(layer.getMaxDate(open, latest, {feeder}));
        auto billing = readings(feeder);
        std::this_thread::sleep_for(std::chrono::milliseconds(talkMs));
        stored += layer.AddDAutoread(&billing, open) == 1;
        auto intervals = profile(feeder);
        std::this_thread::sleep_for(std::chrono::milliseconds(talkMs));
        stored += layer.AddDGR(&intervals, open) == 1;
        std::list<DMultim> values(1);
        values.front().idFiders = feeder;
        values.front().dt = static_cast<int32_t>(kStart + kDays * kDay);
        std::this_thread::sleep_for(std::chrono::milliseconds(talkMs));
        stored += layer.AddDMultim(&values, open) == 1;
        auto journal = events(feeder);
        std::this_thread::sleep_for(std::chrono::milliseconds(talkMs));
        stored += layer.AddDJournal(&journal, open) == 1;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    layer.CloseS3_DB(open);
    std::ofstream(result) << ms << " " << clock.longMs << " " << clock.stepMs << " " << clock.cliffPauses << " "
                          << stored << "\n";
    return 0;
}

struct WorkerFigures {
    double ms = 0;
    long longMs = 0;
    long stepMs = 0;
    long cliffs = 0;
    int stored = 0;
    size_t busy = 0;
};

// Runs the workers at once on a fresh data base; empty when one failed.
std::vector<WorkerFigures> runWorkers(const std::string& library, int workers, long talkMs) {
    char pattern[] = "/tmp/kestrova-bench-XXXXXX";
    if (!mkdtemp(pattern)) return {};
    const std::string dir = pattern;
    const std::string db = dir + "/kestrova.db";
    if (!benchdb::makeSchemaDb(db)) return {};
    std::vector<pid_t> children;
    for (int worker = 0; worker < workers; ++worker) {
        const std::string logDir = dir + "/log" + std::to_string(worker) + "/";
        fs::create_directories(logDir);
        const pid_t pid = fork();
        if (pid == 0) _exit(work(library, db, logDir, worker, talkMs, dir + "/result" + std::to_string(worker)));
        children.push_back(pid);
    }
    bool failed = false;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    std::vector<WorkerFigures> figures(static_cast<size_t>(workers));
    for (int worker = 0; worker < workers; ++worker) {
        WorkerFigures& f = figures[static_cast<size_t>(worker)];
        std::ifstream(dir + "/result" + std::to_string(worker)) >> f.ms >> f.longMs >> f.stepMs >> f.cliffs >> f.stored;
        f.busy = busyLines(dir + "/log" + std::to_string(worker));
    }
    fs::remove_all(dir);
    if (failed) return {};
    return figures;
}

double slowestMs(const std::vector<WorkerFigures>& figures) {
    double slowest = 0;
    for (const WorkerFigures& f : figures) slowest = f.ms > slowest ? f.ms : slowest;
    return slowest;
}

}  // namespace

int main(int argc, char** argv) {
    const int workers = argc > 1 ? std::atoi(argv[1]) : kRatedWorkers;
    const long talkMs = argc > 2 ? std::atol(argv[2]) : kDefaultTalkMs;
    if (workers < 1 || talkMs < 0) {
        std::fprintf(stderr, "usage: %s [WORKERS [TALK_MS [SQLITE_LIBRARY]]]\n", argv[0]);
        return 2;
    }
    const std::string library = benchdb::libraryPath(argc - 2, argv + 2);
    const std::vector<WorkerFigures> alone = runWorkers(library, 1, talkMs);
    const std::vector<WorkerFigures> figures = runWorkers(library, workers, talkMs);
    if (alone.empty() || figures.empty()) return 1;
    std::printf("%d workers, %d meters each, first pass of %d days: %d profile rows a meter, %ld ms of talk a table\n",
                workers, kMetersPerWorker, kDays, kDays * kIntervals * kChannels, talkMs);
    std::printf("worker   time ms   busy waits   pauses of 1 s+ ms   short steps ms   pauses of 3 s+   lists stored\n");
    WorkerFigures total;
    for (size_t worker = 0; worker < figures.size(); ++worker) {
        const WorkerFigures& f = figures[worker];
        std::printf("%6zu %9.0f %12zu %19ld %16ld %16ld %12d/%d\n", worker, f.ms, f.busy, f.longMs, f.stepMs, f.cliffs,
                    f.stored, kMetersPerWorker * 4);
        total.longMs += f.longMs;
        total.stepMs += f.stepMs;
        total.cliffs += f.cliffs;
        total.busy += f.busy;
    }
    const double slowest = slowestMs(figures);
    const double single = slowestMs(alone);
    std::printf("slowest worker %.0f ms; %zu busy waits, %.1f s slept in pauses of a second or more, %.1f s in "
                "short steps, %ld busy sleeps of 3 s or more, in all\n",
                slowest, total.busy, total.longMs / 1000.0, total.stepMs / 1000.0, total.cliffs);
    std::printf("one worker alone %.0f ms; %d workers at once %.0f ms: %.2fx\n", single, workers, slowest,
                single > 0 ? slowest / single : 0.0);
    return 0;
}
