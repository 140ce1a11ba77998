#pragma once

#include <list>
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
    void readLogsDeep();
    void startChildren() override;
    void cycleBegins() override;
    void afterCheck(long cycleBegin) override;

    std::string logsDeep;
    bool logsCleared_ = false;
};
