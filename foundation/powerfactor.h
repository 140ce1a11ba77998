#pragma once

// The phase angle columns of an instantaneous row (PFANGA..C) from what a
// meter gives: its power factor, or active power against apparent power. The
// angle is in degrees, 0 to 180; exported active power gives an angle above 90.
//
// Usage:
//   row.PFANGA = tools::powerFactorAngle(cosPhiA, tools::BeyondUnity::NoAngle);
//   row.PFANGB = tools::powerAngle(activeB, apparentB, tools::BeyondUnity::HeldAtUnity);

namespace tools {

// What a power factor outside -1..1 stands for: a value the meter did not
// measure (no angle, 0), or a quotient of two measured powers pushed past 1
// by their rounding (held at -1 or 1, an angle of 180 or 0).
enum class BeyondUnity { NoAngle, HeldAtUnity };

// The angle whose cosine is powerFactor; 0 for a factor that is no number.
float powerFactorAngle(double powerFactor, BeyondUnity beyond);

// The angle whose cosine is active / apparent; 0 without apparent power or
// when either is no number.
float powerAngle(double active, double apparent, BeyondUnity beyond);

}  // namespace tools
