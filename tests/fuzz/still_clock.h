#pragma once
// The fuzz targets' clock: it shows one moment, so that every run of an input
// goes the same way, and a pause takes no time.

#include "clock/clock.h"

class StillClock : public tools::Clock {
public:
    explicit StillClock(long at) : at_(at) {}
    long now() override { return at_; }
    void sleepMs(long) override {}

private:
    long at_;
};
