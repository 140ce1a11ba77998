#pragma once

// The simulated meters' own calendar: local midnights by the C library, not
// the concentrator's calendar code, which a test peer must not share.

namespace metersim {

// The local midnight that begins the date of t.
long localMidnight(long t);
// The midnight after the day of a midnight, for days of 23 to 25 hours.
long nextMidnight(long midnight);

}  // namespace metersim
