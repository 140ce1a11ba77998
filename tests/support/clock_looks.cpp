/*
 * Counts looks at a fake clock to tell when polling code has caught up.
 */
#include "clock_looks.h"

#include "waiting.h"

namespace testing_support {

bool timeSeen(const FakeClock& clock, long looked, const std::function<bool()>& acted) {
    return eventually([&] { return (acted && acted()) || clock.looks() - looked >= 2; });
}

}  // namespace testing_support
