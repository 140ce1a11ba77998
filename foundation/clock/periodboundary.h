#pragma once

namespace tools {

// The first multiple of period minutes within the local hour after base's
// minute, or the top of the next hour when none is left; a period beyond the
// hour counts from the start of base's hour (the same wall-clock hour on a
// daylight-saving day). A period below 1 counts as 60.
long countSleepTime(int period, long base);

// A wait until wake, a boundary plus offset seconds, looked at again at now:
// a clock set back since wake was taken has the boundary after now come
// first, so the wait never outlasts a period by the clock it shows; a clock
// not set back keeps wake.
long nearerBoundary(long wake, int period, long offset, long now);

}  // namespace tools
