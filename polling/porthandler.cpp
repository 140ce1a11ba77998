#include "porthandler.h"

#include "clock.h"
#include "utils.h"

namespace {

constexpr int kGoOn = 0;
constexpr int kSleepStepSeconds = 60;
// A port row without a usable period is still polled, once an hour.
constexpr int kFallbackPeriod = 60;

}  // namespace

PortHandler::PortHandler(std::string pathtocon, std::string pathtopr, std::string logDirectory, std::string pathtos3)
    : protocols(std::make_unique<ProtocolsManager>(std::move(pathtopr))),
      connections(std::make_unique<ConnectionManager>(std::move(pathtocon))),
      dbLayer(std::make_unique<tools::DBMan>(std::move(pathtos3), logDirectory)),
      logDir(std::move(logDirectory)) {}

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
    for (bool first = true;; first = false) {
        log("Try get port from DB", tools::MSG_TRACE);
        port.reset(dbLayer->getPorts(db, idPort));
        if (!port) {
            log("Can't retrieve port's information from DB. Requesting procedure will be terminated",
                tools::MSG_FATAL);
            return -3;
        }
        if (first && port->startmode != 0) {
            closeDb();
        } else {
            if (first) tools::sleepSeconds(port->timeoffset);
            const int result = runPass(idPort);
            if (result != kGoOn) return result;
            endPass();
        }
        sleepUntilNextPass();
        if (!reopenAfterSleep()) return -1;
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
    db = dbLayer->OpenDB(dbPath);
    if (!db) {
        log("Can't open DataBase file. Requesting procedure will be terminated", tools::MSG_FATAL);
        return -2;
    }
    return kGoOn;
}

int PortHandler::runPass(int idPort) {
    log("Try get list meters from DB", tools::MSG_TRACE);
    std::unique_ptr<std::list<Schet>> meters(dbLayer->getSchet(db, idPort));
    if (!meters) {
        log("Can't retrieve meter's information from DB. Requesting procedure will be terminated",
            tools::MSG_FATAL);
        return -4;
    }
    if (meters->empty()) {
        log("There are no meters on port. Terminated", tools::MSG_INFO);
        return -5;
    }
    for (Schet& meter : *meters) {
        if (pollMeter(meter) == PassEnd::NoConnectionObject) return -5;
    }
    return kGoOn;
}

void PortHandler::endPass() {
    closeDb();
    releaseConnection();
    if (passFailed) {
        log("Requesting procedure has been finished with errors. Initiate sleep", tools::MSG_INFO);
        passFailed = false;
    } else {
        log("All data has been requested. Initiate sleep", tools::MSG_INFO);
    }
}

void PortHandler::sleepUntilNextPass() {
    int period = port->period;
    if (period < 1) {
        log("Port period " + std::to_string(period) + " is not valid; " + std::to_string(kFallbackPeriod) +
                " minutes are used",
            tools::MSG_WARNING);
        period = kFallbackPeriod;
    }
    const long wake = countSleepTime(period, port->timeoffset);
    do {
        tools::sleepSeconds(kSleepStepSeconds);
    } while (tools::now() < wake);
}

bool PortHandler::reopenAfterSleep() {
    log(" ", tools::MSG_INFO);
    log(std::string(73, '*'), tools::MSG_INFO);
    log("Try to open DB after sleep", tools::MSG_TRACE);
    // The path loaded before the sleep: a changed one is taken up a cycle later.
    db = dbLayer->OpenDB(config->getValue("pathtodb"));
    if (db) log("DataBase is opened", tools::MSG_TRACE);
    config->loadConfig();
    logger->setLogLevel(config->getValue("loglevel"));
    if (!db) {
        log("Can't open data base file. Requesting procedure will be terminated", tools::MSG_FATAL);
        return false;
    }
    return true;
}

void PortHandler::closeDb() {
    if (!db) return;
    dbLayer->CloseS3_DB(db);
    db = nullptr;
}

void PortHandler::log(const std::string& text, tools::TypeMessage type) {
    if (logger) logger->SaveMessage(sender, text, type);
}
