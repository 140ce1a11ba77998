#include "serveddate.h"

#include "clock/clock.h"

namespace {

constexpr long long kSettleEveryMs = 60 * 1000;

}  // namespace

ServedDate::ServedDate(const std::string& dbPath)
    : date_(tools::TrustedDate::recordPathFor(dbPath), nullptr) {}

tools::Read<long> ServedDate::newestServable(tools::DBMan& manager, sqlite3* db) {
    if (!settledMs_ || tools::elapsedMs() - *settledMs_ >= kSettleEveryMs) {
        const tools::Read<tools::DBMan::DataKept> kept = manager.readDataKept(db);
        if (!kept) return kept.failure();
        date_.witness(kept->newest);
        date_.settle();
        settledMs_ = tools::elapsedMs();
    }
    return date_.newestServable();
}
