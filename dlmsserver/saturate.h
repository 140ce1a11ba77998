#pragma once

// Values put into their wire type. A value beyond the type's range is held at
// the nearer end (a negative one into an unsigned type at 0) instead of
// wrapping into a plausible but wrong reading; the reply logs once how many
// were held.

#include <cmath>
#include <limits>
#include <string>

class Saturation {
public:
    // value times scale, rounded half away from zero. The product is taken in
    // double precision, so that a wide type carries the stored value exactly.
    template <typename Wire>
    Wire fit(float value, double scale) {
        const double product = static_cast<double>(value) * scale;
        if (std::isnan(product)) return 0;
        // Beyond 2^63 the rounding below would overflow.
        constexpr double limit = 9223372036854775808.0;
        if (product >= limit || product <= -limit) {
            ++held_;
            return static_cast<Wire>(product > 0 ? highest<Wire>() : lowest<Wire>());
        }
        return fitWhole<Wire>(std::llround(product));
    }

    template <typename Wire>
    Wire fitWhole(long long value) {
        if (value < lowest<Wire>() || value > highest<Wire>()) {
            ++held_;
            return static_cast<Wire>(value < lowest<Wire>() ? lowest<Wire>() : highest<Wire>());
        }
        return static_cast<Wire>(value);
    }

    int held() const { return held_; }
    // The warning line of a reply that held values.
    std::string note() const { return "Значения вне диапазона типа переданы предельными: " + std::to_string(held_); }

private:
    // Both ends as long long; an unsigned 64-bit type is never a wire type here.
    template <typename Wire>
    static constexpr long long lowest() {
        return static_cast<long long>(std::numeric_limits<Wire>::min());
    }
    template <typename Wire>
    static constexpr long long highest() {
        return static_cast<long long>(std::numeric_limits<Wire>::max());
    }

    int held_ = 0;
};
