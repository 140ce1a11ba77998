#include "porthandler.h"

#include <malloc.h>

#include "clock/clock.h"
#include "clock/takeupdate.h"
#include "clock/periodboundary.h"
#include "utils.h"

namespace {

constexpr int kGoOn = 0;
constexpr int kSleepStepSeconds = 60;
// A port row without a usable period is still polled, once an hour.
constexpr int kFallbackPeriod = 60;
// More handshake attempts than this only keep a silent meter's port busy.
constexpr int kMostRepeats = 100;

int usablePeriod(int period) { return period < 1 ? kFallbackPeriod : period; }

}  // namespace

PortHandler::PortHandler(std::string pathtocon, std::string pathtopr, std::string logDirectory, std::string pathtos3)
    : protocols(std::make_unique<ProtocolsManager>(std::move(pathtopr))),
      connections(std::make_unique<ConnectionManager>(std::move(pathtocon))),
      dbLayer(std::make_unique<tools::DBMan>(std::move(pathtos3), logDirectory)),
      logDir(std::move(logDirectory)) {
    // A worker stores in short transactions and reads back little: a small
    // page cache keeps its peak memory low without slowing its stores.
    dbLayer->limitPageCache(tools::DBMan::kWorkerPageCacheKib);
    dbLayer->alsoReportCutsTo([this](const std::string& line) { log(line, tools::MSG_WARNING); });
}

PortHandler::~PortHandler() {
    if (driver) releaseDriver(false);
    releaseConnection();
    closeDb();
}

std::string PortHandler::portNumberText(int idPort) {
    const std::string number = std::to_string(idPort);
    return idPort >= 0 && idPort <= 9 ? "0" + number : number;
}

std::string PortHandler::logFileNameFor(int idPort) { return "Pollworker_id" + portNumberText(idPort) + ".log"; }

int PortHandler::start(int idPort, std::string configPath) {
    const int opened = openFirst(idPort, configPath);
    if (opened != kGoOn) return opened;
    for (bool first = true;;) {
        log("Try get port from DB", tools::MSG_TRACE);
        tools::Read<std::optional<Ports>> row = dbLayer->getPorts(db(), idPort);
        if (row && !*row) {
            log("Can't retrieve port's information from DB. Requesting procedure will be terminated",
                tools::MSG_FATAL);
            return -3;
        }
        if (row) {
            port = std::make_unique<Ports>(**row);
            boundPortRow();
            if (first && port->startmode != 0) {
                closeDb();
            } else {
                if (first) tools::sleepSeconds(port->timeoffset);
                const int result = runPass(idPort);
                if (result != kGoOn) return result;
                endPass();
            }
            first = false;
        } else {
            // A lock or a passing fault: the row is still there, so the port
            // is polled again once the data base can be read.
            log("Can't read port's information from DB: " + tools::DBMan::status + ". Trying again after the sleep",
                tools::MSG_ERROR);
            closeDb();
        }
        sleepUntilNextPass();
        if (!reopenAfterSleep()) return -1;
    }
}

// Values no port is meant to have are bounded, with a warning, so that one
// wrong cell cannot put off the first pass for years or hold the port for
// centuries against a silent meter.
void PortHandler::boundPortRow() {
    const long periodSeconds = usablePeriod(port->period) * 60L;
    if (port->timeoffset > periodSeconds || port->timeoffset < -periodSeconds) {
        const int32_t bounded = static_cast<int32_t>(port->timeoffset > 0 ? periodSeconds : -periodSeconds);
        log("Port time offset " + std::to_string(port->timeoffset) + " s is beyond the port period; " +
                std::to_string(bounded) + " s are used",
            tools::MSG_WARNING);
        port->timeoffset = bounded;
    }
    if (port->repeatcnt > kMostRepeats) {
        log("Port repeat count " + std::to_string(port->repeatcnt) + " is too large; " +
                std::to_string(kMostRepeats) + " are used",
            tools::MSG_WARNING);
        port->repeatcnt = kMostRepeats;
    }
}

int PortHandler::openFirst(int idPort, const std::string& configPath) {
    config = std::make_unique<tools::ConfigLoader>(configPath);
    config->loadConfig();
    rdepth = tools::Converter::GetInt32s(config->getValue("rdepth"));
    logFileName = logFileNameFor(idPort);
    logger = std::make_unique<tools::Logger>(config->getValue("pathtologdir"), logFileName);
    logger->setLogLevel(config->getValue("loglevel"));

    const std::string dbPath = config->getValue("pathtodb");
    if (dbPath.empty()) {
        log("Path to DataBase file is empty. Requesting procedure will be terminated", tools::MSG_FATAL);
        return -1;
    }
    const auto report = [this](const std::string& text, tools::TypeMessage type) { log(text, type); };
    date = std::make_unique<tools::TrustedDate>(tools::TrustedDate::recordPathFor(dbPath), report);
    refusedDays = std::make_unique<RefusedDays>(RefusedDays::pathFor(dbPath, portNumberText(idPort)), *date, report);
    refusedDays->load();
    if (!dbLayer->isReady()) log("SQLite library not loaded: " + dbLayer->loadFailure(), tools::MSG_ERROR);
    if (!openDataBase(dbPath)) {
        log("Can't open DataBase file. Requesting procedure will be terminated", tools::MSG_FATAL);
        return -2;
    }
    return kGoOn;
}

int PortHandler::runPass(int idPort) {
    log("Try get list meters from DB", tools::MSG_TRACE);
    tools::Read<std::list<Schet>> meters = dbLayer->getSchet(db(), idPort);
    if (!meters) {
        log("Can't retrieve meter's information from DB. Requesting procedure will be terminated",
            tools::MSG_FATAL);
        return -4;
    }
    if (meters->empty()) {
        log("There are no meters on port. Terminated", tools::MSG_INFO);
        return -5;
    }
    refusedDays->keepOnly(*meters);
    // The readings the meters dated are evidence of the date before any clock is read.
    tools::takeUpDate(*date, dbLayer->readDataKept(db()), keptReads,
                      "the date goes by the record of the date and the clocks meanwhile");
    for (Schet& meter : *meters) {
        if (pollMeter(meter) == PassEnd::NoConnectionObject) return -5;
    }
    // The box's clock is judged once every meter of the pass has been read:
    // a pair read before the meter that agrees with it is no verdict.
    date->settle();
    return kGoOn;
}

void PortHandler::endPass() {
    closeDb();
    releaseConnection();
    // A first pass's decoded replies and lists leave heap the allocator keeps
    // for ever; the worker then sleeps for most of its life, so give it back.
    malloc_trim(0);
    if (passFailed) {
        log("Requesting procedure has been finished with errors. Initiate sleep", tools::MSG_INFO);
        passFailed = false;
    } else {
        log("All data has been requested. Initiate sleep", tools::MSG_INFO);
    }
}

// Without a port row read yet (its first read failed) the worker looks again
// a minute later.
void PortHandler::sleepUntilNextPass() {
    long wake = 0;
    if (port) {
        if (port->period < 1)
            log("Port period " + std::to_string(port->period) + " is not valid; " + std::to_string(kFallbackPeriod) +
                    " minutes are used",
                tools::MSG_WARNING);
        wake = countSleepTime(usablePeriod(port->period), port->timeoffset);
    }
    do {
        tools::sleepSeconds(kSleepStepSeconds);
        if (port) wake = tools::nearerBoundary(wake, usablePeriod(port->period), port->timeoffset, tools::now());
    } while (tools::now() < wake);
}

bool PortHandler::reopenAfterSleep() {
    log(" ", tools::MSG_INFO);
    log(std::string(73, '*'), tools::MSG_INFO);
    log("Try to open DB after sleep", tools::MSG_TRACE);
    // The path loaded before the sleep: a changed one is taken up a cycle later.
    const bool opened = openDataBase(config->getValue("pathtodb"));
    if (opened) log("DataBase is opened", tools::MSG_TRACE);
    config->loadConfig();
    logger->setLogLevel(config->getValue("loglevel"));
    if (!opened) {
        log("Can't open data base file. Requesting procedure will be terminated", tools::MSG_FATAL);
        return false;
    }
    return true;
}

bool PortHandler::openDataBase(const std::string& path) {
    if (!dataBase || dataBase->path() != path) dataBase = std::make_unique<tools::FollowedDataBase>(*dbLayer, path);
    dataBase->follow();
    return db() != nullptr;
}

void PortHandler::closeDb() {
    if (dataBase) dataBase->letGo();
}

bool PortHandler::followDataBase() {
    if (!dataBase) return false;
    const bool replaced = dataBase->follow();
    if (replaced) {
        log("Data base file " + dataBase->path() + " was replaced on disk: what follows is stored in the new file",
            tools::MSG_WARNING);
    }
    if (dataBase->newlyGone()) {
        log("Data base file " + dataBase->path() + " " + dataBase->goneText() +
                ": nothing is stored until a file is there again; the meters not stored are read again next pass",
            tools::MSG_ERROR);
    }
    if (dataBase->newlyBack()) {
        log("Data base file " + dataBase->path() + " is there again: what follows is stored in it",
            tools::MSG_WARNING);
    }
    return replaced;
}

void PortHandler::log(const std::string& text, tools::TypeMessage type) {
    if (logger) logger->SaveMessage(sender, text, type);
}
