#include "protocol.h"

#include <utility>

#include "calendardays.h"

namespace protocol {

namespace {

// A driver's number setting: values below 1 take the driver's default.
int orDefault(int value, int fallback) { return value < 1 ? fallback : value; }

}  // namespace

bool RefusedDay::goesOn(DayOutcome outcome, long day, int part) {
    switch (outcome) {
    case DayOutcome::Kept: return true;
    case DayOutcome::Refused:
        if (givenUp.count({day, part}) != 0) {
            passedOver.insert({day, part});
            return true;
        }
        heldBack = {day, part};
        return false;
    case DayOutcome::Failed: cutShort = day; return false;
    }
    return false;
}

long RefusedDay::dayGivenUp(int part) const {
    for (const Refusal& refusal : givenUp) {
        if (refusal.part == part) return refusal.day;
    }
    return 0;
}

bool RefusedDay::goesOnPastRefusedLog(long since, int part) {
    const long given = dayGivenUp(part);
    return goesOn(DayOutcome::Refused, given != 0 ? given : tools::localMidnightAfter(since, 0), part);
}

void Protocol::toLog(std::string text, tools::TypeMessage kind) {
    if (silent || !logger) return;
    ptools::ILog* log = logger;
    log->SaveMessage(logSource, std::move(text), kind);
}

bool Protocol::HandShakeRemoute(int) { return true; }

void Protocol::CloseSession() {}

void Protocol::SetTime() {}

std::string Protocol::getVersion() { return ""; }

void Protocol::setLogFileName(std::string name) {
    logFileName = std::move(name);
    if (logFileName.empty()) silent = true;
}

void Protocol::setLogger(tools::Logger* replacement) {
    logger = replacement;
    if (logger) silent = false;
}

void Protocol::setUpLog(const std::string& logDir, std::unique_ptr<tools::Logger>& ownLogger) {
    logSource.clear();
    if (logger) return;
    ownLogger = std::make_unique<tools::Logger>(logDir, logFileName);
    if (logFileName.empty()) ownLogger->toEmpty();
    logger = ownLogger.get();
}

void Protocol::setUpSession(connection::Connection* lent, const std::string& logDir,
                            std::unique_ptr<tools::Logger>& ownLogger) {
    setUpLog(logDir, ownLogger);
    connection = lent;
    sessionFlag = false;
    if (!connection) {
        writeLog(*this, "Connection object is null.", tools::MSG_FATAL);
    } else if (connection->getConnectionStatus() != 1) {
        connection->connecting();
    }
}

void storeSessionSettings(Protocol& driver, std::string serial, long startDate, int sendPause, int readTimeout,
                          int secondTimeout, int depth, int interval, int repeats,
                          const SessionDefaults& defaults) {
    driver.serial = std::move(serial);
    driver.startDate = startDate;
    driver.sendPause = orDefault(sendPause, defaults.sendPause);
    driver.depth = orDefault(depth, defaults.depth);
    driver.interval = orDefault(interval, defaults.interval);
    driver.readTimeout = orDefault(readTimeout, defaults.readTimeout);
    driver.secondTimeout = orDefault(secondTimeout, defaults.secondTimeout);
    driver.repeats = orDefault(repeats, defaults.repeats);
}

void writeLog(Protocol& driver, const std::string& text, tools::TypeMessage kind) {
    if (!driver.logger) return;
    ptools::ILog* log = driver.logger;
    log->SaveMessage(driver.logSource, text, kind);
}

}  // namespace protocol
