#include "takeupdate.h"

#include <utility>
#include <vector>

namespace tools {

void takeUpDate(TrustedDate& date, const Read<DBMan::DataKept>& kept, FailedReads& reads,
                const std::string& meanwhile) {
    if (kept) {
        std::vector<std::pair<TrustedDate::Meter, long>> newest;
        for (const DBMan::DatedByMeter& meter : kept->dated)
            newest.emplace_back(meterWitness(meter.feeder, meter.serial), meter.newest);
        date.witnessAllRows(newest);
    }
    reads.note(kept.done(), "what the data base keeps", meanwhile);
    date.settle();
}

// Keyed by the serial, so that one meter on two feeders is one witness; a
// feeder without a meter keys below every serial.
TrustedDate::Meter meterWitness(int feeder, long serial) {
    if (serial != 0) return {serial, "meter serial " + std::to_string(serial)};
    return {-2L - feeder, feeder < 0 ? "the rows without a feeder" : "the meter of feeder " + std::to_string(feeder)};
}

}  // namespace tools
