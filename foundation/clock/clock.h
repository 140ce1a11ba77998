#pragma once

#include <string>

namespace tools {

// The one source of "now" and of fixed pauses. Programs use the real clock;
// tests install a fake one so pauses of minutes take no time.
class Clock {
public:
    virtual ~Clock() = default;
    // Unix seconds by the box's clock, which a clock synchronisation moves:
    // for days and clock times, never for durations.
    virtual long now() = 0;
    // Milliseconds on a monotonic clock, which nothing sets: every duration
    // (protocol timers, deadlines, back-offs, bounds) is measured on it. Only
    // differences count. A clock standing for real time must override it; a
    // fake one that moves only when told may keep now()'s.
    virtual long long elapsedMs() { return now() * 1000LL; }
    // Real milliseconds a wait for a socket lasts to span milliseconds of
    // this clock, so that a loop waiting on sockets keeps its deadlines on it.
    virtual long long realWaitMs(long long milliseconds) { return milliseconds; }
    // What names this run of the monotonic clock: the kernel's boot id, so
    // that a moment of it read by one program means the same to another
    // until the box restarts. Empty where none is known: then no two
    // programs' readings are compared.
    virtual std::string bootId() { return ""; }
    // Whether a wait on a descriptor also ends once its length has passed in
    // real time (tools::readyBefore): so a clock that stands while the code
    // waits (a test's) lets a silence end as the box's would. A clock that
    // tells silences apart itself says no.
    virtual bool silencesEndInRealTime() { return true; }
    virtual void sleepMs(long milliseconds) = 0;
};

Clock& clock();
// Installs a clock for the whole process; nullptr restores the real one.
void setClock(Clock* replacement);

inline long now() { return clock().now(); }
inline long long elapsedMs() { return clock().elapsedMs(); }
inline long elapsedSeconds() { return static_cast<long>(clock().elapsedMs() / 1000); }
inline void sleepMs(long milliseconds) { clock().sleepMs(milliseconds); }
inline void sleepSeconds(long seconds) { clock().sleepMs(seconds * 1000); }

}  // namespace tools
