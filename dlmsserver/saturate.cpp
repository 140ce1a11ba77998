/*
 * Words the warning about out-of-range values, giving their count and the first of them by name.
 */
#include "saturate.h"

#include "utils.h"

namespace {

// Whole numbers in full, not in exponent form.
std::string valueText(double value) {
    // The 9e18 bound lies just under 2^63, so the cast to long long cannot overflow.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9e18) {
        return tools::Converter::ToString(static_cast<long long>(value));
    }
    return tools::Converter::ToString(value);
}

}  // namespace

void Saturation::note(const char* what, double value) {
    if (count_++ == 0) first_ = std::string(what) + " = " + valueText(value);
}

std::string Saturation::message() const {
    return "Значения вне диапазона типа переданы предельными: " + tools::Converter::ToString(count_) +
           ", первое " + first_;
}
