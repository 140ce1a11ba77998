#pragma once

// The box's clock watched against the monotonic clock over a stretch of work
// (a meter's session): the box's clock set meanwhile (a master's clock
// command, a year typed on the clock page) shows as the wall clock having
// moved by more than the monotonic clock's run allows. Both clocks are read
// in whole seconds at unknown fractions of a second, so a difference within
// the tolerance is no step.
//
// Usage:
//   tools::ClockStepWatch watch;          // or watch.start() when the work begins
//   if (long step = watch.step()) ...     // seconds the box's clock was set ahead (back when negative)
//   long t = watch.carried();             // the box's clock as the work began, carried on

namespace tools {

class ClockStepWatch {
public:
    static constexpr long kToleranceSeconds = 2;

    ClockStepWatch() { start(); }
    void start();
    // The seconds the box's clock moved beyond the monotonic clock's run since
    // start, ahead when positive; 0 within the tolerance.
    long step() const;
    // The box's clock as it read at start, moved on by the monotonic clock:
    // what it would show now had nobody set it.
    long carried() const;

private:
    long wall_ = 0;
    long long startMs_ = 0;
};

}  // namespace tools
