#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>

#include "channelkeys.h"
#include "clock/trusteddate.h"
#include "failedreads.h"
#include "supervisor.h"

// Pollmaster: one Pollworker per active polling port; deletes old collected
// data at start and old log directories once, an hour into supervision; gives
// the file the channel keys it lacks, at start or later while running.
class Poller : public Supervisor {
public:
    Poller();
    explicit Poller(std::string configPath);

    int startPoller() { return start(); }
    void stopPoller() { stop(); }
    void startChild(const std::list<int>& ids) { startWorkers(ids); }

private:
    int readPorts() override;
    // LOGS_DEEP, which the log clean-up needs.
    void readLogsDeep();
    // The trusted date, from the data base and the record.
    void takeUpDate();
    void startChildren() override;
    void cycleBegins() override;
    void afterCheck(long cycleBegin) override;
    // Another try at the channel keys once it is due, on a connection of its own.
    void addChannelKeysAgain();

    // None when it could not be read: every log directory is kept.
    std::optional<std::string> logsDeep;
    std::unique_ptr<tools::TrustedDate> date_;
    // The date's read and the clean-up's: one lock fails both, said once.
    tools::FailedReads keptReads_{[this](const std::string& text, tools::TypeMessage type) { note(text, type); }};
    bool logsCleared_ = false;
    tools::ChannelKeys channelKeys_;
};
