#pragma once

// Instantaneous network values as an SL7000 shows them: the frequency
// register and the per-phase powers from the feeder's newest d_multim row,
// and four objects the concentrator does not measure, answered with fixed
// values.

#include <functional>

#include "iservice.h"
#include "saturate.h"

// Base of the services that answer from the newest instantaneous values.
class LastValuesService : public IService {
protected:
    LastValuesService(int type, DataBaseLocation base, const Schet& meter) : IService(type, std::move(base), meter) {}
    // Reads the newest row of the meter's feeder and builds the reply from
    // it; the error reply 250 after a log line when there is none or the
    // read failed.
    std::unique_ptr<dlms_Block> withLastValues(
        const std::function<std::unique_ptr<dlms_Block>(const DMultim&)>& build, const std::string& sender);
};

// Frequency register 1.1.14.7.0.255: the whole register, or one attribute.
class FreqReqService : public LastValuesService {
public:
    FreqReqService(int type, DataBaseLocation base, const Schet& meter)
        : LastValuesService(type, std::move(base), meter) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(1, 1, 14, 7, 0, 255); }

private:
    std::unique_ptr<dlms_Block> withFrequency(const std::function<dlms_Object*(dlms_Unsigned32*)>& shape);
};

// 28 power registers of the three phases; only the active and apparent
// powers per phase are measured, the rest are 0.
class CurrentPowersService : public LastValuesService {
public:
    CurrentPowersService(int type, DataBaseLocation base, const Schet& meter)
        : LastValuesService(type, std::move(base), meter) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(1, 1, 98, 128, 3, 255); }

    // A register entry: value × 10000 as a long64, scaler −1, so that
    // exported (negative) and large powers go out as stored.
    dlms_Struct* addBlock(const std::string& name, float value, unsigned char unit);

private:
    Saturation saturation_;
};

// A profile-buffer object answered with a fixed buffer entry.
class FixedBufferService : public IService {
public:
    std::unique_ptr<dlms_Block> getData() override;

protected:
    FixedBufferService(int type, DataBaseLocation base, const Schet& meter, const char* className)
        : IService(type, std::move(base), meter), className_(className) {}
    virtual dlms_Array* buffer() const = 0;

private:
    const char* className_;
};

class AllFreqReqService : public FixedBufferService {
public:
    AllFreqReqService(int type, DataBaseLocation base, const Schet& meter)
        : FixedBufferService(type, std::move(base), meter, "AllFreqReqService") {}
    long long getType() const override { return dlms_OBISNAME::number(1, 1, 98, 135, 1, 255); }

protected:
    dlms_Array* buffer() const override;
};

class AllTemperaturesReqService : public FixedBufferService {
public:
    AllTemperaturesReqService(int type, DataBaseLocation base, const Schet& meter)
        : FixedBufferService(type, std::move(base), meter, "AllTemperaturesReqService") {}
    long long getType() const override { return dlms_OBISNAME::number(1, 1, 98, 135, 2, 255); }

protected:
    dlms_Array* buffer() const override;
};

class AllRmsReqService : public FixedBufferService {
public:
    AllRmsReqService(int type, DataBaseLocation base, const Schet& meter)
        : FixedBufferService(type, std::move(base), meter, "AllRmsReqService") {}
    long long getType() const override { return dlms_OBISNAME::number(1, 1, 98, 134, 3, 255); }

protected:
    dlms_Array* buffer() const override;
};

class NeutralReqService : public FixedBufferService {
public:
    NeutralReqService(int type, DataBaseLocation base, const Schet& meter)
        : FixedBufferService(type, std::move(base), meter, "NeutralReqService") {}
    long long getType() const override { return dlms_OBISNAME::number(1, 1, 98, 128, 2, 255); }

protected:
    dlms_Array* buffer() const override;
};
