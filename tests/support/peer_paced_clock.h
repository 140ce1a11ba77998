#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "temp_root.h"

namespace testing_support {

// A test clock shared with a peer on a line (a scripted modem) whose timers
// run on it too: each pause passes at once, but only once the peer has taken
// every byte sent before it, so the peer sees the pause after those bytes
// however long the machine keeps it from running. Starts at the host's time;
// installed while the object lives; records every pause asked for.
class PeerPacedClock : public FakeClock {
public:
    PeerPacedClock();
    PeerPacedClock(const PeerPacedClock&) = delete;
    PeerPacedClock& operator=(const PeerPacedClock&) = delete;

    // caughtUp tells when the peer has taken all it was sent
    // (ScriptedModem::caughtUp).
    void pauseAfter(std::function<bool()> caughtUp) { caughtUp_ = std::move(caughtUp); }
    void sleepMs(long milliseconds) override;
    // The pauses asked for, at their full length.
    std::vector<long> sleeps() const;

private:
    std::function<bool()> caughtUp_;
    mutable std::mutex mutex_;
    std::vector<long> sleeps_;
};

}  // namespace testing_support
