#pragma once

// Profile objects the emulated meter answers with fixed structures: the
// demand registers, the consumption counters and the capture-object lists of
// the profiles 0.0.98.133.61.255 to 65. None reads the data base.

#include "iservice.h"

class DemandRegReqService : public IService {
public:
    DemandRegReqService(int type, DataBaseLocation base, const Schet& meter)
        : IService(type, std::move(base), meter) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 98, 133, 5, 255); }
};

class AllConsumpReqService : public IService {
public:
    AllConsumpReqService(int type, DataBaseLocation base, const Schet& meter)
        : IService(type, std::move(base), meter) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 98, 135, 4, 255); }
};

class OthersReqService : public IService {
public:
    // Keeps its own copy of the requested name, F as asked.
    OthersReqService(int type, DataBaseLocation base, const Schet& meter, const dlms_OBISNAME& name);
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return name_.getType(); }

private:
    dlms_OBISNAME name_;
};
