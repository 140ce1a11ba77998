#include "serveddate.h"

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
        settledMs_ = elapsedMs();
    }
    return date_.newestServable();
}

}  // namespace tools
