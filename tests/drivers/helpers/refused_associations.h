#pragma once

// The refusals a simulated DLMS meter answers an association request with,
// and the line a driver logs for each: the AARE's result and diagnostic.

#include <functional>
#include <vector>

#include "meterdescription.h"

namespace testing_support {

struct RefusedAssociation {
    const char* what;
    // Makes the meter refuse a client with the right password.
    std::function<void(metersim::MeterDescription&)> meter;
    bool wrongPassword;
    const char* reason;
};

inline std::vector<RefusedAssociation> refusedAssociations() {
    return {
        {"wrong password", [](metersim::MeterDescription&) {}, true,
         "Association refused by meter: result 1 (rejected-permanent), diagnostic 13 (authentication-failure)"},
        {"PDU size 0", [](metersim::MeterDescription& m) { m.refuseZeroPduSize = true; }, false,
         "Association refused by meter: result 1 (rejected-permanent), diagnostic 1 (no-reason-given)"},
    };
}

}  // namespace testing_support
