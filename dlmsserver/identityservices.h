#pragma once

// The services that answer from fixed values or from the meter chosen at the
// handshake: the clock, the serial number, the firmware identifier and the
// two error registers. None opens the data base.

#include "iservice.h"

// Class id + attribute id of the requests these services accept.
constexpr int kClockTime = 10;  // clock, class 8, attribute 2
constexpr int kDataValue = 3;   // data, class 1, attribute 2
constexpr int kRegisterValue = 5;  // register, class 3, attribute 2
constexpr int kProfileBuffer = 9;  // profile generic, class 7, attribute 2

class TimeService : public IService {
public:
    explicit TimeService(int type) : IService(type) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 1, 0, 0, 255); }
};

class SerialReqService : public IService {
public:
    SerialReqService(int type, DataBaseLocation base, const Schet& meter) : IService(type, std::move(base), meter) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 96, 1, 255, 255); }
};

class FirmwareIdReqService : public IService {
public:
    FirmwareIdReqService(int type, DataBaseLocation base, const Schet& meter)
        : IService(type, std::move(base), meter) {}
    std::unique_ptr<dlms_Block> getData() override;
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 142, 1, 1, 255); }
};

// The status register named by its own logical name, all bits clear.
class ErrorRegisterService : public IService {
public:
    std::unique_ptr<dlms_Block> getData() override;

protected:
    ErrorRegisterService(int type, DataBaseLocation base, const Schet& meter, const char* name, const char* className)
        : IService(type, std::move(base), meter), name_(name), className_(className) {}

private:
    const char* name_;
    const char* className_;
};

class FatalErrorReqService : public ErrorRegisterService {
public:
    FatalErrorReqService(int type, DataBaseLocation base, const Schet& meter)
        : ErrorRegisterService(type, std::move(base), meter, "0.0.97.97.1.255", "FatalErrorReqService") {}
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 97, 97, 1, 255); }
};

class NonFatalErrorReqService : public ErrorRegisterService {
public:
    NonFatalErrorReqService(int type, DataBaseLocation base, const Schet& meter)
        : ErrorRegisterService(type, std::move(base), meter, "0.0.97.97.2.255", "NonFatalErrorReqService") {}
    long long getType() const override { return dlms_OBISNAME::number(0, 0, 97, 97, 2, 255); }
};
