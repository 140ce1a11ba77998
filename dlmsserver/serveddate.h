#pragma once

// The trusted date the emulated meter serves by, kept for the server's run:
// a current or instantaneous value is asked for again and again, and taking
// the date up afresh for each (the directory swept, what the data base keeps
// read, the record read and maybe written) costs the box more than the
// answer. Between takings up the date runs on by the monotonic clock.
//
//   ServedDate date(dbPath);
//   tools::Read<long> notAfter = date.newestServable(manager, db);

#include <optional>
#include <string>

#include "clock/trusteddate.h"
#include "dbman.h"
#include "failedreads.h"

class ServedDate {
public:
    explicit ServedDate(const std::string& dbPath);

    // The latest time a value the box's clock stamped may bear to be served
    // as the newest (tools::TrustedDate::newestServable); the date is taken
    // up from the open data base and the record at most once a minute.
    tools::Read<long> newestServable(tools::DBMan& manager, sqlite3* db);

private:
    tools::TrustedDate date_;
    tools::FailedReads reads_{nullptr};
    std::optional<long long> settledMs_;  // on the monotonic clock
};
