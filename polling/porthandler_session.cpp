// One meter session of a pass: plug-in choice, handshake, clock check, the
// four data requests and the clock correction.
#include <cstring>

#include "clock/clock.h"
#include "porthandler.h"
#include "porthandler_sql.h"
#include "utils.h"

namespace {

// Used when a meter's profile class gives no interval.
constexpr int kDefaultInterval = 30;
constexpr int kDefaultHandshakeAttempts = 15;
// Write time-outs for ports without one: a modem line needs its pause.
constexpr int kModemPortType = 3;
constexpr int kModemWriteTimeout = 100;
constexpr int kOtherWriteTimeout = 1;
// Clock limits of a meter whose own limits make no sense; it is not corrected.
constexpr int kDefaultMinSync = 15;
constexpr int kDefaultMaxSync = 300;

struct TableRequest {
    TableTypes type;
    const char* switchedOff;
};

// The order in which the tables of a meter are read.
constexpr TableRequest kRequestOrder[] = {
    {TABLE_AUTOREAD, "Requesting Autoread data is turn off."},
    {TABLE_PROFILE, "Requesting Profile data is turn off."},
    {TABLE_MULTIM, "Requesting Multim data is turn off."},
    {TABLE_JOURNAL, "Requesting Events Journal data is turn off."},
};

template <size_t N>
std::string fixedText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

PortHandler::PassEnd PortHandler::pollMeter(Schet& meter) {
    currentMeter = &meter;
    // The clock the last meter showed is none of this one's.
    meterClock.reset();
    followDataBase();
    PassEnd end = PassEnd::Done;
    std::string connectionName;
    std::string driverName;
    if (!skipSwitchedOff() && checkNames(connectionName, driverName)) {
        log("Create connection", tools::MSG_TRACE);
        if (!connection) connection = connections->getConnectionByName(connectionName);
        if (!connection) {
            log("Can't create Connection object", tools::MSG_ERROR);
            end = PassEnd::NoConnectionObject;
        } else if (makeDriver(driverName) && openConnection(connectionName, driverName)) {
            readMeter();
        }
    }
    currentMeter = nullptr;
    return end;
}

bool PortHandler::skipSwitchedOff() {
    const SchetExtParam* whole = getSchetExtParam(TABLE_METER);
    const long lastAu = GetLastAu();
    const long lastGr = GetLastGr() + currentMeter->interval * 60L;
    const std::string tail = std::to_string(currentMeter->serial) + " lastAu = " +
                             tools::Converter::getDateTimeShortStr(lastAu) +
                             " lastGr = " + tools::Converter::getDateTimeShortStr(lastGr);
    // A switched-off meter is still read once its stored profile no longer reaches today.
    if (whole && whole->active == 0 && lastGr >= tools::Converter::EmptyTime(tools::now())) {
        log("Skip meter with meter serial: " + tail, tools::MSG_INFO);
        return true;
    }
    log("Begin requesting procedure with meter serial: " + tail, tools::MSG_INFO);
    return false;
}

bool PortHandler::checkNames(std::string& connectionName, std::string& driverName) {
    log("Get connection name from DB", tools::MSG_TRACE);
    connectionName = dbLayer->getString(db(), tools::selectNameTypePort, {port->idtypeport}).valueOr("");
    if (connectionName.empty()) {
        meterFailed("Can't retrieve connection name from DB.");
        return false;
    }
    log("Get port name from DB", tools::MSG_TRACE);
    driverName = dbLayer->getString(db(), tools::selectNameTypeSchet, {currentMeter->idSchet}).valueOr("");
    if (driverName.empty()) {
        meterFailed("Can't retrieve port name from DB.");
        return false;
    }
    if (!port->active) {
        log("Port is not active and will be skipped: " + driverName, tools::MSG_INFO);
        passFailed = true;
        return false;
    }
    if (!connections->exist(connectionName)) {
        meterFailed("Can't load dynamic library for Connection: " + connectionName);
        return false;
    }
    if (!protocols->exist(driverName)) {
        meterFailed("Can't load dynamic library for Protocol: " + driverName);
        return false;
    }
    return true;
}

bool PortHandler::makeDriver(const std::string& driverName) {
    log("Create protocol object", tools::MSG_TRACE);
    driver = protocols->getProtocolByName(driverName);
    if (driver) return true;
    meterFailed("Can't create protocol object");
    releaseConnection();
    return false;
}

// A connection already connected by an earlier meter of the pass is reused.
bool PortHandler::openConnection(const std::string& connectionName, const std::string& driverName) {
    if (connection->getConnectionStatus() == 1) return true;
    connection->setExternalParameter(*port);
    if (connection->connecting()) return true;
    meterFailed("Can't connect with Connection: " + connectionName + " and Port: " + driverName +
                " Connection error: " + connection->getLastError());
    releaseConnection();
    releaseDriver(false);
    return false;
}

void PortHandler::readMeter() {
    sessionClock.start();
    sessionStepped = false;
    if (!initDriver()) {
        releaseDriver(false);
        return;
    }
    log("Begin handshake", tools::MSG_TRACE);
    if (!driver->HandShakeRemoute(port->repeatcnt < 1 ? kDefaultHandshakeAttempts : port->repeatcnt)) {
        meterFailed("Can't connect to meter. This meter will be skip.");
        releaseDriver(false);
        return;
    }
    log("Try get time from meter", tools::MSG_TRACE);
    // Taken before the read: carried on from here, the meter's clock is never behind what it shows.
    const long long readBeganMs = tools::elapsedMs();
    const long meterTime = driver->getTime();
    const long boxTime = tools::now();
    if (meterTime == 0) {
        meterFailed("Can't get time from meter. This meter will be skip.");
        releaseDriver(true);
        return;
    }
    if (clockStepped()) {
        releaseDriver(true);
        return;
    }
    log("Meter time is: " + tools::Converter::getDateTimeShortStr(meterTime), tools::MSG_INFO);
    meterClock.read(meterTime, boxTime, readBeganMs);
    date->witnessClock(meterWitness(), meterTime, boxTime);

    bool correct = currentMeter->needsync > 0;
    int minLimit = currentMeter->minsync;
    int maxLimit = currentMeter->maxsync;
    if (minLimit >= maxLimit) {
        correct = false;
        minLimit = kDefaultMinSync;
        maxLimit = kDefaultMaxSync;
    }
    if (!syncTime(minLimit, maxLimit, meterTime + 1)) {
        releaseDriver(true);
        return;
    }
    // The trusted date tells how long the refused days read from the file
    // have been held back.
    refusedDays->takeUp();
    for (const TableRequest& table : kRequestOrder) {
        if (clockStepped()) break;
        const SchetExtParam* ext = getSchetExtParam(table.type);
        if (ext && ext->active != 1) log(table.switchedOff, tools::MSG_INFO);
        else requestData(table.type);
    }
    sayHeldBack();
    // Set by a clock that was stepped, the meter's clock would be wrong too.
    if (correct && !clockStepped()) syncDevice();
    releaseDriver(true);
}

bool PortHandler::clockStepped() {
    if (sessionStepped) return true;
    const long step = sessionClock.step();
    if (step == 0) return false;
    sessionStepped = true;
    meterFailed("The box's clock was set " + std::to_string(step > 0 ? step : -step) + " s " +
                (step > 0 ? "ahead" : "back") + " during the session of meter serial " +
                std::to_string(currentMeter->serial) +
                ": the session ends, nothing read since is stored, and the meter is read again next pass");
    return true;
}

// A profile interval guessed for one that could not be read would put the
// meter's intervals at wrong times.
bool PortHandler::initDriver() {
    driver->setLogFileName(logFileName);
    log("Init protocol object", tools::MSG_TRACE);
    const tools::Read<int> stored = dbLayer->getInt(db(), tools::selectGRComValue, {currentMeter->idGRCom});
    if (!stored) {
        meterFailed("Can't read the profile interval of meter serial " + std::to_string(currentMeter->serial) +
                    " from DB: " + tools::DBMan::status + ". This meter will be skip.");
        return false;
    }
    const int interval = *stored < 1 ? kDefaultInterval : *stored;
    int writeTimeout = port->writetm;
    if (writeTimeout < 1) writeTimeout = port->idtypeport == kModemPortType ? kModemWriteTimeout : kOtherWriteTimeout;
    driver->setLogger(logger.get());
    driver->init(connection, logDir, std::to_string(currentMeter->serial), currentMeter->idFiders, writeTimeout,
                 port->readtm, 0, rdepth, interval, currentMeter->dt_start, port->repeatcnt);
    log("Protocol object inited", tools::MSG_TRACE);
    if (currentMeter->callnum > 0) driver->address = std::to_string(currentMeter->callnum);
    const std::string password = fixedText(currentMeter->passw);
    if (!password.empty()) driver->password = password;
    return true;
}

void PortHandler::releaseConnection() {
    if (!connection) return;
    connection->disconnect();
    connections->closeConnection(connection);
    connection = nullptr;
}

void PortHandler::releaseDriver(bool closeSession) {
    if (closeSession) driver->CloseSession();
    protocols->closeProtocol(driver);
    driver = nullptr;
}

void PortHandler::meterFailed(const std::string& text) {
    log(text, tools::MSG_ERROR);
    passFailed = true;
}
