#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "clock/trusteddate.h"
#include "dbman.h"
#include "profilechannels.h"
#include "utils.h"

namespace tools {
namespace {

// Collected-data tables, in the order of the clean-up, with their time column.
// Each has a unique key led by (idFiders, time); files made before had an
// index "<table>_<time>" on time alone too.
struct CollectedTable {
    const char* name;
    const char* time;
};
constexpr CollectedTable kCollectedTables[] = {{"d_GR", "DT"}, {"d_AUTOREAD", "DT"}, {"d_Jurnal", "dt"},
                                               {"d_multim", "dt"}};

// The keys by which the readers seek a channel's rows, and the index each
// file lacking one is given. db/schema.sql makes d_GR's its unique key; a
// file made before has d_GR keyed (idFiders, DT, Dr) and gets the index.
struct ChannelIndex {
    const char* name;
    const char* table;
    const char* columns;
};
constexpr ChannelIndex kChannelIndexes[] = {{"d_GR_channel", "d_GR", "idFiders, Dr, DT"},
                                            {"d_AUTOREAD_channel", "d_AUTOREAD", "idFiders, tp, Dr, DT"}};

// Whether a key of the table ?1 leads with the columns ?2, as the file has them.
constexpr const char* kKeyLeading =
    "SELECT 1 FROM pragma_index_list(?1) l WHERE (SELECT group_concat(name, ', ') FROM (SELECT name FROM "
    "pragma_index_info(l.name) ORDER BY seqno)) || ',' LIKE ?2 || ',%' LIMIT 1;";

// The table's strands, "strands(feeder, channel)": its feeders, one seek each
// along its (idFiders, time) key, so the clean-up needs no index on time
// alone, which every list stored would pay for with a page per time
// (schema.sql says why); the profile's by channel as well, along its
// (idFiders, Dr, DT) key (profilechannels.h). Each walk's last row, null,
// stands for the rows without a feeder or a channel.
std::string strandWalk(const char* table) {
    const std::string feeders = std::string("feeders(id) AS (SELECT MIN(idFiders) FROM ") + table +
                                " UNION ALL SELECT (SELECT MIN(idFiders) FROM " + table +
                                " WHERE idFiders > id) FROM feeders WHERE id IS NOT NULL)";
    const std::string strands = std::string(table) == "d_GR"
                                    ? ", " KESTROVA_PROFILE_CHANNELS("SELECT id AS feeder FROM feeders")
                                      ", strands(feeder, channel) AS (SELECT feeder, channel FROM channels)"
                                    : ", strands(feeder, channel) AS (SELECT id, NULL FROM feeders)";
    return "WITH RECURSIVE " + feeders + strands + " ";
}

// The condition that a row of the table lies on the strand.
std::string onStrand(const char* table) {
    return std::string(table) == "d_GR" ? "idFiders IS feeder AND Dr IS channel" : "idFiders IS feeder";
}

// The rows whose time a meter gave: it dates nothing past its own clock. The
// current readings (tp 1) and the instantaneous values were stamped with the
// box's clock, which makes them no witness of the date.
struct MeterDated {
    const char* name;
    const char* time;
    const char* only;  // a further condition on the rows
};
constexpr MeterDated kMeterDated[] = {{"d_GR", "DT", ""}, {"d_Jurnal", "dt", ""}, {"d_AUTOREAD", "DT", " AND tp = 0"}};

// The oldest time of the table's meter-dated rows: one seek per strand.
std::string selectOldestRowTime(const MeterDated& table) {
    return strandWalk(table.name) + "SELECT MIN(t) FROM (SELECT (SELECT " + table.time + " FROM " + table.name +
           " WHERE " + onStrand(table.name) + table.only + " ORDER BY " + table.time +
           " ASC LIMIT 1) AS t FROM strands);";
}

// Each feeder's newest meter-dated row of the table, one seek per strand;
// the rows without a feeder as feeder -1.
std::string selectNewestRowTimes(const MeterDated& table) {
    return strandWalk(table.name) + "SELECT IFNULL(feeder, -1), MAX((SELECT " + table.time + " FROM " + table.name +
           " WHERE " + onStrand(table.name) + table.only + " ORDER BY " + table.time +
           " DESC LIMIT 1)) FROM strands GROUP BY feeder;";
}

constexpr const char* kFeederSerials = "SELECT idFiders, Serial FROM t_Schet ORDER BY idSchet;";

std::string deleteRowsBefore(const CollectedTable& table) {
    return strandWalk(table.name) + "DELETE FROM " + table.name + " WHERE rowid IN (SELECT " + table.name +
           ".rowid FROM strands JOIN " + table.name + " ON " + onStrand(table.name) + " AND " + table.time + " < ?);";
}

// Reals are stored with six decimals, as the readers of the data expect.
double stored(float value) { return Converter::round(value, 6); }

// Each row's values are bound straight from the record, in the order of its
// insert statement's columns.
int bindRow(Statement& insert, const DGR& r) {
    return insert.bindNumbers(r.idFiders, r.DT, r.Ind, stored(r.VAL), r.rcode, stored(r.VAL_POKAZ), r.Dr);
}

int bindRow(Statement& insert, const DAutoread& r) {
    return insert.bindNumbers(r.idFiders, r.DT, r.Dr, stored(r.Zn1), stored(r.Zn2), stored(r.Zn3), stored(r.Zn4),
                              r.tp);
}

int bindRow(Statement& insert, const DMultim& r) {
    return insert.bindNumbers(r.idFiders, r.dt, r.ELM, stored(r.WA), stored(r.WB), stored(r.WC), stored(r.VAA),
                              stored(r.VAB), stored(r.VAC), stored(r.FREQ), stored(r.IA), stored(r.IB),
                              stored(r.IC), stored(r.UA), stored(r.UB), stored(r.UC), stored(r.PFANGA),
                              stored(r.PFANGB), stored(r.PFANGC), stored(r.PHANGB), stored(r.PHANGC));
}

int bindRow(Statement& insert, const DJournal& r) { return insert.bindNumbers(r.idFiders, r.dt, r.IDSOB); }

// The order a list's rows are stored in: as they came.
template <class Row>
std::vector<const Row*> storeOrder(const std::list<Row>& rows) {
    std::vector<const Row*> order;
    order.reserve(rows.size());
    for (const Row& row : rows) order.push_back(&row);
    return order;
}

// The profile's by d_GR's key (idFiders, Dr, DT): a meter delivers it
// interval by interval across the channels, and so stored each row would
// land in the middle of the key rather than at the end of a channel's rows,
// which costs a new meter's first poll half as much again. Rows of one key
// keep their order, so the first of them is still the one kept.
std::vector<const DGR*> storeOrder(const std::list<DGR>& rows) {
    std::vector<const DGR*> order = storeOrder<DGR>(rows);
    std::stable_sort(order.begin(), order.end(), [](const DGR* a, const DGR* b) {
        return std::tie(a->idFiders, a->Dr, a->DT) < std::tie(b->idFiders, b->Dr, b->DT);
    });
    return order;
}

// One row, through the layer's statement runner with its busy waits.
template <class Row>
int insertRow(DBMan& layer, const char* sql, const Row* row, sqlite3* db) {
    if (!row || !db) return -1;
    Statement insert(layer.sqlite());
    return layer.runBound(db, insert, sql, [row](Statement& s) { return bindRow(s, *row); }) ==
                   DBMan::ExecResult::Failed
               ? -1
               : 0;
}

}  // namespace

bool DBMan::beginTransaction(sqlite3* db, const char* beginSql) {
    const long start = elapsedSeconds();
    while (ExecQry(beginSql, db) != 0) {
        if (elapsedSeconds() - start > WAIT_TIME) return false;
        sleepSeconds(1);
    }
    return true;
}

void DBMan::rollback(sqlite3* db) {
    // SQLite may already have rolled back on its own (a full disk, say).
    if (!sqlite().get_autocommit(db)) ExecQry(sqlRollback, db);
}

DBMan::Transaction::Transaction(DBMan& layer, sqlite3* db, Mode mode)
    : layer_(layer),
      db_(db),
      open_(db && layer.beginTransaction(db, mode == Mode::Immediate ? sqlBeginImmediate : sqlBegin)) {}

DBMan::Transaction::~Transaction() {
    if (open_) layer_.rollback(db_);
}

bool DBMan::Transaction::commit() {
    if (!open_) return false;
    if (layer_.ExecQry(sqlCommit, db_) == 0) {
        open_ = false;
        return true;
    }
    layer_.rollback(db_);
    open_ = false;
    return false;
}

// One transaction for the whole list: either every row is stored (a row its
// unique key refuses is already there) or none is, so a list that failed is
// asked for again from the same time at the next pass.
template <class Row>
int DBMan::storeList(std::list<Row>* rows, sqlite3* db, const char* insertSql,
                     const std::function<bool()>& beforeRows) {
    if (!rows) return -1;
    if (rows->empty()) return 1;
    Transaction transaction(*this, db);
    if (!transaction.begun()) return -1;
    bool stored = !beforeRows || beforeRows();
    {
        Statement insert(sqlite());
        const std::vector<const Row*> order = storeOrder(*rows);
        for (auto row = order.begin(); stored && row != order.end(); ++row)
            stored = runBound(db, insert, insertSql, [&row](Statement& s) { return bindRow(s, **row); }) !=
                     ExecResult::Failed;
    }
    return stored && transaction.commit() ? 1 : -1;
}

int DBMan::AddDGR(std::list<DGR>* rows, sqlite3* db) { return storeList(rows, db, insertDGR); }

int DBMan::AddDGR(DGR* row, sqlite3* db) { return insertRow(*this, insertDGR, row, db); }

int DBMan::AddDAutoread(std::list<DAutoread>* rows, sqlite3* db) {
    return storeList(rows, db, insertDAutoread,
                     [&] { return replaceCurrentReadings(db, *rows); });
}

int DBMan::AddDAutoread(DAutoread* row, sqlite3* db) { return insertRow(*this, insertDAutoread, row, db); }

int DBMan::AddDMultim(std::list<DMultim>* rows, sqlite3* db) { return storeList(rows, db, insertDMultim); }

int DBMan::AddDMultim(DMultim* row, sqlite3* db) { return insertRow(*this, insertDMultim, row, db); }

int DBMan::AddDJournal(std::list<DJournal>* rows, sqlite3* db) { return storeList(rows, db, insertDJournal); }

int DBMan::AddDJournal(DJournal* row, sqlite3* db) { return insertRow(*this, insertDJournal, row, db); }

// Only the newest current readings of a feeder are kept; deleting them inside
// the storing transaction means a failed store leaves the old ones in place.
bool DBMan::replaceCurrentReadings(sqlite3* db, const std::list<DAutoread>& rows) {
    std::set<int> feeders;
    Statement remove(sqlite());
    for (const DAutoread& row : rows) feeders.insert(row.idFiders);
    for (int feeder : feeders)
        if (run(db, remove, deleteCurrentAutoread, {feeder}) == ExecResult::Failed) return false;
    return true;
}

int DBMan::DelOldCurrentAutoread(sqlite3* db, int idFiders) {
    return ExecQry(deleteCurrentAutoread, {idFiders}, db);
}

int DBMan::updateExtParam(sqlite3* db, int idSchet, SchetExtParam ext) {
    return ExecQry(updateTSchetExtParamLastconn, {ext.lastconn, idSchet, ext.idTable}, db);
}

int DBMan::updatePortPeriod(sqlite3* db, int idPorts, int period) {
    return ExecQry(updateTPortsPeriod, {period, idPorts}, db);
}

Read<DBMan::DataKept> DBMan::readDataKept(sqlite3* db) {
    const Read<std::string> depth = getSysParamByName("DATABASE_DEEP", db);
    if (!depth) return depth.failure();
    DataKept kept;
    kept.days = depth->empty() ? 0L : static_cast<long>(std::max(0, Converter::GetInt32s(*depth)));
    std::map<int, DatedByMeter> dated;
    for (const MeterDated& table : kMeterDated) {
        const Read<long> oldest = getMaxDate(db, selectOldestRowTime(table), {});
        if (!oldest) return oldest.failure();
        if (*oldest > 0 && (kept.oldest == 0 || *oldest < kept.oldest)) kept.oldest = *oldest;
        const std::string newest = selectNewestRowTimes(table);
        const Stepped read = readRows(db, newest.c_str(), {}, [&](const Statement& row) {
            DatedByMeter& feeder = dated[row.getInt(0)];
            feeder.feeder = row.getInt(0);
            feeder.newest = std::max(feeder.newest, static_cast<long>(row.getInt(1)));
        });
        if (read.failed()) return read.failure();
    }
    const Stepped serials = readRows(db, kFeederSerials, {}, [&](const Statement& row) {
        const auto feeder = dated.find(row.getInt(0));
        if (feeder != dated.end()) feeder->second.serial = static_cast<long>(row.getInt(1));
    });
    if (serials.failed()) return serials.failure();
    for (const auto& [feeder, newest] : dated)
        if (newest.newest > 0) kept.dated.push_back(newest);
    return kept;
}

bool DBMan::clearOldData(sqlite3* db, const TrustedDate& date) {
    // Nothing is deleted on a failed read, nor for 0 (keep everything); a
    // negative depth, which would reach into the future, counts as 0. The
    // clock alone deletes nothing: the cut-off counts from the trusted date.
    const Read<DataKept> kept = readDataKept(db);
    if (!kept) return false;
    const std::optional<long> from = date.keptFrom(kept->days);
    if (!from) return true;
    for (const CollectedTable& table : kCollectedTables) ExecQry(deleteRowsBefore(table).c_str(), {*from}, db);
    return true;
}

void DBMan::dropTimeIndexes(sqlite3* db) {
    for (const CollectedTable& table : kCollectedTables) {
        const std::string index = std::string(table.name) + "_" + table.time;
        const Read<int> found = getInt(db, "select 1 from sqlite_master where type = 'index' and name = ?;", {index});
        if (!found) {
            log("Can't tell whether index " + index + " is there: " + status + "; next try at the next start",
                MSG_ERROR);
            continue;
        }
        if (*found != 1) continue;
        if (ExecQry(("drop index if exists " + index + ";").c_str(), db) == 0)
            log("Dropped index " + index + ": the clean-up of old rows reaches them by feeder", MSG_INFO);
        else
            log("Can't drop index " + index + "; next try at the next start", MSG_ERROR);
    }
}

bool DBMan::addChannelIndexes(sqlite3* db, const std::string& nextTry) {
    bool all = true;
    for (const ChannelIndex& index : kChannelIndexes) {
        const std::string name = index.name;
        const Read<int> found = getInt(db, kKeyLeading, {index.table, index.columns});
        if (!found) {
            log("Can't tell whether index " + name + " is there: " + status + "; " + nextTry, MSG_ERROR);
            all = false;
            continue;
        }
        if (*found == 1) continue;
        const std::string on = std::string(index.table) + " (" + index.columns + ")";
        if (ExecQry(("create index if not exists " + name + " on " + on + ";").c_str(), db) == 0) {
            log("Made index " + name + ": the newest rows of a channel are sought without walking its history",
                MSG_INFO);
            continue;
        }
        log("Can't make index " + name + ": " + status + "; " + nextTry, MSG_ERROR);
        all = false;
    }
    return all;
}

}  // namespace tools
