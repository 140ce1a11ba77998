#pragma once

// A port of the polling worker laid out in a temporary directory: a data-base
// file made from db/schema.sql with the port and its meter types, the
// loopback connection and the scripted meter driver copied as plug-ins, a
// configuration file, the meters' scripts and the driver's trace.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dbman_fixture.h"
#include "files_below.h"
#include "porthandler.h"
#include "sqlite_cli.h"
#include "temp_root.h"
#include "waiting.h"

namespace worker_test {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::writeFile;

constexpr int kPort = 7;
// The reply wait (ReadTm, ms) of a port whose simulated meter answers every
// request: the guard, since a loaded machine may let the meter's answer come
// seconds late. A reply that ends at its frame's length or block check costs
// nothing more for it; a test of a silent or late meter sets its own.
constexpr int kAnsweringMeterReadTm = testing_support::kGuardSeconds * 1000;
const std::string kTestPlugins = KESTROVA_BINARY_DIR "/tests/plugins/";

struct Meter {
    int id = 1;
    int serial = 1001;
    int feeder = 1;
    int type = 1;   // 1 SCRIPTED_METER, 2 a type without plug-in
    int grcom = 1;  // 1 is 30 minutes, 2 is 60
    int callnum = 0;
    std::string passw;
    int needsync = 0;
    int minsync = 0;
    int maxsync = 0;
    long dtStart = 0;
};

inline Meter meter(int id, int serial, int feeder) {
    Meter m;
    m.id = id;
    m.serial = serial;
    m.feeder = feeder;
    return m;
}

// The tables of a meter, as t_SchetExtParam numbers them: profile, billing,
// instantaneous values, journal.
enum Table { kProfile = 0, kBilling = 1, kMultim = 2, kJournal = 3 };

struct Ext {
    int table;
    int active = 1;
    int deep = 0;
    int period = 0;
    long lastconn = 0;
};

// A fake clock that stops at every pause so a test can look and act. The
// scripted meters read it too.
class PassClock : public testing_support::FakeClock {
public:
    explicit PassClock(long start) : FakeClock(start) {}
    void sleepMs(long milliseconds) override {
        FakeClock::sleepMs(milliseconds);
        if (onSleep) onSleep(milliseconds);
    }
    std::function<void(long)> onSleep;
};

class WorkerPort {
public:
    WorkerPort() {
        testing_support::makeSchemaDb(db);
        sql("insert into sp_TypePort values (2, 'LOOP'), (3, 'LOOP');"
            "insert into sp_TypeSchet values (1, 'SCRIPTED_METER'), (2, 'MISSING');"
            "insert into sp_GRCom values (1, '30', 30), (2, '60', 60);"
            "insert into t_Ports (idPorts, idTypePort, IPAdres, active, Period, RepeatCnt, ReadTm, WriteTm,"
            " TimeOffset, PortMode, StartMode) values (7, 2, '127.0.0.1', 1, 15, 3, 1000, 50, 0, 0, 0);");
        for (const char* name : {"con", "pr", "scripts", "log"}) fs::create_directories(dir.file(name));
        fs::copy_file(kTestPlugins + "test-loopback.so", dir.file("con/test-loopback.so"));
        fs::copy_file(kTestPlugins + "test-meter-script.so", dir.file("pr/test-meter-script.so"));
        writeConfig();
        setenv("KESTROVA_METER_SCRIPTS", dir.file("scripts").c_str(), 1);
        setenv("KESTROVA_METER_TRACE", dir.file("trace").c_str(), 1);
        setenv("KESTROVA_PLUGIN_LEDGER", dir.file("ledger").c_str(), 1);
    }

    ~WorkerPort() {
        for (const char* name : {"KESTROVA_METER_SCRIPTS", "KESTROVA_METER_TRACE", "KESTROVA_PLUGIN_LEDGER",
                                 "KESTROVA_LOOPBACK_REFUSE_CREATE", "KESTROVA_METER_REFUSE_CREATE"})
            unsetenv(name);
    }

    // The worker's configuration, with some keys given other values.
    void writeConfig(const std::map<std::string, std::string>& changed = {}) const {
        std::map<std::string, std::string> keys = {
            {"pathtodb", db},         {"pathtos3", testing_support::sqliteLibraryPath()},
            {"pathtologdir", logRoot}, {"loglevel", "trace"},
            {"pathtocon", dir.file("con")}, {"pathtopr", dir.file("pr")},
            {"rdepth", "60"}};
        for (const auto& [key, value] : changed) keys[key] = value;
        std::string text;
        for (const auto& [key, value] : keys) text += key + ":\t" + value + "\n";
        writeFile(config, text);
    }

    std::string sql(const std::string& statements) const { return testing_support::sqliteQuery(db, statements); }

    void addMeter(const Meter& m) const {
        std::ostringstream s;
        s << "insert into t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, CallNum, Passw, SysPassw,"
             " NeedSync, MinSync, MaxSync, dt_start, dt_end, NP, useextparam) values ("
          << m.id << ", " << m.feeder << ", " << m.type << ", " << m.grcom << ", " << m.serial << ", " << m.callnum
          << ", '" << m.passw << "', '', " << m.needsync << ", " << m.minsync << ", " << m.maxsync << ", "
          << m.dtStart << ", '', '01', 0);"
          << "insert into t_PortDescr values (" << kPort << ", " << m.feeder << ");";
        sql(s.str());
    }

    // The real TCP connection and a driver plug-in as built, the port pointed
    // at a meter served on loopback TCP port tcpPort, its replies waited for
    // replyWaitMs, and meter type 1 read by the driver named typeName.
    void pollOverTcp(const std::string& driverFile, const std::string& typeName, const std::string& tcpPort) const {
        const std::string plugins = KESTROVA_BINARY_DIR "/plugins/";
        fs::copy_file(plugins + "connections/link-net.so", dir.file("con/link-net.so"));
        fs::copy_file(plugins + "drivers/" + driverFile, dir.file("pr/" + driverFile));
        sql("update sp_TypePort set NameTypePort = 'Ethernet' where idTypePort = 2;"
            "update sp_TypeSchet set NameTypeSchet = '" + typeName + "' where idTypeSchet = 1;"
            "update t_Ports set ReadTm = " + std::to_string(replyWaitMs) + ", IPPort = " + tcpPort + ";");
    }

    void addExt(int meter, const Ext& e) const {
        std::ostringstream s;
        s << "update t_Schet set useextparam = 1 where idSchet = " << meter << ";"
          << "insert into t_schetextparam values (" << meter << ", " << e.table << ", " << e.active << ", "
          << e.deep << ", " << e.period << ", " << e.lastconn << ");";
        sql(s.str());
    }

    long lastconn(int meter, int table) const {
        return std::stol("0" + sql("select lastconn from t_schetextparam where idSchet = " + std::to_string(meter) +
                                   " and idTable = " + std::to_string(table) + ";"));
    }

    void script(int serial, const std::string& text) const {
        writeFile(dir.file("scripts/" + std::to_string(serial)), text);
    }

    std::string trace() const { return readFile(dir.file("trace")); }

    // The calls of one kind the driver saw, with their arguments.
    std::vector<std::string> calls(int serial, const std::string& call) const {
        std::vector<std::string> found;
        std::istringstream lines(trace());
        const std::string prefix = std::to_string(serial) + " " + call + " ";
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
        }
        return found;
    }

    // The paths of the worker's log files, day after day.
    std::set<std::string> logPaths() const { return logFilesBelow.paths(); }

    std::set<std::string> logFiles() const {
        std::set<std::string> names;
        for (const std::string& path : logPaths()) names.insert(fs::path(path).filename());
        return names;
    }

    // Everything written to the worker's log files, day after day.
    std::string logText() const {
        std::string text;
        for (const std::string& path : logPaths()) text += readFile(path);
        return text;
    }

    // The times of the log lines that hold text, as the log shows them.
    std::vector<std::string> timesOf(const std::string& text) const {
        std::vector<std::string> times;
        const std::string log = logText();
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            const size_t lineStart = log.rfind('\n', at);
            times.push_back(log.substr(lineStart == std::string::npos ? 0 : lineStart + 1, 19));
        }
        return times;
    }

    bool logged(const std::string& text) const { return logText().find(text) != std::string::npos; }

    // The bytes of the worker's log files together; a log only grows.
    std::uintmax_t logSize() const {
        std::uintmax_t size = 0;
        for (const std::string& path : logPaths()) size += fs::file_size(path);
        return size;
    }

    // Objects the plug-in at the given file made, as the ledger counts them.
    int created(const std::string& pluginFile) const {
        return static_cast<int>(testing_support::countOf(readFile(dir.file("ledger")), "create " + pluginFile + " "));
    }

    // Runs the polling cycle in-process on a fake clock starting at start
    // until `passes` passes have ended; between(k) runs in the sleep after
    // pass k < passes. The cycle is ended by taking the data-base file away
    // during the sleep, which makes start return -1.
    int runPasses(long start, int passes = 1, const std::function<void(int)>& between = {}) {
        PassClock clock(start);
        if (peerQuiet) clock.passSilencesWhen(peerQuiet);
        PortHandler handler(dir.file("con"), dir.file("pr"), logRoot, testing_support::sqliteLibraryPath());
        if (onBuilt) onBuilt();
        int seen = 0;
        std::uintmax_t sizeSeen = 0;
        clock.onSleep = [&](long milliseconds) {
            if (onEverySleep) onEverySleep(milliseconds);
            if (milliseconds != 60000) return;
            // Hours of sleep pass in minutes, each a pause: the log is read
            // again only once it has grown, and its files are looked for
            // only once something below it changed.
            if (!logFilesBelow.changed()) return;
            const std::uintmax_t size = logSize();
            if (size == sizeSeen) return;
            sizeSeen = size;
            const int ended = static_cast<int>(testing_support::countOf(logText(), "Initiate sleep"));
            if (ended == seen) return;
            seen = ended;
            if (onPassEnd) onPassEnd(ended);
            if (ended >= passes) fs::rename(db, db + ".away");
            else if (between) between(ended);
        };
        const int result = handler.start(kPort, config);
        if (fs::exists(db + ".away")) fs::rename(db + ".away", db);
        return result;
    }

    // Runs once the handler has scanned its plug-in directories.
    std::function<void()> onBuilt;
    // Runs at every pause of the cycle, with its length.
    std::function<void(long)> onEverySleep;
    // Runs in the first pause after each pass, the last one included, with
    // the number of passes ended; before between.
    std::function<void(int)> onPassEnd;
    // Tells the passes' clock when the meter's side is quiet, so that a
    // silence passes at once and no reply is late however loaded the
    // machine (FakeClock::passSilencesWhen); unset, a wait lasts its length.
    std::function<bool()> peerQuiet;

    // The reply wait pollOverTcp gives the port: a driver that takes the
    // line's falling quiet for a reply's end waits it out once a reply.
    int replyWaitMs = kAnsweringMeterReadTm;
    const testing_support::TempDir dir;
    const std::string db = dir.file("kestrova.db");
    const std::string config = dir.file("Pollmaster.conf");
    const std::string logRoot = dir.file("log") + "/";

private:
    // Looked through at every minute of a pass's sleep.
    mutable testing_support::FilesBelow logFilesBelow{dir.file("log"), "Pollworker_id"};
};

}  // namespace worker_test
