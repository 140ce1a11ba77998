#include "supervisor.h"

#include <signal.h>

#include <cstdio>

#include "childstart.h"
#include "clock/clock.h"
#include "leftovers.h"
#include "release.h"
#include "utils.h"

namespace {

volatile sig_atomic_t stopFlag = 0;

void requestStop(int) { stopFlag = 1; }

// A stop waits at most this long for a pause to notice it.
const long kSliceMs = 200;
// Checks of the children: the interval used when the configured one is not a
// positive number, and the longest one taken (a day), which keeps the pauses
// in range even where long has 32 bits.
const int kDefaultInterval = 10;
const int kLongestInterval = 86400;
// An earlier copy stops its children one second each when told to; a worker
// only disconnects its port.
const long kCopyGraceMs = 10000;
const long kCopyGracePerChildMs = 1000;
const long kWorkerGraceMs = 10000;

const char* wordOf(tools::TypeMessage result) {
    switch (result) {
    case tools::MSG_INFO: return "successfully";
    case tools::MSG_ERROR: return "failed";
    default: return "";
    }
}

int intervalOf(const std::string& text) {
    int value = tools::Converter::GetInt32s(text);
    if (value < 1) return kDefaultInterval;
    return value > kLongestInterval ? kLongestInterval : value;
}

}  // namespace

bool stopRequested() { return stopFlag != 0; }

void installStopHandler() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

void printMissingConfiguration(const std::string& defaultPath) {
    std::printf("Can not find the configuration file %s. \n", defaultPath.c_str());
    std::printf("If the file is located in another directory submit the path as the first parameter when you start.\n");
}

int exitStatus(int startResult) { return stopRequested() || startResult >= 0 ? 0 : -1; }

// The children run in "/", so they get the configuration path absolute.
Supervisor::Supervisor(const SupervisorTexts& texts, std::string path, int maxTries)
    : configPath(ptools::absolutePath(path)),
      logger(std::make_unique<tools::Logger>()),
      tools(std::make_unique<ptools::PTools>(maxTries)),
      config(std::make_unique<tools::ConfigLoader>(configPath)),
      texts_(texts) {}

Supervisor::~Supervisor() { closeConnection(); }

std::string Supervisor::fixedText(MLType kind, const std::string& text) const {
    switch (kind) {
    case MLConnectDB: return "Connect to DataBase " + text + " ";
    case MLPortList: return "Getting ports ID ";
    case MLNoPorts: return "No ports found ";
    case MLDaemon: return "Attempting to go to the demon mode ";
    case MLBanner:
        return std::string("********** STARTING KESTROVA v") + MAIN_VERSION + " - " + CODE_NAME + " **********";
    case MLExit: return texts_.exit;
    case MLTerminating: return texts_.terminating + text + " ";
    case MLStarting: return "Starting " + text + " ";
    case MLCycleStart: return "Verification cycle starting with interval " + text + " sec";
    case MLRestarting: return "Restarting " + text + " successfully";
    case MLCycleDown: return texts_.cycleDown;
    case MLLoadLibrary: return "Try load SQLite3 libs.. " + text + " ";
    case MLAdd: return "Add " + text + " ";
    }
    return text;
}

void Supervisor::messageToLog(MLType kind, tools::TypeMessage result, const std::string& text) {
    logger->SaveMessage(texts_.sender, fixedText(kind, text) + wordOf(result), result);
}

void Supervisor::note(const std::string& text, tools::TypeMessage type) {
    logger->SaveMessage(texts_.sender, text, type);
}

bool Supervisor::passable(const std::string& path) {
    if (path.find(' ') == std::string::npos) return true;
    note("A path with blanks cannot be passed to a child: " + path, tools::MSG_ERROR);
    return false;
}

bool Supervisor::pause(long milliseconds) {
    while (milliseconds > 0 && !stopRequested()) {
        long slice = milliseconds < kSliceMs ? milliseconds : kSliceMs;
        tools::sleepMs(slice);
        milliseconds -= slice;
    }
    return !stopRequested();
}

int Supervisor::start() {
    if (config->loadConfig() != 0) return -1;
    logDir = config->getValue("pathtologdir");
    logger->SetLogFile(logDir, texts_.logFile);
    logOpened();
    messageToLog(MLBanner, tools::MSG_INFO);
    if (!passable(configPath)) return -5;

    std::string library = config->getValue("pathtos3");
    messageToLog(MLLoadLibrary, tools::MSG_WARNING, library);
    dbLayer = std::make_unique<tools::DBMan>(library, logDir);
    if (dbLayer->isReady())
        messageToLog(MLLoadLibrary, tools::MSG_INFO, library);
    else
        messageToLog(MLLoadLibrary, tools::MSG_ERROR, library + " (" + dbLayer->loadFailure() + ")");

    dbPath = config->getValue("pathtodb");
    db = dbLayer->OpenDB(dbPath);
    if (!db) {
        messageToLog(MLConnectDB, tools::MSG_ERROR, dbPath);
        return -3;
    }
    messageToLog(MLConnectDB, tools::MSG_INFO, dbPath);
    int result = readPortsOrSayWhy();
    closeConnection();
    portsPending_ = result == kReadAgain;
    if (!portsPending_) dbLayer.reset();
    if (result < 0 || stopRequested()) return result;

    if (tools->toDaemon() != 0) {
        messageToLog(MLDaemon, tools::MSG_ERROR);
        return -2;
    }
    messageToLog(MLDaemon, tools::MSG_INFO);
    endLeftovers();
    if (stopRequested()) return 0;
    startChildren();
    if (stopRequested()) return 0;
    verificationCycle();
    if (!stopRequested()) messageToLog(MLCycleDown, tools::MSG_INFO);
    return 0;
}

bool Supervisor::portListRead(const tools::Read<std::list<int>>& list) {
    if (!list) messageToLog(MLPortList, tools::MSG_ERROR);
    return list.done();
}

int Supervisor::readPortsOrSayWhy() {
    const int result = readPorts();
    if (result == kReadAgain)
        note("The ports could not be read from the data base (" + tools::DBMan::status + "); trying again in " +
                 std::to_string(intervalOf(config->getValue("interval"))) + " s",
             tools::MSG_ERROR);
    return result;
}

// A lock or a passing fault must not end supervision for good: the list is
// read again at every check until it is read, and the workers are started
// then. False when the list read shows there is nothing to supervise.
bool Supervisor::readPortsAgain() {
    db = dbLayer->OpenDB(dbPath);
    if (!db) {
        messageToLog(MLConnectDB, tools::MSG_ERROR, dbPath);
        return true;
    }
    const int result = readPortsOrSayWhy();
    closeConnection();
    if (result == kReadAgain) return true;
    portsPending_ = false;
    dbLayer.reset();
    if (result < 0) return false;
    endLeftovers();
    startWorkers(ports);
    return true;
}

void Supervisor::closeConnection() {
    if (db && dbLayer) dbLayer->CloseS3_DB(db);
    db = nullptr;
}

// An earlier copy is asked to stop first, so that it stops its own children;
// workers it could not stop (or that a crashed copy left behind) would poll a
// port twice once ours start.
void Supervisor::endLeftovers() {
    supervision::Wait wait = [this](long milliseconds) { return pause(milliseconds); };
    std::string self = supervision::ownProgram();
    if (!self.empty()) {
        long grace = kCopyGraceMs + kCopyGracePerChildMs * static_cast<long>(ports.size() + 1);
        supervision::endProcesses(*tools, self, tools->getPidByProgram(self), grace, wait);
    }
    std::string worker = config->getValue(texts_.workerKey);
    std::list<int> orphans;
    for (int id : ports)
        orphans.splice(orphans.end(),
                       supervision::processesWithArgs(*tools, worker, {std::to_string(id), configPath}));
    supervision::endProcesses(*tools, worker, orphans, kWorkerGraceMs, wait);
}

void Supervisor::startWorkers(const std::list<int>& ids) {
    std::string worker = config->getValue(texts_.workerKey);
    for (int id : ids) {
        if (stopRequested()) return;
        ptools::PTMessage started = tools->runByName(worker, std::to_string(id) + " " + configPath, 0).front();
        messageToLog(MLStarting, started.error ? tools::MSG_ERROR : tools::MSG_INFO, started.name);
    }
}

void Supervisor::startOthers(std::string program, std::string arguments) {
    if (!tools->getPidByProgram(program).empty()) {
        ptools::PTMessage added = tools->addByName(program, arguments, 0).front();
        messageToLog(MLAdd, added.error ? tools::MSG_ERROR : tools::MSG_INFO, added.name);
        return;
    }
    ptools::PTMessage started = tools->runByName(program, arguments, 0).front();
    messageToLog(MLStarting, started.error ? tools::MSG_ERROR : tools::MSG_INFO, started.name);
}

void Supervisor::verificationCycle() {
    cycleBegins();
    const long begin = tools::elapsedSeconds();
    int interval = intervalOf(config->getValue("interval"));
    long clearTime = tools::Converter::GetInt32s(config->getValue("cleartime"));
    tools->setCheckInterval(interval);
    running = true;
    messageToLog(MLCycleStart, tools::MSG_INFO, std::to_string(interval));
    while (running) {
        for (int fifth = 0; fifth < 5; ++fifth)
            if (!pause(interval * 200L)) return;
        logRestarts(tools->verification(clearTime));
        if (portsPending_ && !readPortsAgain()) return;
        afterCheck(begin);
        if (tools->getProcessCount() == 0 && !portsPending_) return;
    }
}

void Supervisor::logRestarts(const std::list<ptools::PTMessage>& records) {
    for (const ptools::PTMessage& record : records) {
        std::string text = record.name + " " + record.args;
        if (record.delay > 0)
            note(text + " ended (" + ptools::describeEnd(record.status) +
                     ") and keeps ending: it is restarted in " + std::to_string(record.delay) + " s",
                 tools::MSG_ERROR);
        else if (record.error)
            messageToLog(MLRestarting, tools::MSG_ERROR, text);
        else if (record.pid != -1)
            messageToLog(MLRestarting, tools::MSG_WARNING,
                         text + ". Try #" + std::to_string(tools->getProcessTry(record.name, record.args)));
    }
}

void Supervisor::stop() {
    running = false;
    std::list<ptools::PTMessage> survivors;
    for (const ptools::PTMessage& record : tools->tryKillAll()) {
        messageToLog(MLTerminating, record.error ? tools::MSG_ERROR : tools::MSG_INFO, record.name + " " + record.args);
        if (record.error && record.pid > 0) survivors.push_back(record);
    }
    killSurvivors(survivors);
    messageToLog(MLExit, tools::MSG_INFO);
}

// A child that did not end on SIGTERM (stopped, or hanging in its port) would
// outlive us as an orphan still holding its port: after the grace period it
// is killed, as an earlier copy of ours would be. The stop itself is under
// way, so the pauses here do not give way to it.
void Supervisor::killSurvivors(const std::list<ptools::PTMessage>& survivors) {
    supervision::Wait wait = [](long milliseconds) {
        tools::sleepMs(milliseconds);
        return true;
    };
    for (const ptools::PTMessage& child : survivors) {
        note(child.name + " " + child.args + " (pid " + std::to_string(child.pid) +
                 ") did not end on SIGTERM and is killed after " + std::to_string(kWorkerGraceMs / 1000) + " s",
             tools::MSG_WARNING);
        supervision::endProcesses(*tools, child.name, {child.pid}, kWorkerGraceMs, wait);
    }
}
