#include "poller.h"

#include <memory>

#include "clock.h"
#include "platform.h"
#include "utils.h"

namespace {

const SupervisorTexts kTexts{
    "Pollmaster",
    "Poller.log",
    "pollworkername",
    "Pollmaster exit ",
    "Terminating Pollworker process: ",
    "No any Pollworker to start or Pollworker has not started. Verification cycle down ",
};

const int kMaxTries = 3;
const long kPauseBeforeWorkersMs = 2000;
const long kLogCleanUpAfter = 3600;

}  // namespace

Poller::Poller() : Poller(tools::platformPath("/etc/Kestrova/Pollmaster.conf")) {}

Poller::Poller(std::string configPath) : Supervisor(kTexts, std::move(configPath), kMaxTries) {}

// No port ends the run before anything is deleted; a list that could not
// be read is read again later.
int Poller::readPorts() {
    const tools::Read<std::list<int>> list = dbLayer->getIDPortsListForPoll(db);
    if (!list || list->empty()) {
        messageToLog(MLPortList, tools::MSG_ERROR);
        return list ? -4 : kReadAgain;
    }
    messageToLog(MLPortList, tools::MSG_INFO);
    ports = *list;
    logsDeep = dbLayer->getSysParamByName("LOGS_DEEP", db).valueOr("");
    dbLayer->dropTimeIndexes(db);
    note("Clear old data");
    dbLayer->clearOldData(db);
    return 0;
}

void Poller::startChildren() {
    if (pause(kPauseBeforeWorkersMs)) startChild(ports);
}

void Poller::cycleBegins() { note("verificationCycle"); }

void Poller::afterCheck(long cycleBegin) {
    if (logsCleared_ || tools::now() - cycleBegin < kLogCleanUpAfter) return;
    note("Clear old logs file");
    tools::Converter::clearOldDir(logDir, tools::Converter::GetInt32s(logsDeep));
    logsCleared_ = true;
}
