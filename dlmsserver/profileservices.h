#pragma once

// The load profile of the addressed meter's feeder as an SL7000 shows it: the
// buffer for a date range, the recorded channels with the first and last
// recorded time, the profile configuration and two channel descriptor tables.
// Profile slots, capture objects and descriptors all follow the channels the
// feeder has rows for (1 to 8, ascending), so a reader maps each slot to the
// channel it came from.

#include "identityservices.h"
#include "iservice.h"

class ProfileDataService : public IService {
public:
    // Encoded entries per data block.
    static constexpr int blockBytes = 648;

    // selector: the start and the end of the range as date-time octet strings.
    ProfileDataService(int type, DataBaseLocation base, const Schet& meter, dlms_Block* selector)
        : IService(type, std::move(base), meter, selector) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 99, 1, 0, 255); }

private:
    // From the local midnight of the start to the end's whole minute; false
    // after the log line when the selector gives no usable range.
    bool range(long& from, long& to) const;
    std::unique_ptr<dlms_Block> profile(tools::DBMan& manager, sqlite3* db, long from, long to) const;
};

class ProfileDataParamsService : public IService {
public:
    ProfileDataParamsService(int type, DataBaseLocation base, const Schet& meter)
        : IService(type, std::move(base), meter) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 99, 128, 1, 255); }

private:
    std::unique_ptr<dlms_Block> parameters(tools::DBMan& manager, sqlite3* db) const;
};

class MeterConfigService : public IService {
public:
    MeterConfigService(int type, DataBaseLocation base, const Schet& meter) : IService(type, std::move(base), meter) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 136, 0, 1, 255); }
};

// One seven-element descriptor per channel, recorded or not.
class ChannelDescriptorsService : public IService {
public:
    std::unique_ptr<dlms_Block> getData() override;

protected:
    ChannelDescriptorsService(int type, DataBaseLocation base, const Schet& meter, int channels, const char* className)
        : IService(type, std::move(base), meter), channels_(channels), className_(className) {}
    virtual dlms_Struct* descriptor(int channel, bool recorded) const = 0;

private:
    int channels_;
    const char* className_;
};

class ChannelConfigService : public ChannelDescriptorsService {
public:
    ChannelConfigService(int type, DataBaseLocation base, const Schet& meter)
        : ChannelDescriptorsService(type, std::move(base), meter, 8, "ChannelConfigService") {}
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 136, 0, 2, 255); }

protected:
    dlms_Struct* descriptor(int channel, bool recorded) const override;
};

class ChannelCfgService : public ChannelDescriptorsService {
public:
    ChannelCfgService(int type, DataBaseLocation base, const Schet& meter)
        : ChannelDescriptorsService(type, std::move(base), meter, 10, "ChannelCfgService") {}
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 133, 0, 2, 255); }

protected:
    dlms_Struct* descriptor(int channel, bool recorded) const override;
};
