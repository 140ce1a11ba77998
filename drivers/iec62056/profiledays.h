#pragma once

// The load profile as the IEC 62056-21 drivers read it: one request a day,
// from the earliest time wanted up to now, and the rows of its replies.
//
// Usage (a driver's getDGr):
//   return readProfileDayByDay(*this, from, [this](long dayStart, std::list<DGR>& rows) {
//       return readProfileDay(dayStart, rows);  // a DayRead
//   });

#include <functional>
#include <list>

#include "protocol.h"
#include "records.h"

namespace protocol {

// from, but no further back than the midnight depth dates before now's: the
// earliest time a reader asks the meter for (from is 0 when nothing is stored
// yet).
long earliestRead(long from, long now, int depth);

// An event window reaches this far past now, so that events a meter stamps up
// to a day ahead of the concentrator's clock are asked for too: a span of
// seconds, not a date.
constexpr long kEventsAhead = 24 * 3600;

// How the request for one day went.
enum class DayRead {
    Failed,       // the line failed: the read ends with the days before it, cut short
    Refused,      // the meter refused the day: held back, or passed over once the host gave it up
    Read,         // answered, with rows or with none: on to the next day
    ReadUpToNow,  // the answer reaches up to now (the meter's last values): nothing more to ask
};

using ProfileDayReader = std::function<DayRead(long dayStart, std::list<DGR>& rows)>;

// Logs the start of the read, then asks readDay day by day: the first day from
// earliestRead(from, now, driver.depth), each later one from its local
// midnight, up to now. Each day is kept whole. A day that fails or that the
// meter refuses ends the read with the days before it (null when there are
// none), so nothing after a gap is stored and the gap is asked again next
// pass; the driver's refusedDay names that day to the host, and a refused day
// the host gave up is passed over.
std::list<DGR>* readProfileDayByDay(Protocol& driver, long from, const ProfileDayReader& readDay);

// The local minutes since midnight at t.
int minuteOfDay(long t);

// A row of channel's value for the interval of minutes that starts at t; its
// Ind counts the day's intervals from 1 at local midnight.
DGR profileRow(int feeder, long t, int minutes, int channel, double value, int rcode);

}  // namespace protocol
