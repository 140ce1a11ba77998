#pragma once

#include <functional>

namespace testing_support {

// How long a test waits in real time for something it expects to happen: a
// guard against a hang, never the point of a test, long enough for a
// machine whose every core is busy with other work.
constexpr int kGuardSeconds = 30;

// Waits in real time, up to the given seconds, until done() holds.
bool eventually(const std::function<bool()>& done, int seconds = kGuardSeconds);

}  // namespace testing_support
