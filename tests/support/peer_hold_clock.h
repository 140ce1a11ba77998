#pragma once

#include <algorithm>
#include <filesystem>
#include <string>

#include "temp_root.h"

namespace testing_support {

// A fake clock for code that waits on sockets through the clock seam while
// a test peer holds its answer back: the peer makes held + ".held" when it
// begins to hold and goes on once held exists. While the peer holds, each
// wait of the code for its socket moves the clock on by what the code asked
// for, in a real millisecond; once the clock has moved releaseAfterMs since
// the hold began, the peer is let go (never when it is negative). Otherwise
// the clock stands, and a wait lasts a few real milliseconds at most.
class PeerHoldClock : public FakeClock {
public:
    PeerHoldClock(long start, std::string held, long long releaseAfterMs)
        : FakeClock(start), held_(std::move(held)), releaseAfterMs_(releaseAfterMs) {}

    long long realWaitMs(long long milliseconds) override {
        if (released() || !std::filesystem::exists(held_ + ".held")) return std::min(milliseconds, 5LL);
        if (heldFromMs_ < 0) heldFromMs_ = elapsedMs();
        FakeClock::sleepMs(static_cast<long>(milliseconds));
        if (releaseAfterMs_ >= 0 && heldForMs() >= releaseAfterMs_) release();
        return 1;
    }
    // How far the clock moved while the peer held; -1 when it never held.
    long long heldForMs() { return heldFromMs_ < 0 ? -1 : elapsedMs() - heldFromMs_; }
    // Lets the peer go on, as when it ends.
    void release() { writeFile(held_, ""); }
    bool released() const { return std::filesystem::exists(held_); }

private:
    std::string held_;
    long long releaseAfterMs_;
    long long heldFromMs_ = -1;
};

}  // namespace testing_support
