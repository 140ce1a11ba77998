// The phase angle columns of an instantaneous row from a power factor or from
// active against apparent power: degrees, the export half above 90, and what
// a value beyond unity, no apparent power or no number gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "powerfactor.h"

namespace {

using tools::BeyondUnity;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FactorCase {
    const char* name;
    double factor;
    float noAngle;      // a factor the meter gave
    float heldAtUnity;  // a quotient of measured powers
};

TEST(PowerFactorAngle, DegreesOfEveryFactorAndWhatLiesBeyondUnity) {
    const FactorCase cases[] = {
        {"unity, importing", 1.0, 0, 0},
        {"unity, exporting", -1.0, 180, 180},
        {"no active power", 0.0, 90, 90},
        {"importing, 60 degrees", 0.5, 60, 60},
        {"exporting, 120 degrees", -0.5, 120, 120},
        {"importing, 30 degrees", std::sqrt(3.0) / 2, 30, 30},
        {"exporting, 150 degrees", -std::sqrt(3.0) / 2, 150, 150},
        {"just past unity, importing", 1.0001, 0, 0},
        {"just past unity, exporting", -1.0001, 0, 180},
        {"far past unity", 7.5, 0, 0},
        {"far past unity, exporting", -7.5, 0, 180},
        {"no number", kNaN, 0, 0},
        {"infinite", std::numeric_limits<double>::infinity(), 0, 0},
    };
    for (const FactorCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(tools::powerFactorAngle(c.factor, BeyondUnity::NoAngle), c.noAngle, 1e-4);
        EXPECT_NEAR(tools::powerFactorAngle(c.factor, BeyondUnity::HeldAtUnity), c.heldAtUnity, 1e-4);
    }
}

struct PowerCase {
    const char* name;
    double active;
    double apparent;
    float noAngle;
    float heldAtUnity;
};

// The quadrants by the signs of active and reactive power: the cosine knows
// only the active sign, so import (I, IV) lies within 0..90 and export
// (II, III) within 90..180 whichever way the reactive power flows.
TEST(PowerAngle, DegreesOfActiveAgainstApparentPowerInEachQuadrant) {
    const double lagging = std::acos(0.8) * 180 / M_PI;
    const float exported = static_cast<float>(180 - lagging);
    const PowerCase cases[] = {
        {"quadrant I: importing, reactive importing", 0.8, std::hypot(0.8, 0.6), float(lagging), float(lagging)},
        {"quadrant IV: importing, reactive exporting", 0.8, std::hypot(0.8, -0.6), float(lagging), float(lagging)},
        {"quadrant II: exporting, reactive importing", -0.8, std::hypot(-0.8, 0.6), exported, exported},
        {"quadrant III: exporting, reactive exporting", -0.8, std::hypot(-0.8, -0.6), exported, exported},
        {"apparent from a missing reactive value", 0.8, std::hypot(0.8, kNaN), 0, 0},
        {"kilowatts against volt-amperes", 0.575 * 1000, 230 * 5.0, 60, 60},
        {"no active power", 0, 1.15, 90, 90},
        {"no apparent power", 1.15, 0, 0, 0},
        {"no power at all", 0, 0, 0, 0},
        {"active rounded above apparent", 1.0004, 1.0, 0, 0},
        {"exported active rounded above apparent", -1.0004, 1.0, 0, 180},
        {"no active value", kNaN, 1.15, 0, 0},
        {"no apparent value", 1.15, kNaN, 0, 0},
    };
    for (const PowerCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(tools::powerAngle(c.active, c.apparent, BeyondUnity::NoAngle), c.noAngle, 1e-4);
        EXPECT_NEAR(tools::powerAngle(c.active, c.apparent, BeyondUnity::HeldAtUnity), c.heldAtUnity, 1e-4);
    }
}

}  // namespace
