#pragma once

#include <list>
#include <map>
#include <string>

namespace ptools {

// One watched process.
struct Process {
    int pid = -1;          // -1 when there is none
    std::string name;      // the program as the caller named it
    std::string args;      // words separated by blanks
    bool alive = false;    // made by a successful start or adoption
    long started = 0;      // Unix time the entry was made
    int extra = 0;         // the caller's own number, kept across restarts
    long runningSince = 0;  // monotonic seconds the entry was made: how long it has run
};

// The result of an operation for one process: a copy of the entry concerned,
// the text for the caller's log and whether it is a failure.
struct PTMessage : Process {
    std::string text;
    bool error = false;
    // For a restart put off: how the process ended (a wait status, -1 when
    // unknown, as for an adopted process) and the seconds until the restart.
    int status = -1;
    long delay = 0;
};

// SIGCHLD handler: collects every child that has ended, so none stays a
// zombie, and keeps the latest exit statuses for the watch pass.
void killsignal(int signal);

// "exit status N", "signal N" or "unknown status", for a wait status.
std::string describeEnd(int status);

// The process table of a supervisor: starts programs as detached children,
// adopts running ones, restarts vanished children and stops them all. A
// child that keeps ending is never given up: past a limit of fast restarts
// its restarts back off, and they return to normal once it has run an hour.
// The operations do not log; they return records.
class PTools {
public:
    // Longest wait before a restart, and how long a child must run for its
    // restarts to be counted afresh.
    static constexpr long kLongestBackOff = 600;
    static constexpr long kSettledAfter = 3600;

    PTools();
    // maxTries: fast restarts in a row before the restarts back off.
    explicit PTools(int maxTries);
    // The children go on running.
    ~PTools() = default;
    PTools(const PTools&) = delete;
    PTools& operator=(const PTools&) = delete;

    std::list<PTMessage> runByName(std::string name, std::string args, int extra);
    std::list<PTMessage> addByName(std::string name, std::string args, int extra);
    // The seconds between two watch passes; the first back-off waits twice
    // this, each further one twice the previous, up to kLongestBackOff.
    void setCheckInterval(long seconds) { checkInterval_ = seconds < 1 ? 1 : seconds; }
    // One watch pass; a restart within period seconds of the previous one
    // counts towards the limit, a longer gap starts the count anew. A child
    // ended while its restarts back off is reported "Process restart
    // delayed!" (error) with its end and the delay, and restarted once the
    // delay has passed; a restart that fails is tried again.
    std::list<PTMessage> verification(long period);
    std::list<PTMessage> tryKillAll();

    int getProcessCount() const { return static_cast<int>(table_.size()); }
    int getProcessTry(std::string name, std::string args) const;
    // Forgets the entries; the processes are not signalled.
    void deleteByName(std::string name, std::string args);

    // The program a process was started as, without "--..." or ":..." tails;
    // empty when there is no such process or it has no command line.
    std::string getNameByPid(int pid) const;
    // Processes whose program (first command-line word) contains name.
    std::list<int> getPidByName(std::string name) const;
    // Processes whose whole command line contains both texts.
    std::list<int> getPidByName(std::string name, std::string args) const;
    // Processes that run exactly this program (executable or first
    // command-line word), never pid 1 or the calling process.
    std::list<int> getPidByProgram(std::string name);

    // Detaches the calling program; 0 in the daemon, -1 when it cannot fork.
    int toDaemon();
    // Kills every other running copy of the calling program.
    void killZombie();

private:
    std::string program(const std::string& name);
    bool runs(const Process& entry);
    bool recordRestart(const std::string& key, long period);
    // Restarts the entry at it (erased; the new one goes to the end).
    void restart(std::list<Process>::iterator it, long period, std::list<PTMessage>& records);
    // A child that has run long enough has its restarts counted afresh.
    void settle(const Process& entry);

    // Restarts of a key put off: the current delay and when it ends
    // (monotonic seconds, as every time the table keeps).
    struct BackOff {
        long delay = 0;
        long due = 0;
    };

    // Sets when a put-off restart is due; the delay taken.
    static long putOff(BackOff& wait, long now);

    std::list<Process> table_;
    std::map<std::string, BackOff> backOff_;
    long checkInterval_ = 10;
    std::map<std::string, std::map<int, long>> history_;  // name + " " + args → number → monotonic time
    int maxTries_;
    std::map<std::string, std::string> programs_;  // name without "/" → path found on PATH
};

}  // namespace ptools
