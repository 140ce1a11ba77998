/*
 * Turns a power factor, or the quotient of two powers, into degrees by the arc cosine.
 */
#include "powerfactor.h"

#include <algorithm>
#include <cmath>

namespace tools {

float powerFactorAngle(double powerFactor, BeyondUnity beyond) {
    // NaN fails both range comparisons below and would reach acos, so it is caught first.
    if (std::isnan(powerFactor)) return 0;
    if (beyond == BeyondUnity::HeldAtUnity) {
        powerFactor = std::clamp(powerFactor, -1.0, 1.0);
    } else if (powerFactor < -1.0 || powerFactor > 1.0) {
        return 0;
    }
    // 0.5 gives 60 degrees, -0.5 gives 120.
    return static_cast<float>(std::acos(powerFactor) * 180.0 / M_PI);
}

float powerAngle(double active, double apparent, BeyondUnity beyond) {
    if (apparent == 0) return 0;
    return powerFactorAngle(active / apparent, beyond);
}

}  // namespace tools
