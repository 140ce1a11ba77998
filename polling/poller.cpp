#include "poller.h"

#include "clock/clock.h"
#include "clock/clockbound.h"
#include "clock/dayoftries.h"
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
    if (!portListRead(list)) return kReadAgain;
    if (list->empty()) {
        messageToLog(MLPortList, tools::MSG_ERROR);
        return -4;
    }
    messageToLog(MLPortList, tools::MSG_INFO);
    ports = *list;
    readLogsDeep();
    dbLayer->dropTimeIndexes(db);
    note("Clear old data");
    dbLayer->clearOldData(db);
    return 0;
}

// Without them no log directory is removed: a failed read keeps them all.
void Poller::readLogsDeep() {
    const tools::Read<std::string> deep = dbLayer->getSysParamByName("LOGS_DEEP", db);
    if (deep) logsDeep = *deep;
    else note("Can't read LOGS_DEEP from the data base (" + tools::DBMan::status + "); old log directories are kept",
              tools::MSG_ERROR);
    if (!deep) return;
    const tools::Read<tools::DBMan::DataKept> kept = dbLayer->readDataKept(db);
    if (kept) newestStored = kept->newest;
    else note("Can't read the newest row stored from the data base (" + tools::DBMan::status +
                  "); old log directories are kept",
              tools::MSG_ERROR);
}

void Poller::startChildren() {
    if (pause(kPauseBeforeWorkersMs)) startChild(ports);
}

void Poller::cycleBegins() { note("verificationCycle"); }

void Poller::afterCheck(long cycleBegin) {
    if (logsCleared_ || tools::elapsedSeconds() - cycleBegin < kLogCleanUpAfter) return;
    note("Clear old logs file");
    logsCleared_ = true;
    if (!newestStored) return;
    // A clock set ahead of the data would take today's directory for old.
    const tools::ClockBound there(tools::now(), *newestStored);
    if (there.clockAheadOfNewest())
        note("The clock reads " + tools::dayText(there.now()) + ", past the date of the newest row stored: log "
                 "directories are aged from " + tools::dayText(there.agesFrom()));
    tools::Converter::clearOldDir(logDir, tools::Converter::GetInt32s(logsDeep), there);
}
