#pragma once

namespace tools {

// The first multiple of period minutes within the local hour after base's
// minute, or the top of the next hour when none is left; a period beyond the
// hour counts from the start of base's hour (the same wall-clock hour on a
// daylight-saving day). A period below 1 counts as 60.
long countSleepTime(int period, long base);

}  // namespace tools
