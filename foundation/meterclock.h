#pragma once

// The meter's clock as a driver read it in this visit, against the
// concentrator's. A profile interval has ended only once it has ended by both
// clocks: a meter whose clock runs behind still counts the interval that the
// concentrator's clock already shows as over, and a value read then is partial.
//
// Usage:
//   meterClock_.reset();                            // init
//   meterClock_.read(meterTime, reference);         // getTime, reference taken before the read
//   long now = meterClock_.intervalsEndedBy();      // getDGr: intervals ending by now are over

#include <algorithm>
#include <optional>

#include "clock.h"

namespace protocol {

class MeterClock {
public:
    void reset() { offset_.reset(); }
    // The meter showed meterTime when the concentrator's clock showed concentratorTime.
    void read(long meterTime, long concentratorTime) { offset_ = meterTime - concentratorTime; }
    // The earlier of the two clocks now; the concentrator's alone when the
    // meter's was not read in this visit.
    long intervalsEndedBy() const {
        const long now = tools::now();
        return offset_ ? std::min(now, now + *offset_) : now;
    }

private:
    std::optional<long> offset_;
};

}  // namespace protocol
