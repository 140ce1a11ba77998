#pragma once

// The shapes the register-like objects of the emulated meter answer with:
// a register (logical name, value, scaler_unit), an extended register (the
// same with status and capture time) and a profile buffer of one row.

#include <string>

#include "dlms_types.h"

// Class id + attribute id of a profile's buffer (class 7, attribute 2) and
// of a register's value (class 3, attribute 2).
constexpr int kProfileBuffer = 9;
constexpr int kRegisterValue = 5;

namespace registers {

// DLMS units (IEC 62056-62) the emulated objects use.
enum Unit : unsigned char {
    UNIT_DAY = 4,
    UNIT_MINUTE = 6,
    UNIT_DEGREE = 8,
    UNIT_CELSIUS = 9,
    UNIT_WATT = 27,
    UNIT_VAR = 29,
    UNIT_WATT_HOUR = 30,
    UNIT_VA_HOUR = 31,
    UNIT_VAR_HOUR = 32,
    UNIT_AMPERE = 33,
    UNIT_VOLT = 35,
    UNIT_HERTZ = 44,
    UNIT_NONE = 255,
};

// "a.b.c.d.e.f" in decimal.
std::string obisText(int a, int b, int c, int d, int e, int f = 255);
// The six bytes of a dotted OBIS text as an octet string.
dlms_Octet_String* logicalName(const std::string& dotted);
dlms_Struct* scalerUnit(int scaler, unsigned char unit);
// The entry takes the value.
dlms_Struct* registerEntry(const std::string& name, dlms_Object* value, int scaler, unsigned char unit);
// The entry takes the value, the status and the capture time.
dlms_Struct* extendedEntry(const std::string& name, dlms_Object* value, int scaler, unsigned char unit,
                           dlms_Object* status, dlms_Object* captureTime);
// An array holding the one element it takes.
dlms_Array* arrayOf(dlms_Object* element);

}  // namespace registers
