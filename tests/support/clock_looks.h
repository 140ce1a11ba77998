#pragma once

#include <functional>

#include "temp_root.h"

namespace testing_support {

// After a test moved its clock on, waits until code polling on its timers in
// another thread has seen the time shown: it has looked at the clock twice
// since looked (the clock's looks() just after the move), so a whole poll of
// its own ran at that time and what the time made it do is done or on its
// way; or until acted() holds (it did what the test waits to see). No stretch
// of real time stands in for either, so the test moves on only once the code
// has run, however long the machine keeps it from running. False when
// neither came within the guard: the code hung.
bool timeSeen(const FakeClock& clock, long looked, const std::function<bool()>& acted = {});

}  // namespace testing_support
