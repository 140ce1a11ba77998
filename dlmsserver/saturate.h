#pragma once

// Fits computed values into the wire type of one reply. A value out of the
// type's range goes out as the nearest end of it instead of wrapping, so an
// upper system never bills a wrapped figure; the reply logs it once.
//
//   Saturation fit;
//   auto value = new dlms_Unsigned16(fit.into<unsigned short>(amps * 1000, "1.1.31.7.0.255"));
//   ... build the rest of the reply ...
//   if (fit.any()) toLog(sender, fit.message(), tools::MSG_WARNING);

#include <cmath>
#include <limits>
#include <string>

class Saturation {
public:
    // NaN goes out as 0.
    template <typename Value>
    Value into(double value, const char* what) {
        constexpr double low = std::numeric_limits<Value>::min();
        constexpr double high = std::numeric_limits<Value>::max();
        if (value >= low && value <= high) return static_cast<Value>(value);
        note(what, value);
        if (std::isnan(value)) return 0;
        return value < low ? std::numeric_limits<Value>::min() : std::numeric_limits<Value>::max();
    }

    bool any() const { return count_ > 0; }
    // One line for the whole reply: how many values and the first of them.
    std::string message() const;

private:
    void note(const char* what, double value);

    int count_ = 0;
    std::string first_;
};
