#include "poller.h"

#include "clock/clock.h"
#include "clock/takeupdate.h"
#include "platform.h"
#include "utils.h"

namespace {

const SupervisorTexts kPollerTexts{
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

Poller::Poller(std::string configPath) : Supervisor(kPollerTexts, std::move(configPath), kMaxTries) {}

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
    if (channelKeys_.due()) channelKeys_.add(*dbLayer, db);
    note("Clear old data");
    takeUpDate();
    keptReads_.note(dbLayer->clearOldData(db, *date_), "what the data base keeps", "no old data is deleted");
    return 0;
}

// Without it no log directory is removed: a failed read keeps them all.
void Poller::readLogsDeep() {
    const tools::Read<std::string> deep = dbLayer->getSysParamByName("LOGS_DEEP", db);
    if (deep) logsDeep = *deep;
    else note("Can't read LOGS_DEEP from the data base (" + tools::DBMan::status + "); old log directories are kept",
              tools::MSG_ERROR);
}

// Both clean-ups go by what the date and the box's clock have both reached:
// the readings the meters dated, the record the workers keep and the clock
// weighed together, never one of them alone.
void Poller::takeUpDate() {
    if (!date_)
        date_ = std::make_unique<tools::TrustedDate>(
            tools::TrustedDate::recordPathFor(dbPath),
            [this](const std::string& text, tools::TypeMessage type) { note(text, type); });
    tools::takeUpDate(*date_, dbLayer->readDataKept(db), keptReads_,
                      "the date goes by the record of the date and the box's clock meanwhile");
}

void Poller::startChildren() {
    if (pause(kPauseBeforeWorkersMs)) startChild(ports);
}

void Poller::cycleBegins() { note("verificationCycle"); }

void Poller::addChannelKeysAgain() {
    if (!channelKeys_.due()) return;
    tools::DBMan layer(config->getValue("pathtos3"), logDir);
    sqlite3* connection = layer.isReady() ? layer.OpenDB(dbPath) : nullptr;
    channelKeys_.add(layer, connection);
    if (connection) layer.CloseS3_DB(connection);
}

void Poller::afterCheck(long cycleBegin) {
    addChannelKeysAgain();
    if (logsCleared_ || tools::elapsedSeconds() - cycleBegin < kLogCleanUpAfter) return;
    note("Clear old logs file");
    logsCleared_ = true;
    if (!logsDeep || !date_) return;
    // The workers have kept the date on since the start.
    date_->settle();
    tools::Converter::clearOldDir(logDir, tools::Converter::GetInt32s(*logsDeep), *date_);
}
