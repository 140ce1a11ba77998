#include "datapresence.h"

Presence probe(tools::DBMan& manager, sqlite3* db, const char* sql, const tools::SqlValues& values) {
    // getInt: -1 when there is no row, 0 when the query failed.
    switch (manager.getInt(db, sql, values).valueOr(0)) {
        case -1: return Presence::None;
        case 0: return Presence::Failed;
        default: return Presence::Some;
    }
}
