/*
 * Declares four services for the objects 1.1.98.128.E.255, where E is 1, 4, 5 or 6. getType()
 * gives the number a service answers for, and getData() builds its reply. The two measured ones
 * derive from LastValuesService, which supplies the row reading and its error replies.
 */
#pragma once

// Per-phase objects of the emulated meter: phase angles and the phase
// currents and voltages from the newest instantaneous values, power factors
// and phase offsets as fixed values.

#include "instantservices.h"

class PhaseAnglesService : public LastValuesService {
public:
    PhaseAnglesService(int type, DataBaseLocation base, const Schet& meter)
        : LastValuesService(type, std::move(base), meter) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(1, 1, 98, 128, 1, 255); }
};

class Phase_V_and_A_Service : public LastValuesService {
public:
    Phase_V_and_A_Service(int type, DataBaseLocation base, const Schet& meter)
        : LastValuesService(type, std::move(base), meter) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(1, 1, 98, 128, 4, 255); }
};

// Derives from IService directly, as its reply needs no row; the base and meter are merely passed
// on to the constructor.
class PowerFactorReqService : public IService {
public:
    PowerFactorReqService(int type, DataBaseLocation base, const Schet& meter)
        : IService(type, std::move(base), meter) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(1, 1, 98, 128, 5, 255); }
};

// Built like PowerFactorReqService: constant values, no data base access.
class PhaseOffsetReqService : public IService {
public:
    PhaseOffsetReqService(int type, DataBaseLocation base, const Schet& meter)
        : IService(type, std::move(base), meter) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(1, 1, 98, 128, 6, 255); }
};
