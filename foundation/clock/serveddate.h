#pragma once

// The trusted date a server that hands values upward serves by, kept for
// the server's run: what it serves as the newest (a current reading, the
// last instantaneous values, the newest interval or events, the end of a
// span asked for) bears no time past TrustedDate::newestServable. Such a
// value is asked for again and again, and taking the date up afresh for each
// (the directory swept, what the data base keeps read, the record read and
// maybe written) costs the box more than the answer. Between takings up the
// date runs on by the monotonic clock.
//
//   tools::ServedDate date(dbPath);  // one per server
//   tools::Read<long> notAfter = date.newestServable(layer, db);
//   if (!notAfter) ...;              // the request fails, as any failed read
//   layer.GetLast30Autoread(meter, channel, *notAfter, db, &dt);

#include <optional>
#include <string>

#include "dbman.h"
#include "failedreads.h"
#include "trusteddate.h"

namespace tools {

class ServedDate {
public:
    explicit ServedDate(const std::string& dbPath);

    // The latest time a value may bear to be served as the newest
    // (TrustedDate::newestServable); the date is taken up from the open data
    // base and the record at most once a minute. A failed read fails it.
    Read<long> newestServable(DBMan& layer, sqlite3* db);

private:
    TrustedDate date_;
    FailedReads reads_{nullptr};
    std::optional<long long> settledMs_;  // on the monotonic clock
    // The bound as weighed when the date was taken up, in milliseconds, less
    // the monotonic clock then: weighing every witness again at each request
    // would cost more than the answer. None while nothing shows the date.
    std::optional<long long> boundLessElapsedMs_;
};

}  // namespace tools
