// The one reader of a query's rows: every caller, the layer's own readers
// and the web pages alike, reads through it, so that each step waits out
// another program's lock as a query's prepare does, and a failure is never
// taken for the end of the rows.
#include "dbman.h"

namespace tools {

RowsRead DBMan::readEachRow(sqlite3* db, const char* sql, const SqlValues& values, const RowReader& onRow) {
    return readRows(db, sql, values, onRow).how;
}

DBMan::Stepped DBMan::readRows(sqlite3* db, const char* sql, const SqlValues& values, const RowReader& onRow,
                               bool firstOnly) {
    StatementCache::Lease query = statementFor(db, sql);
    Stepped read;
    if (stepRows(*query, db, sql, values, onRow, firstOnly, read.any)) return read;
    read.how = sqlite::busy(query->lastResult()) ? RowsRead::Locked : RowsRead::Failed;
    query.discard();
    return read;
}

bool DBMan::stepRows(Statement& query, sqlite3* db, const char* sql, const SqlValues& values, const RowReader& onRow,
                     bool firstOnly, bool& any) {
    if (!prepareQuery(query, db, sql, values)) return false;
    while (stepWaiting(query, db, sql, any)) {
        if (!query.hasRow()) return true;
        onRow(query);
        any = true;
        if (firstOnly) return true;
    }
    return false;
}

}  // namespace tools
