/*
 * Holds the shared base of the meter drivers: how a visit proceeds past days a meter refuses, and
 * how a driver gets its log, connection and settings. RefusedDay takes the outcome of each day
 * read, answers whether to go on, and records in its fields why a day was passed over or the
 * reading stopped. A session is set up log first, then connection, because a missing connection is
 * itself logged.
 */
#include "protocol.h"

#include <algorithm>
#include <utility>

#include "clock/calendardays.h"

namespace protocol {

namespace {

// A driver's number setting: values below 1 take the driver's default.
int orDefault(int value, int fallback) { return value < 1 ? fallback : value; }

}  // namespace

long firstDateAfter(long from) { return tools::localMidnightAfter(from + 1, 0); }

// True means the caller may read on. A refusal before firstDate is passed without a record, but
// only for part 0. Any other refusal is passed only if that day and part are in givenUp; otherwise
// it is kept in heldBack and stops the reading, as a failure does through cutShort.
bool RefusedDay::goesOn(DayOutcome outcome, long day, int part) {
    if (outcome == DayOutcome::Refused && part == 0 && day < firstDate) return true;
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

// Asks for all remaining dates at once and falls back to single dates only to find the refused
// one. With days 1 to 5 and day 3 refused, no stopping day given: the joint read fails, days 1 and
// 2 are read alone, day 3 is refused alone, and if goesOn passes it, days 4 and 5 are read jointly
// again.
bool RefusedDay::readsDates(long firstDay, long lastDay, const DatesReader& read) {
    bool alone = false;
    for (long day = firstDay; day <= lastDay;) {
        const DatesRead found = read(day, alone);
        switch (found.outcome) {
        case DayOutcome::Kept:
            if (!alone) return true;
            break;
        case DayOutcome::Failed: return goesOn(DayOutcome::Failed, std::max(day, found.stoppedIn));
        case DayOutcome::Refused:
            if (!alone) {
                // Which date the meter could not serve, the refusal does not say.
                alone = true;
                // Resumes where the joint read stopped; max keeps an earlier or unset stoppedIn
                // from moving back. With alone now set, a second refusal goes to goesOn, so the
                // same day is not retried endlessly.
                day = std::max(day, found.stoppedIn);
                continue;
            }
            if (!goesOn(DayOutcome::Refused, day)) return false;
            alone = false;
            break;
        }
        day = tools::localMidnightAfter(day, 1);
    }
    return true;
}

// givenUp is searched first, so a part found in both sets yields a day that goesOn passes over; 0
// means neither set names the part.
long RefusedDay::dayOfPart(int part) const {
    for (const std::set<Refusal>* refusals : {&givenUp, &held}) {
        for (const Refusal& refusal : *refusals) {
            if (refusal.part == part) return refusal.day;
        }
    }
    return 0;
}

bool RefusedDay::goesOnPastRefusedPart(long since, int part) {
    const long named = dayOfPart(part);
    return goesOn(DayOutcome::Refused, named != 0 ? named : tools::localMidnightAfter(since, 0), part);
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

// An empty name silences toLog, and a later name does not undo that; only setLogger with a logger
// does.
void Protocol::setLogFileName(std::string name) {
    logFileName = std::move(name);
    if (logFileName.empty()) silent = true;
}

void Protocol::setLogger(tools::Logger* replacement) {
    logger = replacement;
    if (logger) silent = false;
}

// Needs the file name set beforehand. A logger already present is kept; otherwise the driver only
// borrows the one in ownLogger, which has to outlive its use.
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

// Unlike toLog, this does not look at silent, so a silenced driver's logger still receives the
// line.
void writeLog(Protocol& driver, const std::string& text, tools::TypeMessage kind) {
    if (!driver.logger) return;
    ptools::ILog* log = driver.logger;
    log->SaveMessage(driver.logSource, text, kind);
}

}  // namespace protocol
