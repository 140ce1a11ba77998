#include "saturate.h"

#include "utils.h"

void Saturation::note(const char* what, double value) {
    if (count_++ == 0) first_ = std::string(what) + " = " + tools::Converter::ToString(value);
}

std::string Saturation::message() const {
    return "Значения вне диапазона типа переданы предельными: " + tools::Converter::ToString(count_) +
           ", первое " + first_;
}
