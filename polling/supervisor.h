#pragma once

#include <list>
#include <memory>
#include <string>

#include "ConfigLoader.h"
#include "dbman.h"
#include "logger.h"
#include "ptools.h"

// SIGTERM only raises a flag; the supervisor looks at it between its steps
// and does the stopping itself, outside the signal handler.
bool stopRequested();
void installStopHandler();

// The two lines a supervisor prints when it cannot load its configuration.
void printMissingConfiguration(const std::string& defaultPath);
// The exit status of a supervisor whose start operation gave startResult.
int exitStatus(int startResult);

// The fixed texts by which the two supervisors differ.
struct SupervisorTexts {
    const char* sender;       // sender of every log line
    const char* logFile;      // file name below pathtologdir
    const char* workerKey;    // configuration key naming the worker program
    const char* exit;         // MLExit
    const char* terminating;  // MLTerminating, before the process
    const char* cycleDown;    // MLCycleDown
};

// What Pollmaster and Relaymaster share: read the configuration and the port
// list, become a daemon, start one worker per port with the arguments
// "idports configPath" (once the list can be read, when it cannot), watch
// them every interval seconds and restart the vanished ones, backing off from
// one that keeps ending, and stop them all at the end.
class Supervisor {
public:
    enum MLType {
        MLConnectDB,
        MLPortList,
        MLNoPorts,
        MLDaemon,
        MLBanner,
        MLExit,
        MLTerminating,
        MLStarting,
        MLCycleStart,
        MLRestarting,
        MLCycleDown,
        MLLoadLibrary,
        MLAdd,
    };

    virtual ~Supervisor();
    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // One log line: the kind's fixed text around text, then the result's word.
    void messageToLog(MLType kind, tools::TypeMessage result, const std::string& text = "");
    // Adopts program when it runs already, else starts it.
    void startOthers(std::string program, std::string arguments);
    // Watches the children until a stop is requested (or none was started).
    void verificationCycle();

protected:
    Supervisor(const SupervisorTexts& texts, std::string configPath, int maxTries);

    // The whole life: 0, or -1 configuration not loaded, -2 no daemon,
    // -3 data base not opened, -4 no port list, -5 configuration path
    // unusable as a worker argument.
    int start();
    void stop();
    // One worker per port id, the arguments being the id and configPath.
    void startWorkers(const std::list<int>& ids);
    // Sleeps, waking early for a stop; false when a stop was requested.
    bool pause(long milliseconds);
    // Sender-tagged line that is not one of the MLType kinds.
    void note(const std::string& text, tools::TypeMessage type = tools::MSG_INFO);
    // True when path reaches a child as one argument (the toolkit splits
    // argument texts at blanks); otherwise logs why not.
    bool passable(const std::string& path);

    // Runs once the log has its place.
    virtual void logOpened() {}
    // Reads the ports with the data base open; a negative result ends start,
    // kReadAgain (a read that failed) has it read again at every check.
    virtual int readPorts() = 0;
    static constexpr int kReadAgain = 1;
    // Whether a port list was read; a failed read is logged as MLPortList
    // failed, the same for both supervisors.
    bool portListRead(const tools::Read<std::list<int>>& list);
    // Runs once the supervisor is the only copy of itself.
    virtual void startChildren() = 0;
    virtual void cycleBegins() {}
    // After each check; cycleBegin is when the cycle began, in monotonic seconds.
    virtual void afterCheck(long /*cycleBegin*/) {}

    sqlite3* db = nullptr;
    std::string dbPath;
    std::unique_ptr<tools::DBMan> dbLayer;
    std::string configPath;
    std::unique_ptr<tools::Logger> logger;
    std::unique_ptr<ptools::PTools> tools;
    std::unique_ptr<tools::ConfigLoader> config;
    bool running = false;

    std::string logDir;   // pathtologdir as read at start
    std::list<int> ports;  // the workers' port ids
    bool portsPending_ = false;  // the port list is still to be read

private:
    // readPorts, with the reason of a failed read logged.
    int readPortsOrSayWhy();
    bool readPortsAgain();
    void closeConnection();
    // Ends what an earlier copy of this program left running.
    void endLeftovers();
    void logRestarts(const std::list<ptools::PTMessage>& records);
    // SIGKILL, after a grace period, for children that outlived SIGTERM.
    void killSurvivors(const std::list<ptools::PTMessage>& survivors);
    std::string fixedText(MLType kind, const std::string& text) const;

    const SupervisorTexts& texts_;
};
