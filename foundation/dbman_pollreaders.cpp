#include <algorithm>
#include <memory>
#include <vector>

#include "calendardays.h"
#include "clock.h"
#include "dbman.h"
#include "utf8.h"
#include "utils.h"

namespace tools {
namespace {

constexpr int kDefaultRequestDepth = 60;
// The port mode of the UPPD client, whose port string holds login@password.
constexpr int kUppdPortMode = 5;

// Texts longer than their record field are cut between characters, never
// inside one; the field stays terminated. True when the text was cut.
template <size_t N>
bool copyText(char (&field)[N], const std::string& text) {
    const size_t length = text.copy(field, utf8PrefixWithin(text, N - 1));
    field[length] = '\0';
    return length < text.size();
}

// The columns every meter query starts with; a cut password is reported.
template <class OnCut>
void fillSchet(const Statement& row, Schet& meter, const OnCut& onCut) {
    meter.idSchet = row.getInt(0);
    meter.idFiders = row.getInt(1);
    meter.serial = row.getInt(2);
    meter.callnum = row.getInt(3);
    if (copyText(meter.passw, row.getText(4))) onCut("the meter password", meter.passw, true);
    if (copyText(meter.syspassw, row.getText(5))) onCut("the meter system password", meter.syspassw, true);
    meter.needsync = row.getInt(6);
    meter.minsync = row.getInt(7);
    meter.maxsync = row.getInt(8);
    meter.dt_start = row.getInt(9);
    meter.dt_end = row.getInt(10);
}

// The profile class and its interval follow the common columns.
void fillInterval(const Statement& row, Schet& meter) {
    meter.idGRCom = row.getInt(11);
    meter.interval = row.getInt(12);
}

}  // namespace

std::list<Schet>* DBMan::getSchet(sqlite3* db, int idPorts) {
    auto meters = std::make_unique<std::list<Schet>>();
    std::vector<Schet*> withExtParams;
    const ReadResult read = readRows(db, selectTSchet, {idPorts}, [&](const Statement& row) {
        Schet& meter = meters->emplace_back();
        fillSchet(row, meter, cutReporter());
        fillInterval(row, meter);
        if (copyText(meter.np, row.getText(13))) reportCut("the meter number", meter.np, false);
        if (row.getInt(14) == 1) withExtParams.push_back(&meter);
    });
    if (read == ReadResult::Failed) return nullptr;
    for (Schet* meter : withExtParams)
        if (!readExtParams(db, meter->idSchet, meter->extParams)) return nullptr;
    return meters.release();
}

bool DBMan::readExtParams(sqlite3* db, int idSchet, std::list<SchetExtParam>& into) {
    return readRows(db, selectTSchetExtParam, {idSchet}, [&](const Statement& row) {
               SchetExtParam& ext = into.emplace_back();
               ext.idTable = row.getInt(0);
               ext.active = row.getInt(1);
               ext.deep = row.getInt(2);
               ext.period = row.getInt(3);
               ext.lastconn = row.getInt(4);
           }) != ReadResult::Failed;
}

void DBMan::reportCut(const char* what, const std::string& kept, bool secret) {
    std::string shown = kept;
    if (secret) {
        // A login before an "@" may show, a password never.
        const size_t at = kept.find('@');
        shown = (at == std::string::npos ? "" : kept.substr(0, at + 1)) + "***";
    }
    const std::string line = std::string("The text of ") + what + " does not fit its field and is cut to " +
                             std::to_string(kept.size()) + " bytes: \"" + shown + "\"";
    log(line, MSG_WARNING);
    if (cutListener_) cutListener_(line);
}

Schet* DBMan::readSchet(sqlite3* db, const char* sql, const SqlValue& key, bool withInterval) {
    auto meter = std::make_unique<Schet>();
    const ReadResult read = readRows(
        db, sql, {key},
        [&](const Statement& row) {
            fillSchet(row, *meter, cutReporter());
            if (withInterval) fillInterval(row, *meter);
        },
        true);
    return read == ReadResult::Rows ? meter.release() : nullptr;
}

Schet* DBMan::getSchetById(sqlite3* db, int idSchet) { return readSchet(db, selectTSchetById, idSchet, false); }

Schet* DBMan::getSchetByNP(sqlite3* db, std::string np) {
    return readSchet(db, selectTSchetByNP, std::move(np), false);
}

Schet* DBMan::getSchetByNMeter(sqlite3* db, std::string callnum) {
    return readSchet(db, selectTSchetByCallNum, std::move(callnum), true);
}

Ports* DBMan::getPorts(sqlite3* db, int idPorts) {
    bool readFailed = false;
    return getPorts(db, idPorts, readFailed);
}

Ports* DBMan::getPorts(sqlite3* db, int idPorts, bool& readFailed) {
    auto port = std::make_unique<Ports>();
    port->idports = idPorts;
    const ReadResult read = readRows(
        db, selectTPorts, {idPorts},
        [&](const Statement& row) {
            port->rsport = row.getInt(0);
            port->period = row.getInt(1);
            port->active = row.getInt(2) != 0;
            port->repeatcnt = row.getInt(3);
            port->readtm = row.getInt(4);
            port->writetm = row.getInt(5);
            port->timeoffset = row.getInt(6);
            if (copyText(port->ipadres, row.getText(7))) reportCut("the port address", port->ipadres, false);
            port->ipport = row.getInt(8);
            port->idtypeport = row.getInt(9);
            port->ismodem = row.getInt(11);
            port->portmode = row.getInt(12);
            // A UPPD port keeps login@password here; a mail port its subject,
            // a GPRS port its peer name.
            if (copyText(port->modemstr, row.getText(10)))
                reportCut("the port string", port->modemstr, port->portmode == kUppdPortMode);
            port->idsector = row.getInt(13);
            port->rsspeed = row.getInt(14);
            port->startmode = row.getInt(15);
        },
        true);
    readFailed = read == ReadResult::Failed;
    return read == ReadResult::Rows ? port.release() : nullptr;
}

DBMan::ReadResult DBMan::readTime(sqlite3* db, const std::string& query, const SqlValues& values, long& time) {
    time = 0;
    return readRows(
        db, query.c_str(), values,
        [&](const Statement& row) {
            if (row.columnCount() == 1) time = row.getInt(0);
        },
        true);
}

long DBMan::getMaxDate(sqlite3* db, const std::string& query, const SqlValues& values) {
    long result = 0;
    readTime(db, query, values, result);
    return result;
}

long DBMan::getMaxDate(sqlite3* db, const std::string& query, const SqlValues& values, int idSchet) {
    bool readFailed = false;
    return getMaxDate(db, query, values, idSchet, readFailed);
}

long DBMan::getMaxDate(sqlite3* db, const std::string& query, const SqlValues& values, int idSchet,
                       bool& readFailed) {
    long latest = 0;
    readFailed = readTime(db, query, values, latest) == ReadResult::Failed;
    if (latest != 0) return latest;
    const long depth = requestDepth(db);
    const long current = now();
    long dtStart = 0;
    const ReadResult read =
        readRows(db, selectTSchetDtStart, {idSchet}, [&](const Statement& row) { dtStart = row.getInt(0); }, true);
    readFailed = readFailed || read == ReadResult::Failed;
    // No further back than the midnight depth dates before today's.
    const long oldest = localMidnightAfter(current, -depth);
    if (read == ReadResult::Failed) return oldest;
    return dtStart != 0 ? std::max(Converter::EmptyTime(dtStart), oldest) : oldest;
}

// A depth that is no whole number of days (or is negative) would start the
// reading today, or in the future: the default is used, with a warning.
int DBMan::requestDepth(sqlite3* db) {
    std::string text;
    const ReadResult read = readRows(
        db, selectSysParamByName, {"DEFAULT_REQUEST_DEEP"}, [&](const Statement& row) { text = row.getText(0); },
        true);
    if (read != ReadResult::Rows) return kDefaultRequestDepth;
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    const bool digits = first != std::string::npos && last - first < 9 &&
                        text.find_first_not_of("0123456789", first) > last;
    if (digits) return std::stoi(text.substr(first, last - first + 1));
    log("DEFAULT_REQUEST_DEEP \"" + text + "\" is not a number of days; " + std::to_string(kDefaultRequestDepth) +
            " are used",
        MSG_WARNING);
    return kDefaultRequestDepth;
}

long DBMan::getMaxDateDGr(int idFiders, sqlite3* db) { return getMaxDate(db, selectMaxDTGr, {idFiders}); }

long DBMan::getMinDateDGr(int idFiders, sqlite3* db) { return getMaxDate(db, selectMinDTGr, {idFiders}); }

std::string DBMan::getString(sqlite3* db, const std::string& query, const SqlValues& values) {
    std::string text;
    readRows(db, query.c_str(), values, [&](const Statement& row) { text = row.getText(0); }, true);
    return text;
}

int DBMan::getInt(sqlite3* db, const std::string& query, const SqlValues& values) {
    bool readFailed = false;
    return getInt(db, query, values, readFailed);
}

int DBMan::getInt(sqlite3* db, const std::string& query, const SqlValues& values, bool& readFailed) {
    int value = 0;
    const ReadResult read =
        readRows(db, query.c_str(), values, [&](const Statement& row) { value = row.getInt(0); }, true);
    readFailed = read == ReadResult::Failed;
    switch (read) {
        case ReadResult::Failed: return 0;
        case ReadResult::Empty: return -1;
        case ReadResult::Rows: break;
    }
    return value;
}

std::unique_ptr<std::list<int>> DBMan::readPortList(sqlite3* db, const char* sql) {
    auto ports = std::make_unique<std::list<int>>();
    if (readRows(db, sql, {}, [&](const Statement& row) { ports->push_back(row.getInt(0)); }) == ReadResult::Failed)
        return nullptr;
    return ports;
}

std::list<int>* DBMan::getIDPortsListForPoll(sqlite3* db) {
    auto ports = readPortList(db, selectIDPortsForPoll);
    return ports && !ports->empty() ? ports.release() : nullptr;
}

std::list<int>* DBMan::readIDPortsListForPoll(sqlite3* db) { return readPortList(db, selectIDPortsForPoll).release(); }

std::list<int>* DBMan::getIDPortsListForRelay(sqlite3* db) {
    log("sql for relayer:", MSG_INFO);
    log(selectIDPortsForRelay2, MSG_INFO);
    return readPortList(db, selectIDPortsForRelay2).release();
}

std::string DBMan::getSysParamByName(std::string name, sqlite3* db) {
    // No open file is a failed read like any other, so callers can tell it from an unset parameter.
    return getString(db, selectSysParamByName, {std::move(name)});
}

}  // namespace tools
