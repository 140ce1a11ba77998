#include "dayoftries.h"

#include <algorithm>

#include "clock.h"
#include "utils.h"

namespace tools {

FirstFailure::FirstFailure() : ms_(elapsedMs()) {}

FirstFailure FirstFailure::fromWallTime(long at, const ClockBound& there) {
    return FirstFailure(elapsedMs() - 1000LL * std::max(0L, there.agesFrom() - at));
}

long FirstFailure::failingSeconds() const { return static_cast<long>((elapsedMs() - ms_) / 1000); }

long FirstFailure::secondsLeft() const { return std::max(0L, kDayOfTriesSeconds - failingSeconds()); }

long FirstFailure::wallTime(const ClockBound& there) const { return there.passed() - failingSeconds(); }

std::string dayText(long t) {
    std::string text = Converter::getDateTimeShortStr(t).substr(0, 10);
    std::replace(text.begin(), text.end(), '_', '.');
    return text;
}

}  // namespace tools
