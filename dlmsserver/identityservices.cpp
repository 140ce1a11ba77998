/*
 * Each getData() here checks the request type first. A mismatch goes through wrongType(), which
 * logs it and returns code 3; a match passes one new value to single(). TimeService reads the
 * clock at the call, SerialReqService uses the meter copied at construction, and the others send
 * constants.
 */
#include "identityservices.h"

#include "clock/clock.h"
#include "utils.h"

std::unique_ptr<dlms_Block> TimeService::getData() {
    if (!typeIs(kClockTime)) return wrongType("TimeService");
    return single(new dlms_Octet_String(tools::now()));
}

std::unique_ptr<dlms_Block> SerialReqService::getData() {
    if (!typeIs(kDataValue)) return wrongType("SerialReqService");
    auto serial = new dlms_VisibleString();
    serial->fromString(tools::Converter::ToString(meter().serial));
    return single(serial);
}

std::unique_ptr<dlms_Block> FirmwareIdReqService::getData() {
    if (!typeIs(kDataValue)) return wrongType("FirmwareIdReqService");
    auto version = new dlms_Struct();
    version->push_back(new dlms_Unsigned8(3));
    version->push_back(new dlms_Unsigned8(57));
    return single(version);
}

std::unique_ptr<dlms_Block> ErrorRegisterService::getData() {
    if (!typeIs(kDataValue)) return wrongType(className_);
    auto status = new dlms_Struct();
    status->push_back(new dlms_Octet_String(name_, "."));
    const unsigned char clear = 0;
    auto bits = new dlms_BitString();
    // One byte supplies the eight status bits, all zero.
    bits->setValue(&clear, 1, 8);
    status->push_back(bits);
    status->push_back(new dlms_NULL());
    return single(status);
}
