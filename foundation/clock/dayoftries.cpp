/*
 * Keeps a first failure as a monotonic moment, so its age is a plain subtraction from elapsedMs();
 * wall time enters only when a file's moment is converted.
 */
#include "dayoftries.h"

#include <algorithm>

#include "clock.h"
#include "utils.h"

namespace tools {

FirstFailure::FirstFailure() : ms_(elapsedMs()) {}

FirstFailure FirstFailure::fromWallTime(long at, long to) {
    return FirstFailure(elapsedMs() - 1000LL * std::max(0L, to - at));
}

long FirstFailure::failingSeconds() const { return static_cast<long>((elapsedMs() - ms_) / 1000); }

long FirstFailure::secondsLeft() const { return std::max(0L, kDayOfTriesSeconds - failingSeconds()); }

// After 3600 s of failing, latestShown 100000 gives 96400; fromWallTime(96400, 100000) restores
// the 3600 s.
long FirstFailure::wallTime(long latestShown) const { return latestShown - failingSeconds(); }

std::string dayText(long t) {
    std::string text = Converter::getDateTimeShortStr(t).substr(0, 10);
    std::replace(text.begin(), text.end(), '_', '.');
    return text;
}

}  // namespace tools
