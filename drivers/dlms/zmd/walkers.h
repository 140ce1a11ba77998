#pragma once

// How the ZMD driver turns decoded replies into records. A walk reads only
// whole records of the kinds it needs; nothing comes back for a reply that
// is not (values without structures, a record cut short, a value of another
// kind), and a record whose date cannot be is passed over.

#include <list>
#include <optional>
#include <vector>

#include "dlmsdecoder.h"
#include "records.h"
#include "tables.h"

namespace protocol::zmd {

// One profile record: the end of its interval, one raw value per column
// after the time stamp (none where the meter sent null-data), its status.
struct interval {
    long time = 0;
    std::vector<std::optional<long long>> values;
    unsigned char status = 100;
};

// Whether one of the records has the time t.
bool PeriodExist(const std::vector<interval>& records, long t);

// The records a profile walk passed over, by what was wrong with them.
struct Skipped {
    int impossibleDates = 0;
    // Undated, with no dated record before them: nothing tells their time.
    int untimed = 0;
    // Their status word marks them invalid.
    int invalid = 0;
};

// The records of a decoded profile window (profile mode) of a meter whose
// capture period is periodMinutes (at least 1). A record without a time
// stamp follows the one before it by one period; a time off the period grid
// moves on to the next boundary; a record whose status word has bit 19 set,
// whose date cannot be, or that has no time to follow is passed over and
// counted in skipped; one whose time repeats one already taken is dropped.
std::optional<std::vector<interval>> LoadProfile(const DlmsData& data, int periodMinutes, long now,
                                                 Skipped* skipped = nullptr);

// The DGR rows of a window's records later than windowBegin, channel by
// channel: Dr 1 to 4 from columns 1 to 4, or Dr 5 to 8 from columns 5 to 8
// for "P06". DT is the beginning of the interval.
std::list<DGR> profileRows(const std::vector<interval>& records, long windowBegin, Variant variant,
                           int periodMinutes, int feeder);

// The billing archive (decoded without profile mode): four tp 0 rows per
// record, whatever its time; unknownFormat holds the number of values per
// record when the layout is not known (then no rows).
struct Archive {
    std::list<DAutoread> rows;
    int unknownFormat = 0;
};
std::optional<Archive> walkArchive(const DlmsData& data, long base, int feeder);

// The events of an event-log reply (decoded without profile mode).
std::optional<std::list<DJournal>> walkJournal(const DlmsData& data, long base, Variant variant, int feeder);

}  // namespace protocol::zmd
