#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "child_program.h"
#include "hurried_time.h"
#include "program_start.h"
#include "temp_root.h"
#include "waiting.h"

namespace testing_support {

// What a program printed on standard output and its exit status (-1 when a
// signal ended it).
struct RunResult {
    int status = -1;
    std::string output;
};

// Runs program with args (no shell) and extra environment entries, and waits
// for it.
RunResult runCaptured(const std::string& program, const std::vector<std::string>& args,
                      const Environment& env = {});
// Starts program with args and extra environment entries in directory (the
// caller's when empty); its pid.
int spawnProgram(const std::string& program, const std::vector<std::string>& args, const Environment& env = {},
                 const std::string& directory = "");
// Exit status of a child of the caller ("exit N"), or "signal N", waited for
// within the guard ("running" after that).
std::string howItEnded(int pid);
// The same, or "stopped N" once it stopped on signal N.
std::string howItEndedOrStopped(int pid);

// The argument words of a running process ("" entries never occur).
std::vector<std::string> argumentsOf(int pid);

// A platform root holding a supervisor (Pollmaster or Relaymaster), stand-ins
// for its children and a data base made from db/schema.sql. The programs are
// copies in a directory of this rig's own, so processes are found, and killed
// at the end, by their exact path.
class SupervisorRig {
public:
    enum Kind { Poll, Relay };

    // build: the supervisor program under test; workerBuild and webpanelBuild:
    // the stand-ins. speedup: how much faster time passes for the supervisor.
    SupervisorRig(Kind kind, const std::string& build, const std::string& workerBuild,
                  const std::string& webpanelBuild, long speedup);
    // The supervisors it started that still run as its children end first,
    // so that none forks a daemon while the copies' processes are ended.
    ~SupervisorRig();
    SupervisorRig(const SupervisorRig&) = delete;
    SupervisorRig& operator=(const SupervisorRig&) = delete;

    // How much faster time passes for the supervisor from now on, while it
    // runs too.
    void setSpeedup(long speedup) const { time_.setSpeedup(speedup); }
    // Moves the supervisor's time on by span at once, both its clocks.
    void skip(std::chrono::seconds span) const { time_.skip(span); }

    // Configuration entries written at start; "" removes a key.
    void set(const std::string& key, const std::string& value) { config_[key] = value; }
    void addPort(int id, int portMode, int active);
    std::string sql(const std::string& statement) const;

    // Writes the configuration file, then starts the supervisor with args
    // (the configuration path when none are given). env: extra environment
    // entries for the supervisor and so for its children. Pollmaster's start
    // delay, which no test looks at, passes at once. The starter's pid.
    int start(const Environment& env = {});
    int startWith(const std::vector<std::string>& args, const Environment& env = {},
                  const std::string& directory = "");
    void writeConfig(const std::string& path) const;
    // The running supervisor daemon, waited for (-1 when none appears).
    int daemonPid() const;

    std::string log() const;
    // What the supervisor's data-base layer logged.
    std::string dataBaseLog() const;
    // Waits (within the guard, kGuardSeconds) until the log holds needle count times.
    bool waitForLog(const std::string& needle, size_t count = 1) const;
    std::string workerLog(int portId) const;
    // Waits (within the guard, kGuardSeconds) until the worker's log holds needle count times.
    bool waitForWorkerLog(int portId, const std::string& needle, size_t count = 1) const;
    // Running workers: pid → arguments after the program.
    std::map<int, std::vector<std::string>> workers() const;
    std::vector<int> webServers() const;
    // Waits (within the guard, kGuardSeconds) until the running workers have exactly
    // these argument lists, in any order.
    bool waitForWorkers(std::vector<std::vector<std::string>> expected) const;

    TempRoot root;
    const std::string supervisorName;
    const std::string configPath;    // the platform default of the supervisor
    const std::string dbPath;
    const std::string logDir;
    ChildProgram programs;
    const std::string supervisor;
    const std::string worker;
    const std::string webpanel;
    const std::string webConfig;     // what the web server is to be given

private:
    std::map<std::string, std::string> config_;
    std::vector<int> started_;
    const HurriedTime time_;
};

// All pids running exactly program (first command-line word).
std::vector<int> processesOf(const std::string& program);
// Waits (within the guard, kGuardSeconds) until no process runs program.
bool waitUntilNoneRuns(const std::string& program);

}  // namespace testing_support
