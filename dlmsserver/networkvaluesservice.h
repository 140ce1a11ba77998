#pragma once

// Base of the services that answer from the newest instantaneous values
// (d_multim) of the meter's feeder.

#include <functional>

#include "iservice.h"
#include "saturate.h"

class NetworkValuesService : public IService {
public:
    using IService::IService;

protected:
    // The reply list holding what build makes of the newest row, with one
    // log line for the values it saturated; error 250 after a log line when
    // the data base cannot be opened, the read fails or the feeder has no row.
    std::unique_ptr<dlms_Block> withLastValues(
        const std::string& sender, const std::function<dlms_Object*(const DMultim&, Saturation&)>& build);
};
