#pragma once

#include <chrono>
#include <string>

#include "program_start.h"

namespace testing_support {

// The time of a program linked with the tests' hurried clock
// (helpers/hurried_clock.cpp), steered while it runs through a file: time
// passes speedup times as fast for it, or stands still. Lines a program
// writes per stretch of its own time (a flood's one line in a gap) are
// counted with its time stopped, so that how long the machine takes to
// serve a flood changes nothing.
class HurriedTime {
public:
    HurriedTime(std::string file, long speedup);
    // Renamed into place, so that the program never reads half a number.
    void setSpeedup(long speedup) const;
    // Time stands still for the program until the next setSpeedup.
    void stop() const { setSpeedup(0); }
    // Time stands still for the program, moved on by span at once: what was
    // at its clocks' moment when the test acted is span old at the next.
    void stopAfterSkipping(std::chrono::milliseconds span) const;
    // Time moves on by span at once for the program, then passes as fast as
    // before: an hour of a program's waiting takes no time of the test's.
    void skip(std::chrono::milliseconds span) const;
    // The environment entry that hands the file to the program.
    Environment environment() const { return {{"KESTROVA_TEST_SPEEDUP_FILE", file_}}; }

private:
    const std::string file_;
    mutable long speedup_ = 1;
    mutable long long skippedMs_ = 0;
};

}  // namespace testing_support
