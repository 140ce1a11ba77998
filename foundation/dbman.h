#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbman_sql.h"
#include "dbread.h"
#include "logger.h"
#include "records.h"
#include "sql_value.h"
#include "sqlite_api.h"
#include "statement.h"
#include "statementcache.h"

namespace tools {

class TrustedDate;

// Seconds a writer keeps trying to begin its transaction.
constexpr long WAIT_TIME = 120;

// The one door to the SQLite data base. Each program makes its own object;
// processes meet only through SQLite's file locks and the waits below.
// Connections handed out belong to the caller; every read gives its value,
// or its failure, by value (tools::Read).
class DBMan {
public:
    // How a statement ended, for callers that must tell a refused row apart.
    enum class ExecResult { Done, Refused, Failed };

    // libraryPath must be absolute. An empty logDirectory gives no log at all.
    DBMan(std::string libraryPath, std::string logDirectory);
    ~DBMan();
    DBMan(const DBMan&) = delete;
    DBMan& operator=(const DBMan&) = delete;

    bool isReady() const { return library_.ready(); }
    // Why the SQLite library is not ready; "" when it is.
    const std::string& loadFailure() const { return library_.failure(); }
    // The loaded entry points. Rows are read through readEachRow: a caller
    // stepping a statement of its own would wait for a lock a second only.
    const SqliteApi& sqlite() const { return library_.api(); }
    void setLogLevel(LogLevel level) { logger_.setLogLevel(level); }

    // The last error the layer formatted, shared by all objects of a process.
    static std::string status;

    // Opens an existing file; never creates one. On the connection a lock
    // another process holds is waited out inside SQLite in short steps, so
    // that it costs about its own length: about a second for a statement the
    // caller steps, up to the tries below within the layer.
    sqlite3* OpenDB(std::string path);
    // Every connection opened from now on (a reopen too) keeps at most this
    // many KiB of pages in memory instead of SQLite's default of about 2 MB:
    // for a worker that writes in short transactions and rereads little.
    void limitPageCache(int kib) { pageCacheKib_ = kib; }
    static constexpr int kWorkerPageCacheKib = 256;  // the polling worker's
    // Also finalizes the statements kept for the connection.
    void CloseS3_DB(sqlite3* db);
    // What stat() told of a path: 0 or the errno it failed with, and the
    // file's status when it succeeded.
    struct PathLook {
        int error = 0;
        struct stat info {};
        static PathLook at(const std::string& path);
    };
    // For a connection this object opened: when the file at its path is no
    // longer the one it has open (a restore renamed a backup over it), the
    // new file is opened in its place, the old connection closed (its kept
    // statements with it) and the reopen logged. While the new file cannot
    // be opened db stays as it is, said once for that file. What is no
    // regular file (nothing, a directory) is no replacement: db stays, and
    // nothing is said here. True when db was reopened. seen: a look at the
    // path its caller made just now, so that one stat serves them both;
    // made here when none is given.
    bool reopenIfReplaced(sqlite3*& db, const PathLook* seen = nullptr);
    // A line in the layer's log, for the helpers around the layer.
    void report(const std::string& text, TypeMessage type) { log(text, type); }
    // A text cut to its record field is said in the layer's log and, through
    // this, in the program's own log too (the same line, secrets masked).
    void alsoReportCutsTo(std::function<void(const std::string&)> listener) { cutListener_ = std::move(listener); }

    // The reads and statements below keep each text's statement, compiled
    // once, on a connection opened here, until it fails or the connection
    // closes.

    // Runs one statement; 0 when it ran or a constraint refused it (the row
    // counts as already stored), -1 otherwise. Busy or locked: 60 tries of
    // 4 s each, logged one by one.
    // The two flags are kept for callers and change nothing.
    int ExecQry(const char* sql, const SqlValues& values, sqlite3* db, bool = true, bool = true);
    int ExecQry(const char* sql, sqlite3* db);
    // The same, with a constraint refusal reported as such.
    ExecResult ExecQryResult(const char* sql, const SqlValues& values, sqlite3* db);
    // Runs a statement, prepared on first use, whose values bind() binds,
    // with the busy waits of ExecQry; for writers binding from their records.
    using Binder = std::function<int(Statement&)>;
    ExecResult runBound(sqlite3* db, Statement& statement, const char* sql, const Binder& bind);

    // A write transaction for a scope: begun like the list writers' (retried
    // every second up to the wait time), rolled back unless committed. A
    // handler that reads before it writes asks for an immediate one, so no
    // other writer slips in between.
    class Transaction {
    public:
        enum class Mode { Deferred, Immediate };
        Transaction(DBMan& layer, sqlite3* db, Mode mode = Mode::Deferred);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        // False when the transaction could not be begun; nothing may be written.
        bool begun() const { return open_; }
        // True when every change is stored; otherwise all of them are undone.
        bool commit();

    private:
        DBMan& layer_;
        sqlite3* db_;
        bool open_;
    };

    // Every reader below gives a Read: the value read, or how the read failed
    // (dbread.h). A query's prepare and every step of it, the first and each
    // after it, wait out another program's lock: 20 tries of 7 s each, an
    // error in the text fails at once. A failure is logged and kept in status.
    //
    // The one way to read a query's rows: hands each row to onRow.
    using RowReader = std::function<void(const Statement&)>;
    RowsRead readEachRow(sqlite3* db, const char* sql, const SqlValues& values, const RowReader& onRow);

    // Writers: 1 when the whole list was stored in one transaction (an empty
    // list included), -1 when nothing of it was. The one-row forms give the
    // ExecQry result, -1 for a null row.
    int AddDGR(std::list<DGR>* rows, sqlite3* db);
    int AddDGR(DGR* row, sqlite3* db);
    // Also replaces the current readings (tp 1) of every feeder in the list.
    int AddDAutoread(std::list<DAutoread>* rows, sqlite3* db);
    int AddDAutoread(DAutoread* row, sqlite3* db);
    int AddDMultim(std::list<DMultim>* rows, sqlite3* db);
    int AddDMultim(DMultim* row, sqlite3* db);
    int AddDJournal(std::list<DJournal>* rows, sqlite3* db);
    int AddDJournal(DJournal* row, sqlite3* db);
    int DelOldCurrentAutoread(sqlite3* db, int idFiders);
    int updateExtParam(sqlite3* db, int idSchet, SchetExtParam ext);
    int updatePortPeriod(sqlite3* db, int idPorts, int period);
    // Deletes collected data older than DATABASE_DEEP days, counted from the
    // trusted date; 0, empty or negative keeps everything, and so does an
    // unknown date. False when what the data base keeps could not be read:
    // nothing was deleted, and the caller says so.
    bool clearOldData(sqlite3* db, const TrustedDate& date);
    // A file made with indexes on the collected data's time alone loses
    // them: every list stored touched a page of one per time (a profile list
    // thousands), which held the write lock several times as long as the
    // rows themselves.
    void dropTimeIndexes(sqlite3* db);
    // A file made before the readers of the newest rows sought them by
    // channel gets the keys that lead by it (db/schema.sql): built once, in
    // seconds on a year of profile, and said in the layer's log; a failure
    // is said at error level with nextTry. True when every key is there.
    bool addChannelIndexes(sqlite3* db, const std::string& nextTry);
    // What the collected data keep: DATABASE_DEEP in days (0 when
    // everything is kept), the time of the oldest row a meter dated (0 when
    // none), where what the box holds begins, and the newest row each meter
    // dated, the evidence of the date it gives (clock/trusteddate.h).
    struct DatedByMeter {
        int feeder = 0;   // -1: the rows without a feeder
        long serial = 0;  // of the feeder's latest meter; 0 when none is on it
        long newest = 0;
    };
    struct DataKept {
        long days = 0;
        long oldest = 0;
        std::vector<DatedByMeter> dated;  // by feeder
    };
    Read<DataKept> readDataKept(sqlite3* db);

    // Meters in service on a port.
    Read<std::list<Schet>> getSchet(sqlite3* db, int idPorts);
    // None when there is no such meter or port.
    Read<std::optional<Schet>> getSchetById(sqlite3* db, int idSchet);
    // The idSchet of every meter number (NP): of the first meter by idSchet
    // where several share one.
    Read<std::map<std::string, int>> getSchetIdsByNP(sqlite3* db);
    Read<std::optional<Schet>> getSchetByNMeter(sqlite3* db, std::string callnum);
    Read<std::optional<Ports>> getPorts(sqlite3* db, int idPorts);

    // First column of the only row of a one-column query; 0 for none.
    Read<long> getMaxDate(sqlite3* db, const std::string& query, const SqlValues& values);
    // The query's time when not 0, else where reading the meter starts: its
    // start, no further back than the default depth counted back from today
    // (the moment the date and the box's clock have both reached, not the
    // clock alone: set ahead, it would start the reading in the future).
    Read<long> getMaxDate(sqlite3* db, const std::string& query, const SqlValues& values, int idSchet, long today);
    // The newest and the oldest interval time of the feeder's profile dated
    // no later than notAfter; 0 for none.
    Read<long> getMaxDateDGr(int idFiders, long notAfter, sqlite3* db);
    Read<long> getMinDateDGr(int idFiders, long notAfter, sqlite3* db);
    // First column of the first row; "" for no row or NULL.
    Read<std::string> getString(sqlite3* db, const std::string& query, const SqlValues& values = {});
    // First column of the first row; -1 for no row.
    Read<int> getInt(sqlite3* db, const std::string& query, const SqlValues& values = {});
    // A number that differs from the last one read on this connection once
    // another connection has committed to the file (its own commits leave it
    // as it is). Read inside a transaction, it belongs to what that
    // transaction reads. None from a library too old to keep one.
    Read<std::optional<int>> dataVersion(sqlite3* db);

    // The active polling ports and the active output ports; empty for none.
    Read<std::list<int>> getIDPortsListForPoll(sqlite3* db);
    Read<std::list<int>> getIDPortsListForRelay(sqlite3* db);
    // "" for a parameter that is not set.
    Read<std::string> getSysParamByName(std::string name, sqlite3* db);

    // ---- Readers for the upward protocols and the web pages (dbman_readers.cpp) ----
    // Meter readers take idSchet and read the rows of the meter's feeder.
    // A reader of the newest rows takes notAfter, the latest time a row may
    // bear to be served as the newest (ServedDate::newestServable: a meter
    // or the box set ahead and back leaves rows dated ahead, and the fresher
    // rows behind them are the newest); its cost does not grow with the
    // history kept.

    // One instantaneous-value row of a day.
    struct Multim {
        // IA, IB, IC, UA, UB, UC, PFANGA, PFANGB, PFANGC, PHANGB, PHANGC, FREQ.
        std::array<double, 12> values{};
        long dt = 0;
    };
    // The 48 half-hours of a day, -1.0 where none is stored.
    using DayProfile = std::array<double, 48>;
    // Total, tariff zones A, B and C, and 0; in Wh or varh.
    using ZoneValues = std::array<double, 5>;

    // Day-begin readings dated no later than notAfter, newest day first,
    // channels ascending; at most n.
    Read<std::list<DAutoread>> getLastAutoreadCount(int idFiders, int n, long notAfter, sqlite3* db);
    // Current readings dated no later than notAfter, oldest first, at most 4.
    Read<std::list<DAutoread>> getCurrentAutoreadCount(int idFiders, long notAfter, sqlite3* db);
    // Every reading with from <= DT <= to.
    Read<std::list<DAutoread>> getAutoread(int idFiders, long from, long to, sqlite3* db);
    // Number of distinct times of the day-begin readings dated no later than notAfter.
    Read<int> getCountAutoread(int idFiders, long notAfter, sqlite3* db);

    // Register of channel dr at time t in Wh or varh, from the readings and
    // the profile between them; -1.0 when the data base holds none.
    Read<double> GetDayBegin(int idSchet, int dr, long t, sqlite3* db);
    Read<std::optional<ZoneValues>> GetDayBeginWithZN(int idSchet, int dr, long t, sqlite3* db);
    // The newest reading of the channel dated no later than notAfter; *dt gets its time.
    Read<std::optional<ZoneValues>> GetCurrentWithZN(int idSchet, int dr, long notAfter, sqlite3* db, long* dt);
    // The register (stored unit) at the start of each interval of the day;
    // none without a register at the day's start.
    Read<std::optional<std::list<DGR>>> getAutoreadPlusGr(int idSchet, int dr, long t, sqlite3* db);
    // The newest interval value of the channel dated no later than notAfter,
    // -1.0 for none; *dt gets its time.
    Read<double> GetLast30Autoread(int idSchet, int dr, long notAfter, sqlite3* db, long* dt);

    // Rows after t up to the end of t's local day, and no later than
    // notAfter (the day's last are its current values), oldest first.
    Read<std::list<Multim>> getDayMultim(int idSchet, int unused, long t, long notAfter, sqlite3* db);
    Read<std::list<DMultim>> getMultim(int idFiders, long from, long to, sqlite3* db);
    // The newest row dated no later than notAfter, as the current readings.
    Read<std::optional<DMultim>> getLastMultim(int idFiders, long notAfter, sqlite3* db);

    // The day from t to the same local time a calendar day later; none
    // without a row.
    Read<std::optional<DayProfile>> getGr(int idSchet, int dr, long t, sqlite3* db);
    // Intervals with from <= DT < to, by DT then Ind.
    Read<std::list<DGR>> getGr(int idSchet, int dr, long from, long to, sqlite3* db);
    // The same summed to hours.
    Read<std::list<DGR>> getGr60(int idSchet, int dr, long from, long to, sqlite3* db);
    // Every channel of a feeder, by Dr then DT.
    Read<std::list<DGR>> getDGr(int idFiders, long from, long to, sqlite3* db);

    // The newest 300 events dated no later than notAfter.
    Read<std::list<DJournal>> getJournal(int idSchet, long notAfter, sqlite3* db);
    // The oldest 300 events with from <= dt <= to.
    Read<std::list<DJournal>> getJournal(int idFiders, long from, long to, sqlite3* db);
    // Every event with day <= dt < day + 86400, newest first.
    Read<std::list<DJournal>> getDayJournal(int idSchet, sqlite3* db, long day);
    // The events dated no later than notAfter.
    Read<int> getCountJournal(int idSchet, long notAfter, sqlite3* db);

    Read<std::string> getASDU(sqlite3* db);
    Read<std::string> getMOXADescr(sqlite3* db);
    Read<std::string> getMOXAName(sqlite3* db);
    // Feeder of the first meter with that serial and type; -1 when none.
    Read<int> getFiderId(int serial, int idTypeSchet, sqlite3* db);
    // ---- end of the readers for the upward protocols and the web pages ----

private:
    // How readRows ended: the failure, or whether a row came.
    struct Stepped {
        RowsRead how = RowsRead::Done;
        bool any = false;
        bool failed() const { return how != RowsRead::Done; }
        ReadFailure failure() const { return {how}; }
    };
    int pageCacheKib_ = 0;  // 0: SQLite's default
    struct QueryTry;

    // The statement kept for the text on a connection opened here, else one
    // of its own.
    StatementCache::Lease statementFor(sqlite3* db, const char* sql);
    // Reads the rows of a query (the first only when asked); a failure at any
    // step, not only the first, fails the whole read.
    Stepped readRows(sqlite3* db, const char* sql, const SqlValues& values, const RowReader& onRow,
                     bool firstOnly = false);
    bool stepRows(Statement& query, sqlite3* db, const char* sql, const SqlValues& values, const RowReader& onRow,
                  bool firstOnly, bool& any);
    // Prepares the query unless it is prepared already, and binds its values,
    // with the query waits.
    bool prepareQuery(Statement& query, sqlite3* db, const char* sql, const SqlValues& values);
    bool waitForQuery(const char* sql, const std::function<QueryTry()>& attempt);
    // One step, with the query waits; false when it failed.
    bool stepWaiting(Statement& query, sqlite3* db, const char* sql, bool rowsGiven);
    // Runs a statement, prepared on first use, with the busy waits of ExecQry.
    ExecResult run(sqlite3* db, Statement& statement, const char* sql, const SqlValues& values);
    void logStepFailure(const Statement& statement, sqlite3* db, const char* sql, bool busy);

    template <class Row>
    int storeList(std::list<Row>* rows, sqlite3* db, const char* insertSql,
                  const std::function<bool()>& beforeRows = nullptr);
    bool beginTransaction(sqlite3* db, const char* beginSql);
    void rollback(sqlite3* db);
    bool replaceCurrentReadings(sqlite3* db, const std::list<DAutoread>& rows);

    Read<std::optional<Schet>> readSchet(sqlite3* db, const char* sql, const SqlValue& key, bool withInterval);
    // Logs a text cut to its record field, here and to the cut listener; of a
    // secret only a login before "@".
    void reportCut(const char* what, const std::string& kept, bool secret);
    auto cutReporter() {
        return [this](const char* what, const std::string& kept, bool secret) { reportCut(what, kept, secret); };
    }
    RowsRead readExtParams(sqlite3* db, int idSchet, std::list<SchetExtParam>& into);
    Read<std::list<int>> readPortList(sqlite3* db, const char* sql);
    Read<int> requestDepth(sqlite3* db);

    // Helpers of the readers for the upward protocols and the web pages.
    Read<double> profileSum(sqlite3* db, int idSchet, int dr, long from, long to);
    template <class Record>
    Read<std::list<Record>> readList(sqlite3* db, const char* sql, const SqlValues& values,
                                     void (*fill)(const Statement&, Record&));

    void setStatus(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void log(const std::string& text, TypeMessage type);

    // Device and inode of a data-base file.
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileIdentity& other) const {
            return device == other.device && inode == other.inode;
        }
    };
    // A connection opened here: the file it was opened on, when that could
    // be told, and the statements kept for it, each compiled once.
    struct OpenFile {
        OpenFile(std::string path, const SqliteApi& api) : path(std::move(path)), statements(api) {}
        std::string path;
        bool identified = false;
        FileIdentity identity;
        StatementCache statements;
        int pageCacheKib = 0;  // still to be set on the connection; 0: done or none
        // The replacement at the path that could not be opened, said once.
        std::optional<FileIdentity> unopenable;
    };
    // Sets a pending page-cache limit without waiting for a lock (the pragma
    // reads the schema): a locked file leaves it for the next statement.
    void applyPageCache(sqlite3* db, OpenFile& file);
    static bool identify(const PathLook& look, FileIdentity& identity);

    SqliteLibrary library_;
    Logger logger_;
    // After the library: the statements kept are finalized before it goes.
    std::map<sqlite3*, std::unique_ptr<OpenFile>> openFiles_;
    std::function<void(const std::string&)> cutListener_;
};

}  // namespace tools
