/*
 * Answers requests from one cached offset to the monotonic clock, and reads the data base and
 * weighs the date again once that offset is a minute old.
 */
#include "serveddate.h"

#include <limits>

#include "clock.h"
#include "takeupdate.h"

namespace tools {
namespace {

constexpr long long kSettleEveryMs = 60 * 1000;

}  // namespace

ServedDate::ServedDate(const std::string& dbPath) : date_(TrustedDate::recordPathFor(dbPath), nullptr) {}

Read<long> ServedDate::newestServable(DBMan& layer, sqlite3* db) {
    if (!settledMs_ || elapsedMs() - *settledMs_ >= kSettleEveryMs) {
        const Read<DBMan::DataKept> kept = layer.readDataKept(db);
        // The request fails with the read, and says so where it is answered.
        if (!kept) return kept.failure();
        takeUpDate(date_, kept, reads_, "");
        // Set only after a read that succeeded, so a failed one is tried again at the next
        // request.
        settledMs_ = elapsedMs();
        boundLessElapsedMs_.reset();
        if (date_.now()) boundLessElapsedMs_ = date_.newestServable() * 1000LL - *settledMs_;
    }
    // With no date known nothing is held back: the bound is the largest long.
    if (!boundLessElapsedMs_) return std::numeric_limits<long>::max();
    return static_cast<long>((*boundLessElapsedMs_ + elapsedMs()) / 1000);
}

}  // namespace tools
