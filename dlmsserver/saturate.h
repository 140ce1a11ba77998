#pragma once

// Values put into their wire type. A value beyond the type's range is held at
// the nearer end (a negative one into an unsigned type at 0) instead of
// wrapping into a plausible but wrong reading; the reply logs once how many
// were held.

#include <limits>
#include <string>

#include "utils.h"

class Saturation {
public:
    // The single-precision product, rounded half away from zero.
    template <typename Wire>
    Wire fit(float product) {
        return fitWhole<Wire>(tools::Converter::FloatToInt(product));
    }

    template <typename Wire>
    Wire fitWhole(long long value) {
        constexpr long long lowest = std::numeric_limits<Wire>::min();
        constexpr long long highest = std::numeric_limits<Wire>::max();
        if (value < lowest || value > highest) {
            ++held_;
            return static_cast<Wire>(value < lowest ? lowest : highest);
        }
        return static_cast<Wire>(value);
    }

    int held() const { return held_; }
    // The warning line of a reply that held values.
    std::string note() const { return "Значения вне диапазона типа переданы предельными: " + std::to_string(held_); }

private:
    int held_ = 0;
};
