// The one reader of a query's rows: every caller, the layer's own readers
// and the web pages alike, reads through it, so that each step waits out
// another program's lock as a query's prepare does, and a failure is never
// taken for the end of the rows.
#include "dbman.h"

namespace tools {

RowsRead DBMan::readEachRow(sqlite3* db, const char* sql, const SqlValues& values, const RowReader& onRow) {
    bool locked = false;
    if (readRows(db, sql, values, onRow, false, &locked) != ReadResult::Failed) return RowsRead::Done;
    return locked ? RowsRead::Locked : RowsRead::Failed;
}

DBMan::ReadResult DBMan::readRows(sqlite3* db, const char* sql, const SqlValues& values, const RowReader& onRow,
                                  bool firstOnly, bool* locked) {
    StatementCache::Lease query = statementFor(db, sql);
    const ReadResult read = stepRows(*query, db, sql, values, onRow, firstOnly);
    if (read == ReadResult::Failed) {
        const bool lockOutlasted = sqlite::busy(query->lastResult());
        if (lockOutlasted) ++lockedReads_;
        if (locked) *locked = lockOutlasted;
        query.discard();
    }
    return read;
}

DBMan::ReadResult DBMan::stepRows(Statement& query, sqlite3* db, const char* sql, const SqlValues& values,
                                  const RowReader& onRow, bool firstOnly) {
    bool any = false;
    if (prepareQuery(query, db, sql, values)) {
        while (stepWaiting(query, db, sql, any)) {
            if (!query.hasRow()) return any ? ReadResult::Rows : ReadResult::Empty;
            onRow(query);
            any = true;
            if (firstOnly) return ReadResult::Rows;
        }
    }
    ++failedReads_;
    return ReadResult::Failed;
}

}  // namespace tools
