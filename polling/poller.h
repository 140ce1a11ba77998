#pragma once

#include <list>
#include <optional>
#include <string>

#include "supervisor.h"

// Pollmaster: one Pollworker per active polling port; deletes old collected
// data at start and old log directories once, an hour into supervision.
class Poller : public Supervisor {
public:
    Poller();
    explicit Poller(std::string configPath);

    int startPoller() { return start(); }
    void stopPoller() { stop(); }
    void startChild(const std::list<int>& ids) { startWorkers(ids); }

private:
    int readPorts() override;
    // LOGS_DEEP and the newest row stored, which the log clean-up needs.
    void readLogsDeep();
    void startChildren() override;
    void cycleBegins() override;
    void afterCheck(long cycleBegin) override;

    std::string logsDeep;
    // The newest row stored at start: the log clean-up ages nothing past it.
    // None when it could not be read: every log directory is kept.
    std::optional<long> newestStored;
    bool logsCleared_ = false;
};
