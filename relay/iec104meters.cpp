#include "iec104meters.h"

namespace iec10x {

tools::Read<std::optional<int>> MetersByNumber::find(const std::string& np) {
    // The version first: a commit between the two reads leaves the table
    // newer than its version, so it is read again next time, never kept stale.
    const tools::Read<std::optional<int>> version = dbman.dataVersion(db);
    if (!version) return version.failure();
    // A library that keeps no version has the table read every time.
    if (!*version || readAt != *version) {
        tools::Read<std::map<std::string, int>> table = dbman.getSchetIdsByNP(db);
        if (!table) return table.failure();
        ids = std::move(*table);
        readAt = *version;
    }
    const auto found = ids.find(np);
    if (found == ids.end()) return std::nullopt;
    return std::optional<int>(found->second);
}

}  // namespace iec10x
