#pragma once

namespace tools {

// The one source of "now" and of fixed pauses. Programs use the real clock;
// tests install a fake one so pauses of minutes take no time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual long now() = 0;                  // Unix seconds
    // Milliseconds for deadlines within a call; only differences count.
    virtual long long elapsedMs() { return now() * 1000LL; }
    // Real milliseconds a wait for a socket lasts to span milliseconds of
    // this clock, so that a loop waiting on sockets keeps its deadlines on it.
    virtual long long realWaitMs(long long milliseconds) { return milliseconds; }
    virtual void sleepMs(long milliseconds) = 0;
};

Clock& clock();
// Installs a clock for the whole process; nullptr restores the real one.
void setClock(Clock* replacement);

inline long now() { return clock().now(); }
inline void sleepMs(long milliseconds) { clock().sleepMs(milliseconds); }
inline void sleepSeconds(long seconds) { clock().sleepMs(seconds * 1000); }

}  // namespace tools
