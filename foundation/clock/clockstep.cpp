#include "clockstep.h"

#include <cmath>
#include <cstdlib>

#include "clock.h"

namespace tools {

void ClockStepWatch::start() {
    wall_ = now();
    startMs_ = elapsedMs();
}

// The wall clock's whole seconds at start and now each hide under a second,
// so without a step the difference stays within one.
long ClockStepWatch::step() const {
    const long long movedMs = (now() - wall_) * 1000LL - (elapsedMs() - startMs_);
    if (std::llabs(movedMs) <= kToleranceSeconds * 1000LL) return 0;
    return std::lround(static_cast<double>(movedMs) / 1000.0);
}

long ClockStepWatch::carried() const { return wall_ + static_cast<long>((elapsedMs() - startMs_) / 1000); }

}  // namespace tools
