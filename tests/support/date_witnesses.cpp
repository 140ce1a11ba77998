/*
 * Writes and reads back the text record of the date, whose fields are separated by blanks.
 */
#include "date_witnesses.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include "clock/clock.h"
#include "temp_root.h"

namespace testing_support {

tools::TrustedDate::Meter meterNo(int n) { return {n, "meter serial " + std::to_string(n)}; }

void writeDateRecord(const std::string& path, long moment, bool onThisBoot) {
    const std::time_t seconds = static_cast<std::time_t>(moment);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char utc[32];
    std::strftime(utc, sizeof utc, "%Y-%m-%dT%H:%M:%SZ", &parts);
    const std::string boot = onThisBoot ? tools::clock().bootId() : "another-boot";
    // An empty boot id is written as "-" so that the fields after it keep their places. Moment 0
    // gives "trusted 0 1970-01-01T00:00:00Z" before the boot id.
    writeFile(path, "# the record of the date\ntrusted " + std::to_string(moment) + " " + utc + " " +
                        (boot.empty() ? "-" : boot) + " " + std::to_string(tools::elapsedMs()) + "\n");
}

long dateRecordMoment(const std::string& path) {
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        long moment = 0;
        // The heading line fails here because "the" is no number; each line has a stream of its
        // own, so that failure does not carry over to the next.
        if (words >> kind >> moment && kind == "trusted") return moment;
    }
    return 0;
}

}  // namespace testing_support
