#pragma once

// The day of one UPPD object as the two data telegrams carry it: hourly
// graphs and daily energies of its feeders and groups, read from the data
// base with the feeders' transformer ratios and the groups' signed members.

#include <string>
#include <vector>

#include "dbman.h"
#include "telegram.h"

namespace outprotocol {
namespace nUPPD {

// One alias's graph: a value and a status per slot (slot 1 is the hour
// ending 01:00; the last slot is never filled).
struct fiders_GR_UPPD_info {
    fiders_GR_UPPD_info(int slots, bool statusChoice)
        : values(static_cast<std::size_t>(slots), 0.0),
          statuses(static_cast<std::size_t>(slots), statusChoice ? 132 : 133) {}
    int alias = 0;
    std::vector<double> values;
    std::vector<unsigned char> statuses;
};

// One alias's energy of the day.
struct FiderDataEnergy_UPPDRecord {
    int alias = 0;
    double value = 0.0;
    unsigned char status = 0;
};

constexpr int kGraphSlots = 25;

// The status byte sent for a stored rcode; valid false marks a value that
// is not whole.
unsigned char ConvertToEnergoRink(unsigned char rcode, bool valid);
// The start of t's local day.
void ClearDate(long* t);

// The day that holds dayTime: [start, end) in local calendar terms.
struct Day {
    long start;
    long end;
    static Day of(long dayTime);
    // The day time of a session at now: the same clock time on yesterday's
    // date, whatever the hours of the days between.
    static long yesterdayTime(long now);
};

// Reads one object's day from an open data base. A read that failed is not
// taken for "nothing": failed() tells it, and failure() says why.
class DayReader {
public:
    DayReader(tools::DBMan& db, sqlite3* connection) : db_(db), connection_(connection) {}

    // The first object alias of t_uppd; -1 when there is none or the read failed.
    int GetFirstPossibleObject();
    // Feeders first, then groups, each ordered by alias.
    std::vector<fiders_GR_UPPD_info> graphs(const Day& day, int object, int slots);
    std::vector<FiderDataEnergy_UPPDRecord> energies(const Day& day, int object);

    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }

private:
    struct Row {
        double value;
        int rcode;
        int alias;
        int hour;       // 1..24, graph rows only
        int missing;    // intervals missing in the hour, graph rows only
    };
    // Adds a query's rows to out; false, and the reader failed, when the read failed.
    bool rows(const std::string& sql, const tools::SqlValues& values, bool graph, std::vector<Row>& out);

    tools::DBMan& db_;
    sqlite3* connection_;
    bool failed_ = false;
    std::string failure_;
};

// The two data telegrams, their digest under key. N is capped at what fits
// in one telegram; the aliases left out are returned in leftOut. False when
// there is nothing to send.
bool SendDataGraph(const std::vector<fiders_GR_UPPD_info>& records, int object, long dayStart,
                   const THasptype& key, TDatabuf& out, std::vector<int>& leftOut);
bool SendDataSUT(const std::vector<FiderDataEnergy_UPPDRecord>& records, int object, long dayTime,
                 const THasptype& key, TDatabuf& out, std::vector<int>& leftOut);

}  // namespace nUPPD
}  // namespace outprotocol
