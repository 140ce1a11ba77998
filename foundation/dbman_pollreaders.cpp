/*
 * Runs the polling side's queries and turns their rows into meter, port and plain-value records. A
 * reader hands a statement and its bound values to readRows, whose callback copies columns by
 * position, so the fill code and the statement's column order must change together. A failed read
 * comes back as a failure, kept apart from a missing row, which shows as an empty container,
 * nullopt or a fixed default. Texts go through copyText, and a cut one is reported by reportCut.
 * The start date for reading a meter is built up from the newest stored date, the meter's own
 * start and the configured depth.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "dbman.h"
#include "utf8.h"
#include "utils.h"

namespace tools {
namespace {

// Days to reach back when DEFAULT_REQUEST_DEEP is absent or unusable.
constexpr int kDefaultRequestDepth = 60;
// The port mode of the UPPD client, whose port string holds login@password.
constexpr int kUppdPortMode = 5;

// Texts longer than their record field are cut between characters, never
// inside one; the field stays terminated. True when the text was cut.
template <size_t N>
bool copyText(char (&field)[N], const std::string& text) {
    // std::string::copy writes no terminator, so one byte of the field is held back for the zero
    // set next.
    const size_t length = text.copy(field, utf8PrefixWithin(text, N - 1));
    field[length] = '\0';
    return length < text.size();
}

// The columns every meter query starts with; a cut password is reported.
template <class OnCut>
void fillSchet(const Statement& row, Schet& meter, const OnCut& onCut) {
    // Positions 0 to 10 are shared by the meter statements; a column inserted among them shifts
    // every later one here and in fillMeterInterval.
    meter.idSchet = row.getInt(0);
    meter.idFiders = row.getInt(1);
    meter.serial = row.getInt(2);
    meter.callnum = row.getInt(3);
    // The callback gets the field after the cut, so it can report what was kept but not what was
    // lost.
    if (copyText(meter.passw, row.getText(4))) onCut("the meter password", meter.passw, true);
    if (copyText(meter.syspassw, row.getText(5))) onCut("the meter system password", meter.syspassw, true);
    meter.needsync = row.getInt(6);
    meter.minsync = row.getInt(7);
    meter.maxsync = row.getInt(8);
    meter.dt_start = row.getInt(9);
    meter.dt_end = row.getInt(10);
}

// The profile class and its interval follow the common columns.
void fillMeterInterval(const Statement& row, Schet& meter) {
    meter.idGRCom = row.getInt(11);
    meter.interval = row.getInt(12);
}

}  // namespace

Read<std::list<Schet>> DBMan::getSchet(sqlite3* db, int idPorts) {
    std::list<Schet> meters;
    // The pointers stay valid while more meters are added, because a std::list never moves its
    // elements. A vector of meters would break this.
    std::vector<Schet*> withExtParams;
    const Stepped read = readRows(db, selectTSchet, {idPorts}, [&](const Statement& row) {
        Schet& meter = meters.emplace_back();
        fillSchet(row, meter, cutReporter());
        fillMeterInterval(row, meter);
        if (copyText(meter.np, row.getText(13))) reportCut("the meter number", meter.np, false);
        // Only meters with this flag cost a second query.
        if (row.getInt(14) == 1) withExtParams.push_back(&meter);
    });
    if (read.failed()) return read.failure();
    // The extra parameters are read once the meter query has finished, not from inside its row
    // callback. One failure here fails the whole call, so a caller never gets a meter with half
    // its parameters.
    for (Schet* meter : withExtParams) {
        const RowsRead extRead = readExtParams(db, meter->idSchet, meter->extParams);
        if (extRead != RowsRead::Done) return ReadFailure{extRead};
    }
    return meters;
}

// Rows are appended to the given list, and those read before a failure stay in it; getSchet then
// drops the whole meter list.
RowsRead DBMan::readExtParams(sqlite3* db, int idSchet, std::list<SchetExtParam>& into) {
    return readEachRow(db, selectTSchetExtParam, {idSchet}, [&](const Statement& row) {
        SchetExtParam& ext = into.emplace_back();
        ext.idTable = row.getInt(0);
        ext.active = row.getInt(1);
        ext.deep = row.getInt(2);
        ext.period = row.getInt(3);
        ext.lastconn = row.getInt(4);
    });
}

// Expects the text as it stands after the cut: its size is the byte count put in the message.
void DBMan::reportCut(const char* what, const std::string& kept, bool secret) {
    std::string shown = kept;
    if (secret) {
        // A login before an "@" may show, a password never.
        const size_t at = kept.find('@');
        // A kept text "user@pass" is shown as "user@***", and one without an "@" as "***".
        shown = (at == std::string::npos ? "" : kept.substr(0, at + 1)) + "***";
    }
    const std::string line = std::string("The text of ") + what + " does not fit its field and is cut to " +
                             std::to_string(kept.size()) + " bytes: \"" + shown + "\"";
    log(line, MSG_WARNING);
    // The listener is optional and gets the same line as the log, with the secret already masked.
    if (cutListener_) cutListener_(line);
}

// The flag withInterval must match the statement: columns 11 and 12 are touched only when it is
// set.
Read<std::optional<Schet>> DBMan::readSchet(sqlite3* db, const char* sql, const SqlValue& key, bool withInterval) {
    Schet meter;
    const Stepped read = readRows(
        db, sql, {key},
        [&](const Statement& row) {
            fillSchet(row, meter, cutReporter());
            if (withInterval) fillMeterInterval(row, meter);
        },
        true);
    if (read.failed()) return read.failure();
    // A query that ran well but matched nothing is not an error, so the default-filled meter is
    // not handed out.
    if (!read.any) return std::nullopt;
    return meter;
}

// The interval columns are not read here, so idGRCom and interval keep the defaults of Schet.
Read<std::optional<Schet>> DBMan::getSchetById(sqlite3* db, int idSchet) {
    return readSchet(db, selectTSchetById, idSchet, false);
}

// emplace keeps the first entry for a key: if two meters share a number, the id of the row
// delivered first wins.
Read<std::map<std::string, int>> DBMan::getSchetIdsByNP(sqlite3* db) {
    std::map<std::string, int> ids;
    const Stepped read =
        readRows(db, selectTSchetNumbers, {}, [&](const Statement& row) { ids.emplace(row.getText(1), row.getInt(0)); });
    if (read.failed()) return read.failure();
    return ids;
}

Read<std::optional<Schet>> DBMan::getSchetByNMeter(sqlite3* db, std::string callnum) {
    return readSchet(db, selectTSchetByCallNum, std::move(callnum), true);
}

Read<std::optional<Ports>> DBMan::getPorts(sqlite3* db, int idPorts) {
    Ports port;
    // The id comes from the argument, as the row does not supply it.
    port.idports = idPorts;
    const Stepped read = readRows(
        db, selectTPorts, {idPorts},
        [&](const Statement& row) {
            port.rsport = row.getInt(0);
            port.period = row.getInt(1);
            port.active = row.getInt(2) != 0;
            port.repeatcnt = row.getInt(3);
            port.readtm = row.getInt(4);
            port.writetm = row.getInt(5);
            port.timeoffset = row.getInt(6);
            if (copyText(port.ipadres, row.getText(7))) reportCut("the port address", port.ipadres, false);
            port.ipport = row.getInt(8);
            port.idtypeport = row.getInt(9);
            port.ismodem = row.getInt(11);
            // Column 12 is read ahead of column 10 because the report of a cut port string needs
            // the mode to know whether to mask it.
            port.portmode = row.getInt(12);
            // A UPPD port keeps login@password here; a mail port its subject,
            // a GPRS port its peer name.
            if (copyText(port.modemstr, row.getText(10)))
                reportCut("the port string", port.modemstr, port.portmode == kUppdPortMode);
            port.idsector = row.getInt(13);
            port.rsspeed = row.getInt(14);
            port.startmode = row.getInt(15);
        },
        true);
    if (read.failed()) return read.failure();
    if (!read.any) return std::nullopt;
    return port;
}

// Zero stands for nothing found, which the overload with a meter id relies on.
Read<long> DBMan::getMaxDate(sqlite3* db, const std::string& query, const SqlValues& values) {
    long time = 0;
    const Stepped read = readRows(
        db, query.c_str(), values,
        [&](const Statement& row) {
            // A row of any other width is ignored and leaves the result at zero.
            if (row.columnCount() == 1) time = row.getInt(0);
        },
        true);
    if (read.failed()) return read.failure();
    return time;
}

// Nothing stored yet: the meter is read from its start when that is within
// the default depth, else from the default depth back.
Read<long> DBMan::getMaxDate(sqlite3* db, const std::string& query, const SqlValues& values, int idSchet,
                             long today) {
    const Read<long> latest = getMaxDate(db, query, values);
    // Both a failure and a found date end here; only a successful zero goes on to the fallback.
    if (!latest || *latest != 0) return latest;
    const Read<int> depth = requestDepth(db);
    if (!depth) return depth.failure();
    long dtStart = 0;
    const Stepped start =
        readRows(db, selectTSchetDtStart, {idSchet}, [&](const Statement& row) { dtStart = row.getInt(0); }, true);
    if (start.failed()) return start.failure();
    // No further back than the midnight depth dates before today's.
    const long oldest = localMidnightAfter(today, -*depth);
    // With a depth of 60, a meter started 5 days ago is read from the midnight of its start, and
    // one started a year ago from 60 days back. An unknown start, zero, also takes the 60 days.
    return dtStart != 0 ? std::max(Converter::EmptyTime(dtStart), oldest) : oldest;
}

// A depth that is no whole number of days (or is negative) would start the
// reading today, or in the future: the default is used, with a warning.
Read<int> DBMan::requestDepth(sqlite3* db) {
    std::string text;
    const Stepped read = readRows(
        db, selectSysParamByName, {"DEFAULT_REQUEST_DEEP"}, [&](const Statement& row) { text = row.getText(0); },
        true);
    if (read.failed()) return read.failure();
    // A parameter that is not set takes the default without a warning.
    if (!read.any) return kDefaultRequestDepth;
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    // At most nine digits are accepted, so std::stoi cannot overflow an int. For "  30 " first is
    // 2 and last is 3, the next non-digit is at 4, past last, and "30" is converted. In "6 0" the
    // inner space comes before last, so the text is refused.
    const bool digits = first != std::string::npos && last - first < 9 &&
                        text.find_first_not_of("0123456789", first) > last;
    if (digits) return std::stoi(text.substr(first, last - first + 1));
    log("DEFAULT_REQUEST_DEEP \"" + text + "\" is not a number of days; " + std::to_string(kDefaultRequestDepth) +
            " are used",
        MSG_WARNING);
    return kDefaultRequestDepth;
}

Read<long> DBMan::getMaxDateDGr(int idFiders, long notAfter, sqlite3* db) {
    return getMaxDate(db, selectMaxDTGr, {idFiders, notAfter});
}

// Shares the runner of getMaxDate, since the statement alone decides between oldest and newest;
// zero again means no date.
Read<long> DBMan::getMinDateDGr(int idFiders, long notAfter, sqlite3* db) {
    return getMaxDate(db, selectMinDTGr, {idFiders, notAfter});
}

// No row gives an empty text, which a caller cannot tell from a stored empty one.
Read<std::string> DBMan::getString(sqlite3* db, const std::string& query, const SqlValues& values) {
    std::string text;
    const Stepped read =
        readRows(db, query.c_str(), values, [&](const Statement& row) { text = row.getText(0); }, true);
    if (read.failed()) return read.failure();
    return text;
}

Read<int> DBMan::getInt(sqlite3* db, const std::string& query, const SqlValues& values) {
    // Returned when no row matches, so a stored -1 looks the same.
    int value = -1;
    const Stepped read =
        readRows(db, query.c_str(), values, [&](const Statement& row) { value = row.getInt(0); }, true);
    if (read.failed()) return read.failure();
    return value;
}

Read<std::optional<int>> DBMan::dataVersion(sqlite3* db) {
    // A pragma the library does not know gives no row.
    std::optional<int> version;
    const Stepped read =
        readRows(db, selectDataVersion, {}, [&](const Statement& row) { version = row.getInt(0); }, true);
    if (read.failed()) return read.failure();
    return version;
}

// Keeps the order in which the statement delivers the ports.
Read<std::list<int>> DBMan::readPortList(sqlite3* db, const char* sql) {
    std::list<int> ports;
    const Stepped read = readRows(db, sql, {}, [&](const Statement& row) { ports.push_back(row.getInt(0)); });
    if (read.failed()) return read.failure();
    return ports;
}

Read<std::list<int>> DBMan::getIDPortsListForPoll(sqlite3* db) { return readPortList(db, selectIDPortsForPoll); }

Read<std::list<int>> DBMan::getIDPortsListForRelay(sqlite3* db) {
    log("sql for relayer:", MSG_INFO);
    log(selectIDPortsForRelay2, MSG_INFO);
    return readPortList(db, selectIDPortsForRelay2);
}

// The name is bound as a value, not joined into the statement text.
Read<std::string> DBMan::getSysParamByName(std::string name, sqlite3* db) {
    return getString(db, selectSysParamByName, {std::move(name)});
}

}  // namespace tools
