// One polling pass over 50 meters, each delivering a day of 30-minute load
// profile on four channels, through the scripted meter driver and the
// loopback connection of the tests; then the worker's resident memory over
// 1,000 passes on a compressed clock. A second part polls the simulated
// SL7000 (60 days of profile, served by a child process so that none of its
// memory counts) through the installed link-net and meter-sl plug-ins, 1,000
// passes, and prints the worker's resident memory beside the floor: the same
// process with SQLite loaded and the data base open, before the first pass. Passes run in-process: the polling
// cycle is the program's, only its pauses take no time. In a build with
// sanitizers the resident memory holds their quarantine of freed memory too;
// the figures that count are those of a release build.
// Usage: pollworker_bench [absolute path of libsqlite3.so.0 [sl7000 | scripted]]

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <atomic>

#include "bench_db.h"
#include "clock/clock.h"
#include "meterengine.h"
#include "meterserver.h"
#include "porthandler.h"
#include "sl7000meter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMeters = 50;
constexpr int kIntervals = 48;
constexpr int kChannels = 4;
constexpr int kPasses = 1000;
const std::string kTestPlugins = KESTROVA_BINARY_DIR "/tests/plugins/";
const std::string kPlugins = KESTROVA_BINARY_DIR "/plugins/";
constexpr int kProfileDays = 60;

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The port polled every minute, its meters with their day of profile.
bool layOut(const std::string& dir, const std::string& db, long start) {
    if (!benchdb::makeSchemaDb(db)) return false;
    std::string sql =
        "begin;insert into sp_TypePort values (2, 'LOOP');insert into sp_TypeSchet values (1, 'SCRIPTED_METER');"
        "insert into sp_GRCom values (1, '30', 30);"
        "insert into t_Ports (idPorts, idTypePort, IPAdres, active, Period, RepeatCnt, ReadTm, WriteTm, TimeOffset,"
        " PortMode, StartMode) values (1, 2, '127.0.0.1', 1, 1, 3, 1000, 50, 0, 0, 0);";
    const long dayBefore = start / 86400 * 86400 - 86400;
    for (int meter = 1; meter <= kMeters; ++meter) {
        const std::string id = std::to_string(meter);
        sql += "insert into t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, CallNum, Passw, SysPassw,"
               " NeedSync, MinSync, MaxSync, dt_start, dt_end, NP, useextparam) values (" +
               id + ", " + id + ", 1, 1, " + std::to_string(1000 + meter) + ", 0, '', '', 1, 15, 300, 0, '', '', 0);"
               "insert into t_PortDescr values (1, " + id + ");";
        std::string script;
        for (int slot = 0; slot < kIntervals; ++slot) {
            for (int channel = 1; channel <= kChannels; ++channel) {
                script += "gr " + std::to_string(dayBefore + slot * 1800L) + " " + std::to_string(slot + 1) + " " +
                          std::to_string(channel) + " " + std::to_string(0.25 * slot + channel) + "\n";
            }
        }
        script += "au " + std::to_string(dayBefore) + " 1 1000.5 600 400.5 0 0\n";
        script += "au " + std::to_string(start) + " 1 1020.5 610 410.5 0 1\n";
        script += "multim " + std::to_string(start) + " 1 230.5\n";
        script += "journal " + std::to_string(dayBefore + 3600) + " 12\n";
        writeFile(dir + "/scripts/" + std::to_string(1000 + meter), script);
    }
    writeFile(dir + "/setup.sql", sql + "commit;");
    return benchdb::runShell(db, dir + "/setup.sql");
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A field of /proc/self/status in kB.
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    }
    return -1;
}

// Pauses take no time; the scripted meters, in the plug-in, read this clock too.
class CompressedClock : public tools::Clock {
public:
    explicit CompressedClock(long start) : now_(start) { tools::setClock(this); }
    ~CompressedClock() override { tools::setClock(nullptr); }
    long now() override { return now_; }
    void sleepMs(long milliseconds) override {
        now_ += milliseconds / 1000;
        if (onSleep) onSleep(milliseconds);
    }
    std::function<void(long)> onSleep;

private:
    std::atomic<long> now_;  // the simulated meter reads it from its thread
};

// The scripted meters: CPU of a first and of later passes, memory over 1,000.
int scriptedPasses(const std::string& library) {
    char pattern[] = "/tmp/kestrova-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::string db = dir + "/kestrova.db";
    for (const char* sub : {"con", "pr", "scripts", "log"}) fs::create_directories(dir + "/" + sub);
    fs::copy_file(kTestPlugins + "test-loopback.so", dir + "/con/test-loopback.so");
    fs::copy_file(kTestPlugins + "test-meter-script.so", dir + "/pr/test-meter-script.so");
    const long start = 1710227400;  // a Tuesday, 07:10 UTC
    if (!layOut(dir, db, start)) {
        std::fprintf(stderr, "cannot make the data base\n");
        return 1;
    }
    writeFile(dir + "/worker.conf", "pathtodb:\t" + db + "\npathtologdir:\t" + dir + "/log/\nloglevel:\tnormal\n");
    setenv("KESTROVA_METER_SCRIPTS", (dir + "/scripts").c_str(), 1);

    CompressedClock clock(start);
    PortHandler handler(dir + "/con", dir + "/pr", dir + "/log/", library);
    int passes = 0;
    double passStart = cpuSeconds();
    double firstPass = 0;
    double laterPasses = 0;
    std::printf("scripted meters\npass      VmRSS kB   VmHWM kB\n");
    clock.onSleep = [&](long milliseconds) {
        if (milliseconds != 60000) return;
        const double used = cpuSeconds() - passStart;
        ++passes;
        if (passes == 1) firstPass = used;
        else laterPasses += used;
        if (passes == 1 || passes == 10 || passes == 100 || passes == kPasses)
            std::printf("%4d %12ld %10ld\n", passes, statusKb("VmRSS:"), statusKb("VmHWM:"));
        if (passes == kPasses) fs::rename(db, db + ".away");
        passStart = cpuSeconds();
    };
    handler.start(1, dir + "/worker.conf");

    std::printf("first pass, %d meters x %d profile rows: %.3f s CPU (%.1f us per stored row)\n", kMeters,
                kIntervals * kChannels, firstPass, firstPass * 1e6 / (kMeters * kIntervals * kChannels));
    std::printf("later passes (nothing new): %.2f ms CPU each on average\n", laterPasses * 1e3 / (passes - 1));
    fs::remove_all(dir);
    return passes == kPasses ? 0 : 1;
}

// The simulated SL7000 in a child process whose clock stays at start; the
// meter holds the same 60 days whatever the worker's clock says later.
class ChildMeter {
public:
    explicit ChildMeter(long start) {
        int channel[2];
        if (pipe(channel) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(channel[0]);
            serve(start, channel[1]);
        }
        close(channel[1]);
        if (pid_ > 0 && read(channel[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_)) port_ = 0;
        close(channel[0]);
    }
    ~ChildMeter() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    ChildMeter(const ChildMeter&) = delete;
    ChildMeter& operator=(const ChildMeter&) = delete;
    int port() const { return port_; }

private:
    [[noreturn]] static void serve(long start, int channel) {
        CompressedClock clock(start);
        metersim::Sl7000Data data = metersim::demoSl7000(start, kProfileDays);
        data.password.clear();  // none provisioned: the driver sends eight zero bytes
        metersim::MeterDescription description = metersim::sl7000Meter(data);
        description.address.lower = 17;
        metersim::MeterEngine engine(description);
        std::unique_ptr<metersim::MeterServer> server = metersim::MeterServer::tcp(engine);
        const int port = server->port();
        if (write(channel, &port, sizeof port) != static_cast<ssize_t>(sizeof port)) _exit(1);
        close(channel);
        for (;;) pause();
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

// The simulated SL7000 through the product plug-ins: resident memory of the
// worker after its passes against the floor.
int sl7000Passes(const std::string& library) {
    char pattern[] = "/tmp/kestrova-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    const std::string db = dir + "/kestrova.db";
    for (const char* sub : {"con", "pr", "log"}) fs::create_directories(dir + "/" + sub);
    fs::copy_file(kPlugins + "connections/link-net.so", dir + "/con/link-net.so");
    fs::copy_file(kPlugins + "drivers/meter-sl.so", dir + "/pr/meter-sl.so");
    const long start = 1710227400;
    ChildMeter meter(start);
    if (meter.port() == 0) {
        std::fprintf(stderr, "the simulated meter did not start\n");
        return 1;
    }
    CompressedClock clock(start);
    if (!benchdb::makeSchemaDb(db)) return 1;
    writeFile(dir + "/setup.sql",
              "insert into sp_TypePort values (2, 'Ethernet');insert into sp_TypeSchet values (1, 'SL7000');"
              "insert into sp_GRCom values (1, '30', 30);"
              "insert into t_Ports (idPorts, idTypePort, IPAdres, IPPort, active, Period, RepeatCnt, ReadTm, WriteTm,"
              " TimeOffset, PortMode, StartMode) values (1, 2, '127.0.0.1', " + std::to_string(meter.port()) +
              ", 1, 1, 3, 3000, 50, 0, 0, 0);"
              "insert into t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, CallNum, Passw, SysPassw,"
              " NeedSync, MinSync, MaxSync, dt_start, dt_end, NP, useextparam) values (1, 1, 1, 1, 1001, 17, '',"
              " '', 0, 15, 300, 0, '', '', 0);insert into t_PortDescr values (1, 1);");
    if (!benchdb::runShell(db, dir + "/setup.sql")) return 1;
    writeFile(dir + "/worker.conf", "pathtodb:\t" + db + "\npathtologdir:\t" + dir + "/log/\nloglevel:\tnormal\n");

    // The floor: SQLite loaded and the same data base open, nothing polled yet.
    long floorKb = 0;
    {
        tools::DBMan floorLayer(library, "");
        sqlite3* open = floorLayer.OpenDB(db);
        floorKb = statusKb("VmRSS:");
        floorLayer.CloseS3_DB(open);
    }
    PortHandler handler(dir + "/con", dir + "/pr", dir + "/log/", library);
    int passes = 0;
    long afterFirst = 0;
    long peakFirst = 0;
    std::printf("simulated SL7000, %d days of profile, through link-net and meter-sl\n", kProfileDays);
    std::printf("floor (SQLite loaded, data base open): %ld kB\n", floorKb);
    std::printf("pass      VmRSS kB   above floor kB   VmHWM kB\n");
    clock.onSleep = [&](long milliseconds) {
        if (milliseconds != 60000) return;
        ++passes;
        const long rss = statusKb("VmRSS:");
        if (passes == 1) {
            afterFirst = rss;
            peakFirst = statusKb("VmHWM:");
        }
        if (passes == 1 || passes == 10 || passes == 100 || passes == kPasses)
            std::printf("%4d %12ld %16ld %10ld\n", passes, rss, rss - floorKb, statusKb("VmHWM:"));
        if (passes == kPasses) fs::rename(db, db + ".away");
    };
    handler.start(1, dir + "/worker.conf");
    std::printf("after the first pass %ld kB above the floor, its peak %ld kB above\n", afterFirst - floorKb,
                peakFirst - floorKb);
    fs::rename(db + ".away", db);
    {
        tools::DBMan counter(library, "");
        sqlite3* open = counter.OpenDB(db);
        std::printf("stored: %d profile rows, %d billing readings, %d events\n",
                    counter.getInt(open, "select count(*) from d_GR;").valueOr(-1),
                    counter.getInt(open, "select count(*) from d_AUTOREAD;").valueOr(-1),
                    counter.getInt(open, "select count(*) from d_Jurnal;").valueOr(-1));
        counter.CloseS3_DB(open);
    }
    fs::remove_all(dir);
    return passes == kPasses ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!fs::exists(kTestPlugins + "test-meter-script.so") || !fs::exists(kTestPlugins + "test-loopback.so")) {
        std::fprintf(stderr, "build the test plug-ins first (test-meter-script, test-loopback)\n");
        return 1;
    }
    const std::string library = benchdb::libraryPath(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The SL7000 part first, so its floor is not raised by the other part's heap;
    // a second argument "sl7000" or "scripted" runs only that part.
    const std::string only = argc > 2 ? argv[2] : "";
    const int sl7000 = only == "scripted" ? 0 : sl7000Passes(library);
    return (only == "sl7000" ? 0 : scriptedPasses(library)) | sl7000;
}
