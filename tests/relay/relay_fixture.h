#pragma once

// An output port of Relayworker laid out in a temporary platform root: a data
// base made from the shared fixture, the network connection plug-in copied
// into a directory of its own, and a configuration file.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "clock/trusteddate.h"
#include "date_witnesses.h"
#include "dbman_fixture.h"
#include "fixture_support.h"
#include "loopback.h"
#include "sqlite_cli.h"
#include "supervisor_rig.h"
#include "temp_root.h"

namespace relay_test {

namespace fs = std::filesystem;

const std::string kRelayworker = KESTROVA_BINARY_DIR "/bin/Relayworker";
const std::string kConnectionPlugins = KESTROVA_BINARY_DIR "/plugins/connections/";

// Three days of the fixture's data from this date, in a zone without daylight saving.
constexpr fixture::Date kFirstDay{2023, 6, 14};

class RelayPort {
public:
    explicit RelayPort(int days = 3, fixture::Date first = kFirstDay) {
        fixture::Options options;
        options.first = first;
        options.days = days;
        testing_support::makeFixtureDb(dbPath, options);
        fs::create_directories(logDir);
        fs::create_directories(conDir);
        fs::copy_file(kConnectionPlugins + "link-net.so", conDir + "/link-net.so");
        writeConfig();
    }

    // The configuration file with these keys changed or added.
    void writeConfig(const std::map<std::string, std::string>& changes = {}) {
        std::map<std::string, std::string> keys{{"pathtodb", dbPath},
                                                {"pathtos3", testing_support::sqliteLibraryPath()},
                                                {"pathtologdir", logDir + "/"},
                                                {"pathtocon", conDir + "/"},
                                                {"loglevel", "normal"}};
        for (const auto& [key, value] : changes) keys[key] = value;
        std::string text;
        for (const auto& [key, value] : keys) text += key + ":\t" + value + "\n";
        testing_support::writeFile(config, text);
    }

    std::string sql(const std::string& statements) const { return testing_support::sqliteQuery(dbPath, statements); }

    // The polling workers have read the meters up to t: the fixture's rows
    // up to it are stored (storedUpTo) and the record of the date they keep
    // beside the data base shows t, or what it showed when that was later (a
    // box restarted with its clock at 2000).
    void polledUpTo(long t) const {
        storedUpTo(t);
        dateKnownAt(t);
    }
    // Of the fixture's rows, those dated after the first t are held back (a
    // meter dates nothing ahead of its clock) and stored once a later t
    // passes them.
    void storedUpTo(long t) const { storeHeldUpTo(t, ""); }
    // A meter whose clock runs ahead of the others' dates its rows ahead:
    // the fixture's rows of its feeder held back are stored up to t, past
    // what the others reached (after storedUpTo).
    void feederStoredUpTo(int feeder, long t) const {
        storeHeldUpTo(t, " AND idFiders = " + std::to_string(feeder));
    }
    // Meters whose clocks run ahead or behind the others': each feeder's
    // rows held back stored up to now plus ahead (after storedUpTo), and an
    // event stamped by its clock at that moment, which may lie past the
    // fixture's rows.
    void feedersDatedAt(const std::vector<int>& feeders, long now, long ahead) const {
        for (const int feeder : feeders) {
            feederStoredUpTo(feeder, now + ahead);
            sql("INSERT OR IGNORE INTO d_Jurnal (idFiders, dt, IDSOB) VALUES (" + std::to_string(feeder) + ", " +
                std::to_string(now + ahead) + ", 1);");
        }
    }
    // The record of the date beside the data base shows moment, as a
    // program of this run of the box wrote it.
    void dateKnownAt(long moment) const {
        testing_support::writeDateRecord(tools::TrustedDate::recordPathFor(dbPath), moment);
    }

    // An output port row; type 2 is "Ethernet" in the fixture.
    void addPort(int id, int portMode, int type, const std::string& ipadres, int ipport, int readtm = 3000) const {
        sql("INSERT INTO t_Ports (idPorts, idUSPD, idTypePort, NamePorts, RSPort, RSSpeed, IPAdres, IPPort, ModemStr,"
            " isModem, active, idSector, Period, RepeatCnt, ReadTm, WriteTm, TimeOffset, PortMode, StartMode)"
            " VALUES (" + std::to_string(id) + ", 1, " + std::to_string(type) + ", 'out', 1, 9600, '" + ipadres +
            "', " + std::to_string(ipport) + ", '', 0, 1, 0, 30, 3, " + std::to_string(readtm) + ", 0, 0, " +
            std::to_string(portMode) + ", 0);");
    }

    // Everything written below the log root so far, each file after the other.
    std::string logText() const {
        std::string text;
        if (!fs::exists(logDir)) return text;
        for (const auto& entry : fs::recursive_directory_iterator(logDir)) {
            if (entry.is_regular_file()) text += testing_support::readFile(entry.path().string());
        }
        return text;
    }
    // The names of the log files.
    std::string logFileNames() const {
        std::string names;
        for (const auto& entry : fs::recursive_directory_iterator(logDir)) {
            if (entry.is_regular_file()) names += entry.path().filename().string() + "\n";
        }
        return names;
    }

    testing_support::PinnedTimeZone zone{"MSK-3"};
    testing_support::TempRoot root;
    mutable bool heldBack_ = false;  // polledUpTo holds rows back
    const std::string dbPath = root.file("kestrova.db");
    const std::string logDir = root.file("log");
    const std::string conDir = root.file("con");
    const std::string config = root.file("Relaymaster.conf");

private:
    // The rows held back that only selects, up to t, stored; the first call
    // holds back every row past t.
    void storeHeldUpTo(long t, const std::string& only) const {
        std::string statements;
        const std::string when = std::to_string(t);
        for (const auto& [table, time] : {std::pair<std::string, std::string>{"d_GR", "DT"}, {"d_AUTOREAD", "DT"},
                                          {"d_Jurnal", "dt"}, {"d_multim", "dt"}}) {
            const std::string held = "held_" + table;
            if (!heldBack_)
                statements += "CREATE TABLE " + held + " AS SELECT * FROM " + table + " WHERE " + time + " > " + when +
                              ";DELETE FROM " + table + " WHERE " + time + " > " + when + ";";
            const std::string due = " WHERE " + time + " <= " + when + only + ";";
            statements += "INSERT OR IGNORE INTO " + table + " SELECT * FROM " + held + due + "DELETE FROM " + held + due;
        }
        sql(statements);
        heldBack_ = true;
    }
};

// A worker's test clock with the meters polled meanwhile: each poll runs at
// its moment inside the wait that passes it, as the polling workers store
// rows while this worker sleeps an hour. Base(start, stopAt) stops the worker
// at a wait past stopAt; no poll runs in that one.
template <class Base>
class PolledMeanwhile : public Base {
public:
    PolledMeanwhile(long start, long stopAt) : Base(start, stopAt), stopAtMs_(stopAt * 1000LL) {}
    void sleepMs(long milliseconds) override {
        const long long end = this->elapsedMs() + milliseconds;
        if (end <= stopAtMs_) {
            for (auto& [at, poll] : polls_) {
                if (!poll || at * 1000LL > end) continue;
                if (at * 1000LL > this->elapsedMs()) Base::sleepMs(static_cast<long>(at * 1000LL - this->elapsedMs()));
                std::exchange(poll, nullptr)();
            }
        }
        Base::sleepMs(static_cast<long>(end - this->elapsedMs()));
    }
    // Polls are given in the order of their moments.
    void pollAt(long at, std::function<void()> poll) { polls_.emplace_back(at, std::move(poll)); }

private:
    long long stopAtMs_;
    std::vector<std::pair<long, std::function<void()>>> polls_;
};

// The real Relayworker serving a Quorvel port (mode 10, "Ethernet") on a free
// loopback port; ended with SIGTERM at the end.
class QuorvelWorker {
public:
    QuorvelWorker(RelayPort& port, int portId = 20, int readtm = 3000)
        : relayPort(port), tcpPort(testing_support::freePort()) {
        port.addPort(portId, 10, 2, "127.0.0.1", tcpPort, readtm);
        pid = testing_support::spawnProgram(kRelayworker, {std::to_string(portId), port.config});
        listening = waitForLog("Waiting for client... ");
    }
    ~QuorvelWorker() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            testing_support::howItEnded(pid);
        }
    }
    QuorvelWorker(const QuorvelWorker&) = delete;
    QuorvelWorker& operator=(const QuorvelWorker&) = delete;

    // Waits (real time, bounded) until the log holds text count times.
    bool waitForLog(const std::string& text, size_t count = 1) const {
        return testing_support::eventually(
            [&] { return testing_support::countOf(relayPort.logText(), text) >= count; });
    }

    RelayPort& relayPort;
    const int tcpPort;
    int pid = -1;
    bool listening = false;
};

}  // namespace relay_test
