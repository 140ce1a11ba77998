#include "serveddate.h"

#include "clock/clock.h"
#include "clock/takeupdate.h"

namespace {

constexpr long long kSettleEveryMs = 60 * 1000;

}  // namespace

ServedDate::ServedDate(const std::string& dbPath)
    : date_(tools::TrustedDate::recordPathFor(dbPath), nullptr) {}

tools::Read<long> ServedDate::newestServable(tools::DBMan& manager, sqlite3* db) {
    if (!settledMs_ || tools::elapsedMs() - *settledMs_ >= kSettleEveryMs) {
        const tools::Read<tools::DBMan::DataKept> kept = manager.readDataKept(db);
        // The request fails with the read, and says so where it is answered.
        if (!kept) return kept.failure();
        tools::takeUpDate(date_, kept, reads_, "");
        settledMs_ = tools::elapsedMs();
    }
    return date_.newestServable();
}
