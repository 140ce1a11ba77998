#include "peer_paced_clock.h"

#include <ctime>

#include "waiting.h"

namespace testing_support {

PeerPacedClock::PeerPacedClock() : FakeClock(static_cast<long>(std::time(nullptr))) {}

void PeerPacedClock::sleepMs(long milliseconds) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeps_.push_back(milliseconds);
    }
    // A peer that never catches up is taken as hung: the pause passes, and
    // the test fails on what the peer did not do.
    if (caughtUp_) eventually(caughtUp_);
    FakeClock::sleepMs(milliseconds);
}

std::vector<long> PeerPacedClock::sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

}  // namespace testing_support
