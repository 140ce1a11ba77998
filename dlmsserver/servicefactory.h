#pragma once

// Chooses the service that answers a GET request by its OBIS code.

#include "iservice.h"

class ServiceFactory {
public:
    // A new service the caller owns; the error service for a missing request
    // or OBIS name and for every code no service answers. Never null.
    static IService* createService(const DataBaseLocation& base, const Schet& meter, service_info* request);
};
