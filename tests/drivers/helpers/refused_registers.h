#pragma once

// The ways a simulated DLMS meter refuses the GET of a register (a
// data-access-result in place of its Data), and the result as a driver logs it.

#include <functional>
#include <iterator>
#include <vector>

#include "meterdescription.h"

namespace testing_support {

struct RegisterRefusal {
    const char* what;
    // Makes the meter refuse every attribute the filter picks.
    std::function<void(metersim::MeterDescription&, const std::function<bool(const metersim::CosemAttribute&)>&)>
        refuse;
    const char* result;
};

// The meter answers every attribute the filter picks with the data-access-result.
inline void refuseWith(metersim::MeterDescription& meter,
                       const std::function<bool(const metersim::CosemAttribute&)>& picked, unsigned char result) {
    for (const auto& object : meter.objects) {
        if (picked(object.first)) meter.refusals[object.first] = result;
    }
}

inline std::vector<RegisterRefusal> registerRefusals() {
    auto withResult = [](unsigned char result) {
        return [result](metersim::MeterDescription& meter,
                        const std::function<bool(const metersim::CosemAttribute&)>& picked) {
            refuseWith(meter, picked, result);
        };
    };
    return {
        {"an object the meter does not have",
         [](metersim::MeterDescription& meter, const std::function<bool(const metersim::CosemAttribute&)>& picked) {
             for (auto it = meter.objects.begin(); it != meter.objects.end();) {
                 it = picked(it->first) ? meter.objects.erase(it) : std::next(it);
             }
         },
         "4 (object-undefined)"},
        {"read-write denied", withResult(3), "3 (read-write-denied)"},
        {"hardware fault", withResult(1), "1 (hardware-fault)"},
        {"other reason", withResult(250), "250 (other-reason)"},
    };
}

}  // namespace testing_support
